// The process's console and command line: the log's lines go to standard
// output, failure reports to standard error.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "host/command_tail.h"
#include "host/win32/win32_calls.h"
#include "host/win32/win32_failure.h"
#include "host/win32/win32_host.h"
#include "host/win32/win32_interrupt.h"
#include "host/win32/win32_text.h"

namespace zorvik::host {

using win32::kMaxChunk;

void prepareWin32Process() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  installInterruptCleanup();
}

std::vector<std::string> commandLineArguments(unsigned codePage) {
  const std::string line = narrow(::GetCommandLineW(), codePage);
  const std::size_t tail = commandTailStart(line);
  std::string program = line.substr(0, tail);
  if (program.size() >= 2 && program.front() == '"' && program.back() == '"') {
    program = program.substr(1, program.size() - 2);
  } else if (!program.empty() && program.front() == '"') {
    program.erase(0, 1);
  }
  std::vector<std::string> arguments = {program};
  for (std::string& word : splitCommandTail(std::string_view(line).substr(tail))) {
    arguments.push_back(std::move(word));
  }
  // "/?" first asks for the help, as Windows programs take it; no log can
  // have that name there.
  if (arguments.size() >= 2 && arguments[1] == "/?") arguments[1] = "--help";
  return arguments;
}

int Win32Host::writeConsole(std::string_view bytes) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  bool progress = false;
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
    DWORD written = 0;
    BOOL done = ::WriteFile(output, bytes.data(), chunk, &written, nullptr);
    if (!done || written == 0) {
      // A line stored in part is passed over; one stored not at all is refused.
      if (progress) return kNoFailure;
      if (done) return kDiskFull;
      return writeFailureOf(::GetLastError());
    }
    progress = true;
    bytes.remove_prefix(written);
  }
  return kNoFailure;
}

void Win32Host::writeError(std::string_view bytes) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(error, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace zorvik::host
