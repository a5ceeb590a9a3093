#ifndef ZORVIK_HOST_POSIX_CALLS_H
#define ZORVIK_HOST_POSIX_CALLS_H

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "host/list_platform.h"

namespace zorvik::host::posix {

// The failure number of a refused open, a refused write, and a refused
// creation of a rewrite's temporary file (where the directory takes new
// files: the list stays as it is).
// Each notes the system's words for `error` as the failure's reason.
int openFailure(int error);
int writeFailure(int error);
int temporaryFailure(int error);

// Gives `failure`, its reason noted: the system's words for `error`, or
// the rule that refused the operation.
int refused(int failure, int error);
int refused(int failure, std::string reason);

// Whether a file of this status is refused for the access before it is
// opened, its reason noted: a directory; for writing, a file that grants
// write to nobody (read-only, as under DOS, even for root) and a pipe or
// socket (whose reader would wait for itself as a writer). kNoFailure when not.
int refusalOf(const struct stat& status, Access access);

// Writes all of `bytes` at the descriptor's position; a write that stores
// nothing more ends it as a full disk.
int writeAll(int descriptor, std::string_view bytes);

FileStatus statusFrom(const struct stat& status);
inline FileIdentity identityOf(const struct stat& status) { return statusFrom(status).identity(); }
inline bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace zorvik::host::posix

#endif
