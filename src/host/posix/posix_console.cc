// The console on descriptor 1 and failure reports on descriptor 2.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/posix/posix_calls.h"
#include "host/posix/posix_host.h"

namespace zorvik::host {

int PosixHost::writeConsole(std::string_view bytes) { return writeConsoleRest(bytes, false); }

int PosixHost::writeConsoleLines(std::span<const ConsoleLine> lines, std::size_t& done) {
  // All the lines in one write; where the system stores less, the rest goes
  // as the calls one by one would have sent it, from the first byte it did
  // not store: the rest of a line end, then each line with its own result (a
  // line stored in part counts as written).
  consoleBytes_.clear();
  for (const ConsoleLine& line : lines) {
    consoleBytes_ += line.lineEnd;
    consoleBytes_ += line.characters;
  }
  ssize_t written = 0;
  if (!consoleBytes_.empty()) {
    do {
      written = ::write(STDOUT_FILENO, consoleBytes_.data(), consoleBytes_.size());
    } while (written < 0 && errno == EINTR);
  }
  auto stored = static_cast<std::size_t>(std::max<ssize_t>(written, 0));
  for (done = 0; done < lines.size(); ++done) {
    std::string_view lineEnd = lines[done].lineEnd;
    std::string_view characters = lines[done].characters;
    const std::size_t endStored = std::min(stored, lineEnd.size());
    stored -= endStored;
    if (endStored < lineEnd.size()) {
      writeConsole(lineEnd.substr(endStored));
      stored = 0;
    }
    if (characters.empty()) continue;
    const std::size_t charactersStored = std::min(stored, characters.size());
    stored -= charactersStored;
    if (int failure = writeConsoleRest(characters.substr(charactersStored), charactersStored > 0)) {
      return failure;
    }
  }
  return kNoFailure;
}

int PosixHost::writeConsoleRest(std::string_view bytes, bool progress) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A line stored in part is passed over; one stored not at all is refused.
      if (progress) return kNoFailure;
      if (written == 0 || errno == ENOSPC) return posix::refused(kDiskFull, ENOSPC);
      return posix::refused(kWriteRefused, errno);
    }
    progress = true;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return kNoFailure;
}

void PosixHost::writeError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace zorvik::host
