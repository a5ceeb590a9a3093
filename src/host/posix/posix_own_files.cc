// The program's own small files (the state file and its lock), by host paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>

#include "host/file_lock.h"
#include "host/posix/posix_calls.h"
#include "host/posix/posix_host.h"

namespace zorvik::host {
namespace {

using posix::openFailure;
using posix::writeAll;
using posix::writeFailure;

// A write this long at the start of a file stays within one page.
constexpr std::size_t kOneWriteBlock = 512;

// The directory a path's last name is in.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in the directory of `path` durable.
int flushDirectoryOf(const std::string& path) {
  const std::string directory = directoryOf(path);
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return writeFailure(errno);
  const int failure = ::fsync(descriptor) == 0 ? kNoFailure : writeFailure(errno);
  ::close(descriptor);
  return failure;
}

}  // namespace

std::unique_ptr<Lock> PosixHost::lockOwn(std::string_view path, int& failure, bool waits) {
  failure = kNoFailure;
  int descriptor = ::open(std::string(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    failure = openFailure(errno);
    return nullptr;
  }
  // Tried at once, then in short steps up to the longest wait, as a list's
  // locks are; a file system without locks cannot keep two runs apart.
  const ListPlatform::LockTry got =
      lockWithin(platform_, descriptor, waits ? lockWait_ : std::chrono::milliseconds(0));
  if (got != ListPlatform::LockTry::kTaken) {
    failure = got == ListPlatform::LockTry::kBusy
                  ? kListBusy
                  : posix::refused(kOpenRefused, "the file system takes no locks");
    ::close(descriptor);
    return nullptr;
  }
  // Who holds it, for a run that waits for it; not looked at otherwise.
  const std::string holder = std::to_string(::getpid()) + "\n";
  if (::ftruncate(descriptor, 0) == 0) {
    const ssize_t written = ::pwrite(descriptor, holder.data(), holder.size(), 0);
    static_cast<void>(written);
  }
  return std::make_unique<FileLock>(platform_, descriptor);
}

std::unique_ptr<Lock> PosixHost::lock(std::string_view path, int& failure) {
  return lockOwn(path, failure, true);
}

std::unique_ptr<Lock> PosixHost::tryLock(std::string_view path, int& failure) {
  return lockOwn(path, failure, false);
}

long PosixHost::processNumber() { return static_cast<long>(::getpid()); }

OwnFileKind PosixHost::ownFileKind(std::string_view path) {
  struct stat status {};
  if (::stat(std::string(path).c_str(), &status) != 0) {
    return errno == ENOENT ? OwnFileKind::kMissing : OwnFileKind::kOther;
  }
  if (S_ISREG(status.st_mode)) return OwnFileKind::kRegular;
  if (S_ISDIR(status.st_mode)) return OwnFileKind::kDirectory;
  return OwnFileKind::kOther;
}

std::string PosixHost::linkTarget(std::string_view path) {
  std::string at(path);
  // As many links as the system itself follows.
  for (int hop = 0; hop < 40; ++hop) {
    char target[4096];
    const ssize_t length = ::readlink(at.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return at;
    std::string next(target, static_cast<std::size_t>(length));
    if (!next.starts_with('/')) {
      const std::size_t slash = at.rfind('/');
      if (slash != std::string::npos) next.insert(0, at.substr(0, slash + 1));
    }
    at = std::move(next);
  }
  return at;
}

std::string PosixHost::absolutePath(std::string_view path) {
  // The directory by where it really is ("..", "." and links resolved),
  // the last name as given: one file, one name, from wherever it is named.
  const std::string given(path);
  const std::string directory = directoryOf(given);
  const std::size_t slash = given.rfind('/');
  const std::string last = slash == std::string::npos ? given : given.substr(slash + 1);
  char* resolved = ::realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return given;
  std::string absolute(resolved);
  std::free(resolved);
  if (!absolute.ends_with('/')) absolute += '/';
  return absolute + last;
}

int PosixHost::readWhole(std::string_view path, std::string& bytes, bool& missing) {
  bytes.clear();
  missing = false;
  int descriptor = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    missing = errno == ENOENT;
    return missing ? kNoFailure : openFailure(errno);
  }
  char block[4096];
  for (;;) {
    ssize_t count = ::read(descriptor, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int failure = posix::refused(kReadFailed, errno);
      ::close(descriptor);
      return failure;
    }
    if (count == 0) break;
    bytes.append(block, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return kNoFailure;
}

int PosixHost::writeWhole(std::string_view path, std::string_view bytes, bool durable) {
  const std::string target(path);
  if (!durable && bytes.size() <= kOneWriteBlock) {
    // Over a file of the same length: one write within one page, which the
    // kernel does not split, so a kill leaves the old bytes or the new ones.
    // It needs no new file and no rename, and so costs little.
    int descriptor = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat status;
    if (descriptor >= 0) {
      if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
          static_cast<std::size_t>(status.st_size) == bytes.size()) {
        ssize_t written;
        do {
          written = ::pwrite(descriptor, bytes.data(), bytes.size(), 0);
        } while (written < 0 && errno == EINTR);
        int failure = written == static_cast<ssize_t>(bytes.size()) ? kNoFailure
                      : written < 0                                 ? writeFailure(errno)
                                    : posix::refused(kDiskFull, ENOSPC);
        ::close(descriptor);
        return failure;
      }
      ::close(descriptor);
    }
  }
  // Only the holder of the lock writes, so one temporary name serves.
  const std::string temporary = target + ".tmp";
  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return openFailure(errno);
  int failure = writeAll(descriptor, bytes);
  if (failure == kNoFailure && durable && ::fsync(descriptor) != 0) failure = writeFailure(errno);
  if (::close(descriptor) != 0 && failure == kNoFailure && errno != EINTR) {
    failure = writeFailure(errno);
  }
  if (failure == kNoFailure && ::rename(temporary.c_str(), target.c_str()) != 0) {
    failure = writeFailure(errno);
  }
  if (failure != kNoFailure) {
    ::unlink(temporary.c_str());
    return failure;
  }
  return durable ? flushDirectoryOf(target) : kNoFailure;
}

int PosixHost::writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) {
  int descriptor = ::open(std::string(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return openFailure(errno);
  int failure = kNoFailure;
  while (failure == kNoFailure && !bytes.empty()) {
    const ssize_t written =
        ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = written < 0 ? writeFailure(errno) : kDiskFull;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  if (failure == kNoFailure && ::fdatasync(descriptor) != 0) failure = writeFailure(errno);
  ::close(descriptor);
  return failure;
}

}  // namespace zorvik::host
