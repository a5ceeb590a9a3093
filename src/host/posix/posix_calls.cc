/*
 * Turns errno values and file statuses into the host's failure numbers and its FileStatus. The
 * three classifiers sort the same errno differently, depending on whether an open, a write or the
 * creation of a temporary file failed. Their results go through refused, which notes a reason and
 * hands the number back, so a caller can report and return in one statement.
 */
#include "host/posix/posix_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/failure_reason.h"

namespace zorvik::host::posix {

int refused(int failure, int error) {
  // A name that leads out of the drives is refused with EXDEV, whose own
  // words would mislead.
  return refused(failure, error == EXDEV ? std::string("it leads out of the mapped drives")
                                         : std::string(std::strerror(error)));
}

int refused(int failure, std::string reason) {
  noteFailureReason(failure, std::move(reason));
  return failure;
}

namespace {

int openFailureNumber(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:  // a name that leads out of the mapped drives does not exist
      return kNotFound;
    case EMFILE:
    case ENFILE:
      return kNoHandle;
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return kOpenInvalid;
    case ENOMEM:
      return kNoMemory;
    default:  // EACCES, EPERM, EISDIR, EBUSY, ETXTBSY, EROFS and the rest
      return kOpenRefused;
  }
}

int writeFailureNumber(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    default:  // EBADF, EACCES, EPERM, EROFS, EIO and the rest
      return kWriteRefused;
  }
}

// Unlike for an open, ENOENT falls to the default here and gives kWriteRefused, not kNotFound.
int temporaryFailureNumber(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case ENAMETOOLONG:
      return kOpenInvalid;
    case EMFILE:
    case ENFILE:
      return kNoHandle;
    case ENOMEM:
      return kNoMemory;
    default:
      return kWriteRefused;
  }
}

}  // namespace

int openFailure(int error) { return refused(openFailureNumber(error), error); }
int writeFailure(int error) { return refused(writeFailureNumber(error), error); }
int temporaryFailure(int error) { return refused(temporaryFailureNumber(error), error); }

// Only the status is judged, so kNoFailure does not promise that the open will succeed. Mode 0444
// is refused for writing, while 0464 passes because one write bit is enough; a character device
// such as /dev/null passes whatever its bits.
int refusalOf(const struct stat& status, Access access) {
  if (S_ISDIR(status.st_mode)) return refused(kOpenRefused, "it is a directory");
  if (access == Access::kReadOnly) return kNoFailure;
  if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) {
    return refused(kOpenRefused, "it is read-only");
  }
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
    return refused(kOpenRefused, "it is not a regular file");
  }
  return kNoFailure;
}

// A short write moves the view on: if 4 of 10 bytes are stored, the next call offers the other 6.
// Bytes stored before a failure stay in the file.
int writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return writeFailure(errno);
    }
    // A result of zero sets no errno, so ENOSPC is supplied; trying again could loop forever.
    if (written == 0) return refused(kDiskFull, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return kNoFailure;
}

FileStatus statusFrom(const struct stat& status) {
  FileStatus file;
  file.device = static_cast<std::uint64_t>(status.st_dev);
  file.inode = static_cast<std::uint64_t>(status.st_ino);
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.modifiedSeconds = status.st_mtim.tv_sec;
  file.modifiedFraction = status.st_mtim.tv_nsec;
  file.links = static_cast<std::uint64_t>(status.st_nlink);
  file.regular = S_ISREG(status.st_mode);
  // The whole st_mode is kept, file type bits included, not just the permissions.
  file.mode = static_cast<std::uint32_t>(status.st_mode);
  file.owner = static_cast<std::uint32_t>(status.st_uid);
  file.group = static_cast<std::uint32_t>(status.st_gid);
  return file;
}

}  // namespace zorvik::host::posix
