#ifndef ZORVIK_HOST_COMMAND_TAIL_H
#define ZORVIK_HOST_COMMAND_TAIL_H

#include <string>
#include <string_view>
#include <vector>

namespace zorvik::host {

// The words of a command tail (the text typed after the program's name), for
// a system that hands a program its command line whole:
// - the tail ends at its end, a CR or a byte 0;
// - blanks and tabs separate words (a run of them is one separator);
// - a double quote starts or ends a quoted stretch, in which blanks and tabs
//   belong to the word; the quotes are dropped, and "" alone is an empty word;
// - a backslash is an ordinary character, except in a run of backslashes
//   directly before a double quote: each pair gives one backslash, and a
//   backslash left over makes the quote an ordinary character.
std::vector<std::string> splitCommandTail(std::string_view tail);

// Where the tail of a whole command line starts: after the program's name,
// which runs to the first blank or tab, or, when it starts with a double
// quote, to the next one.
std::size_t commandTailStart(std::string_view commandLine);

}  // namespace zorvik::host

#endif
