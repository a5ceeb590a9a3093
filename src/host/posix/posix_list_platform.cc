#include "host/posix/posix_list_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "host/posix/metadata_copy.h"
#include "host/posix/posix_calls.h"
#include "host/posix/posix_host.h"
#include "host/posix/signal_cleanup.h"

namespace zorvik::host {
namespace {

using posix::openFailure;
using posix::statusFrom;
using posix::writeFailure;

int descriptorOf(NativeFile file) { return static_cast<int>(file); }

int directoryOf(const ListFile& list) {
  return static_cast<const Descriptor*>(list.directory.get())->get();
}

// 16 hexadecimal digits of a random value: the process number alone is not
// unique across PID namespaces or hosts sharing a disk.
std::string randomPart(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits(16, '0');
  for (char& digit : digits) {
    digit = kDigits[value & 15];
    value >>= 4;
  }
  return digits;
}

// A record lock over the whole file on its open file description, as DOS
// programs under an emulator take them (fcntl); where the system has no
// such locks, a process's record lock. A file open for reading only gets a
// read lock, which keeps writers that lock out all the same.
int recordLock(int descriptor, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  int result;
  while ((result = ::fcntl(descriptor, F_OFD_SETLK, &whole)) != 0 && errno == EINTR) {
  }
  if (result != 0 && errno == EINVAL) {
    while ((result = ::fcntl(descriptor, F_SETLK, &whole)) != 0 && errno == EINTR) {
    }
  }
  if (result != 0 && errno == EBADF && type == F_WRLCK) return recordLock(descriptor, F_RDLCK);
  return result == 0 ? 0 : errno;
}

// Waits until no other process has the file open, then takes a write lease
// on it. `stop` is asked after each attempt that found the file open,
// before any wait. Gives false when leases are not to be had here, when
// `stop` says so, or when the file stays open elsewhere for the longest
// wait (a reader, an editor); a file held open so a few times in a run is
// not waited for again.
bool leaseWhenAlone(int descriptor, int& heldOpen, const std::function<bool()>& stop) {
  constexpr std::chrono::milliseconds kLongestLeaseWait{100};
  constexpr int kLongestLeaseWaits = 3;
  const auto deadline = std::chrono::steady_clock::now() + kLongestLeaseWait;
  while (heldOpen < kLongestLeaseWaits) {
    if (::fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0) return true;
    if (errno != EAGAIN && errno != EBUSY) return false;  // no leases here
    if (stop()) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      ++heldOpen;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class PosixHeldOff : public ListPlatform::HeldOff {
  SignalsHeldOff held_;
};

}  // namespace

std::optional<FileStatus> PosixListPlatform::statusOf(NativeFile file) {
  struct stat status;
  if (::fstat(descriptorOf(file), &status) != 0) return std::nullopt;
  return statusFrom(status);
}

std::optional<FileStatus> PosixListPlatform::statusByName(const ListFile& list) {
  struct stat status;
  if (::fstatat(directoryOf(list), list.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return statusFrom(status);
}

ListPlatform::OpenedList PosixListPlatform::openList(std::string_view name, Access access) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= access == Access::kReadWrite  ? O_RDWR
           : access == Access::kReadOnly ? O_RDONLY
                                         : O_WRONLY;
  // A FIFO, socket or device is refused before it is opened, and once more
  // by what the open gave (the name may have changed in between); the open
  // does not wait for a FIFO's other end. The last name is opened in the
  // directory the walk checked, without following a link, and must be the
  // file the walk found; a name changed under the walk is walked again.
  OpenedList opened;
  Place place = host_.locate(name, true);
  if (place.error != 0) {
    opened.failure = openFailure(place.error);
    opened.missing = place.error == ENOENT;
    return opened;
  }
  if (!place.exists()) {
    opened.failure = posix::refused(kNotFound, ENOENT);
    opened.missing = true;
    return opened;
  }
  const struct stat& status = place.status;
  if (!S_ISREG(status.st_mode)) {
    opened.failure = S_ISDIR(status.st_mode)
                         ? posix::refused(kOpenRefused, "it is a directory")
                         : posix::refused(kOpenRefused, "it is not a regular file");
    return opened;
  }
  if (access != Access::kReadOnly && (status.st_mode & 0222) == 0) {
    opened.failure = posix::refused(kOpenRefused, "it is read-only");
    return opened;
  }
  int descriptor = ::openat(place.directoryDescriptor(), place.name.c_str(), flags | O_NOFOLLOW);
  if (descriptor < 0) {
    opened.changed = errno == ELOOP || errno == ENOENT;
    opened.failure = errno == ELOOP ? kNotFound : openFailure(errno);
    return opened;
  }
  opened.status = statusFrom(status);
  if (!host_.placeFile(descriptor, std::move(place), opened.list)) opened.failure = kNoHandle;
  return opened;
}

void PosixListPlatform::forgetLookups() { host_.forgetDirectory(); }

ListPlatform::LockTry PosixListPlatform::tryLock(NativeFile file) {
  const int descriptor = descriptorOf(file);
  int result;
  while ((result = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    return errno == EWOULDBLOCK ? LockTry::kBusy : LockTry::kUnsupported;  // no locks here
  }
  const int error = recordLock(descriptor, F_WRLCK);
  if (error == EAGAIN || error == EACCES) {
    // A program that locks records holds the file: the run's lock waits too.
    ::flock(descriptor, LOCK_UN);
    return LockTry::kBusy;
  }
  return LockTry::kTaken;  // a file system without record locks: the run's lock alone
}

void PosixListPlatform::unlock(NativeFile file) {
  const int descriptor = descriptorOf(file);
  recordLock(descriptor, F_UNLCK);
  ::flock(descriptor, LOCK_UN);
}

bool PosixListPlatform::ownerKept(const ListFile& list, const FileStatus& original) const {
  // A new file takes this process's owner and, unless the directory gives
  // it its own group (set-group-ID bit, grpid mount), this process's group.
  return list.directoryGroup && original.owner == host_.ownUser_ &&
         original.group == host_.ownGroup_ && *list.directoryGroup == host_.ownGroup_;
}

ListPlatform::Created PosixListPlatform::createTemporary(const ListFile& list,
                                                         const std::string& name,
                                                         const FileStatus& original) {
  const int directory = directoryOf(list);
  // Noted before it exists, so that a signal right after its creation removes it.
  noteTemporaryFile(directory, name.c_str());
  // Of the list's owner and group, the new file has the list's mode from
  // the start (as far as the mask of new files lets it); else it is the
  // owner's alone until they are set.
  const mode_t mode = ownerKept(list, original) ? (original.mode & 0777) : 0600;
  const int descriptor =
      ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  Created created;
  if (descriptor >= 0) {
    created.outcome = Created::kMade;
    created.file = descriptor;
    return created;
  }
  const int error = errno;
  forgetTemporaryFile();
  if (error == EEXIST) {
    created.outcome = Created::kTaken;
  } else if (error == EACCES || error == EPERM) {
    created.outcome = Created::kNoNewFiles;
  } else {
    created.failure = posix::temporaryFailure(error);
  }
  return created;
}

std::string PosixListPlatform::temporaryPart(bool drawAnew) {
  // One random part serves the run's rewrites: a name that comes and goes
  // in a directory keeps to one place in its index, where a new name each
  // time would make a large directory's blocks split and be written anew.
  if (drawAnew || temporaryPart_.empty()) temporaryPart_ = randomPart(randomValue());
  return temporaryPart_;
}

std::uint64_t PosixListPlatform::randomValue() {
  // Drawn from the system a few dozen at a time.
  if (randomLeft_ == 0) {
    const ssize_t got = ::getrandom(randomValues_.data(), sizeof randomValues_, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(sizeof randomValues_)) {
      randomLeft_ = randomValues_.size();
    } else {
      // No randomness yet (early at boot): the clock and the process number.
      timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
             static_cast<std::uint64_t>(now.tv_sec) * 0x9E3779B97F4A7C15u ^
             static_cast<std::uint64_t>(::getpid()) << 40;
    }
  }
  return randomValues_[--randomLeft_];
}

int PosixListPlatform::write(NativeFile file, std::string_view bytes) {
  return posix::writeAll(descriptorOf(file), bytes);
}

std::size_t PosixListPlatform::writeGathered(NativeFile file,
                                             std::span<const std::string_view> pieces) {
  std::vector<iovec> parts;
  parts.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  for (std::string_view piece : pieces.first(std::min<std::size_t>(pieces.size(), IOV_MAX))) {
    parts.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  ssize_t written;
  do {
    written = ::writev(descriptorOf(file), parts.data(), static_cast<int>(parts.size()));
  } while (written < 0 && errno == EINTR);
  return static_cast<std::size_t>(std::max<ssize_t>(written, 0));
}

int PosixListPlatform::writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) {
  auto at = static_cast<off_t>(offset);
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(descriptorOf(file), bytes.data(), bytes.size(), at);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return writeFailure(errno);
    if (written == 0) return posix::refused(kDiskFull, ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    at += written;
  }
  return kNoFailure;
}

int PosixListPlatform::reserve(NativeFile file, std::uint64_t size) {
  const int reserved = ::posix_fallocate(descriptorOf(file), 0, static_cast<off_t>(size));
  if (reserved == 0) return kNoFailure;
  if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) {
    return posix::refused(kDiskFull, reserved);
  }
  return kUnsupported;
}

int PosixListPlatform::setLength(NativeFile file, std::uint64_t size) {
  return ::ftruncate(descriptorOf(file), static_cast<off_t>(size)) == 0 ? kNoFailure
                                                                        : writeFailure(errno);
}

std::optional<std::size_t> PosixListPlatform::readAt(NativeFile file, std::span<char> into,
                                                     std::uint64_t offset) {
  for (;;) {
    ssize_t got = ::pread(descriptorOf(file), into.data(), into.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

int PosixListPlatform::flush(NativeFile file) {
  return ::fsync(descriptorOf(file)) == 0 ? kNoFailure : writeFailure(errno);
}

int PosixListPlatform::flushDirectory(const ListFile& list) {
  // The directory is held as a path descriptor, which cannot be flushed.
  const int directory = ::openat(directoryOf(list), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return writeFailure(errno);
  const int failure = ::fsync(directory) == 0 ? kNoFailure : writeFailure(errno);
  ::close(directory);
  return failure;
}

int PosixListPlatform::copyMetadata(const ListFile& list, NativeFile temporary,
                                    const FileStatus& original,
                                    const std::optional<FileStatus>& current) {
  struct stat from {};
  from.st_uid = static_cast<uid_t>(original.owner);
  from.st_gid = static_cast<gid_t>(original.group);
  from.st_mode = static_cast<mode_t>(original.mode);
  struct stat now {};
  if (current) now.st_mode = static_cast<mode_t>(current->mode);
  const int error = host::copyMetadata(descriptorOf(list.file), descriptorOf(temporary), from,
                                       ownerKept(list, original), current ? &now : nullptr);
  return error == 0 ? kNoFailure : writeFailure(error);
}

ListPlatform::Placed PosixListPlatform::placeTemporary(const ListFile& list, NativeFile temporary,
                                                       const std::string& name) {
  const int directory = directoryOf(list);
  if (::renameat(directory, name.c_str(), directory, list.name.c_str()) != 0) {
    return {writeFailure(errno), temporary};
  }
  forgetTemporaryFile();
  return {kNoFailure, temporary};
}

NativeFile PosixListPlatform::openAppending(const ListFile&, NativeFile placed) {
  const int descriptor = descriptorOf(placed);
  if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_APPEND) != 0) return kNoFile;
  return placed;
}

void PosixListPlatform::removeTemporary(const ListFile& list, NativeFile temporary,
                                        const std::string& name) {
  if (temporary != kNoFile) ::close(descriptorOf(temporary));
  ::unlinkat(directoryOf(list), name.c_str(), 0);
  forgetTemporaryFile();
}

int PosixListPlatform::close(NativeFile file) {
  const int closed = ::close(descriptorOf(file));
  if (closed != 0 && errno != EINTR) return writeFailure(errno);
  return kNoFailure;
}

bool PosixListPlatform::awaitAlone(NativeFile file, int& heldOpen,
                                   const std::function<bool()>& stop) {
  return leaseWhenAlone(descriptorOf(file), heldOpen, stop);
}

void PosixListPlatform::letGo(NativeFile file) { ::fcntl(descriptorOf(file), F_SETLEASE, F_UNLCK); }

std::vector<std::string> PosixListPlatform::namesHolding(const ListFile& list,
                                                         std::string_view part) {
  return host_.namesHolding(directoryOf(list), list.path, part);
}

bool PosixListPlatform::removeName(const ListFile& list, const std::string& name) {
  return ::unlinkat(directoryOf(list), name.c_str(), 0) == 0;
}

bool PosixListPlatform::processRuns(long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

long PosixListPlatform::ownProcess() {
  if (ownProcess_ < 0) ownProcess_ = static_cast<long>(::getpid());
  return ownProcess_;
}

void PosixListPlatform::noteOwnChange(const ListFile& list) {
  host_.noteOwnChange(list.path, false);
}

std::unique_ptr<ListPlatform::HeldOff> PosixListPlatform::holdOff() {
  return std::make_unique<PosixHeldOff>();
}

std::int64_t PosixListPlatform::wallSeconds() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

}  // namespace zorvik::host
