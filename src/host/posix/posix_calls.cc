#include "host/posix/posix_calls.h"

#include <unistd.h>

#include <cerrno>

namespace zorvik::host::posix {

int openFailure(int error) {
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

int writeFailure(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    default:  // EBADF, EACCES, EPERM, EROFS, EIO and the rest
      return kWriteRefused;
  }
}

int temporaryFailure(int error) {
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

int writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return writeFailure(errno);
    }
    if (written == 0) return kDiskFull;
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
  file.mode = static_cast<std::uint32_t>(status.st_mode);
  file.owner = static_cast<std::uint32_t>(status.st_uid);
  file.group = static_cast<std::uint32_t>(status.st_gid);
  return file;
}

}  // namespace zorvik::host::posix
