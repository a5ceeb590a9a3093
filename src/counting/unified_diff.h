#ifndef ZORVIK_COUNTING_UNIFIED_DIFF_H
#define ZORVIK_COUNTING_UNIFIED_DIFF_H

#include <string>
#include <string_view>

namespace zorvik::counting {

// The changes from `before` to `after` as `diff -u` writes them, both
// headers naming `path`, three lines of context, LF after every line of the
// diff itself (a line's own CR stays part of its text). Lines are split at
// LF; a last line without one is marked "\ No newline at end of file".
// Empty when the two are equal. The lines of one are paired with the lines
// of the other in place, after their common start and end; where the counts
// differ, the part between is replaced whole.
std::string unifiedDiff(std::string_view path, std::string_view before, std::string_view after);

}  // namespace zorvik::counting

#endif
