#ifndef ZORVIK_HOST_WIN32_TEXT_H
#define ZORVIK_HOST_WIN32_TEXT_H

#include <string>
#include <string_view>

namespace zorvik::host {

// The code page in which this program's bytes (the log's names, the command
// line) are taken: the console's input code page, which is the OEM code page
// of the machine unless `chcp` changed it, or the OEM code page itself when
// the process has no console (started by the Task Scheduler, say). Opus and
// its DOS log speak the OEM code page too.
unsigned nameCodePage();

// Bytes in `codePage` as UTF-16 and back. A character that the code page
// cannot show becomes '?'.
std::wstring widen(std::string_view bytes, unsigned codePage);
std::string narrow(std::wstring_view text, unsigned codePage);

}  // namespace zorvik::host

#endif
