#include "host/posix/posix_host.h"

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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "host/dos_name.h"
#include "host/posix/metadata_copy.h"
#include "host/posix/signal_cleanup.h"

namespace zorvik::host {
namespace {

constexpr std::string_view kDrivePrefix = "ZORVIK_DRIVE_";
// How often a name that changes while it is opened is walked again.
constexpr int kWalkAttempts = 3;
// A write this long at the start of a file stays within one page.
constexpr std::size_t kOneWriteBlock = 512;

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

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size)};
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

// Writes all of `bytes` at the descriptor's position; a write that stores
// nothing more ends it as a full disk.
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

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool sameTime(const timespec& one, const timespec& other) {
  return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// The failure of creating a rewrite's temporary file, where the directory
// takes new files: the list stays as it is.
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

bool processRuns(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// The names in a directory (held open; O_PATH serves) that hold `part`.
std::vector<std::string> namesHolding(int directory, std::string_view part) {
  std::vector<std::string> names;
  int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
  if (listing == nullptr) {
    if (listed >= 0) ::close(listed);
    return names;
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name.find(part) != std::string_view::npos) names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Of the names in a directory, those of the temporary files that killed
// runs left beside `base`. Asked only while holding the list's lock: a run
// that still writes a temporary named base.zorvik-<16 hexadecimal digits>.tmp
// holds that lock, so every one found is dead. Names
// base.zorvik-<process number>.tmp come from earlier versions, which took no
// lock: such a file is stale only once no process of that number runs.
std::vector<std::string> leftoversOf(const std::vector<std::string>& names,
                                     const std::string& base) {
  const std::string prefix = base + PosixHost::kTemporaryMarker;
  std::vector<std::string> stale;
  for (std::string_view name : names) {
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (middle.size() == 16 &&
        middle.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      stale.emplace_back(name);
    } else if (!middle.empty() && middle.size() <= 9 &&
               middle.find_first_not_of("0123456789") == std::string_view::npos) {
      long pid = std::strtol(std::string(middle).c_str(), nullptr, 10);
      if (pid != ::getpid() && !processRuns(pid)) stale.emplace_back(name);
    }
  }
  return stale;
}

// Waits until no other process has the file open, then takes a write lease
// on it: whoever opens it next waits until the lease is let go. `stop` is
// asked after each attempt that found the file open, before any wait. Gives
// false when leases are not to be had here, when `stop` says so, or when
// the file stays open elsewhere for the longest wait (a reader, an editor);
// a file held open so a few times in a run is not waited for again.
template <typename Stop>
bool leaseWhenAlone(int descriptor, int& heldOpen, Stop stop) {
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

// What a rewrite of a locked list checks before and after putting the new
// contents in place: that the list's name still designates the file read,
// and whether bytes were added to it beyond what was read.
class ChangeCheck {
 public:
  // `watch`: what the run saw of other programs at this list, kept up to
  // date by the check.
  // `directory` and `name`: where the walk found the list, links followed.
  // `readTo`: the list's read position, kept by the host as it reads.
  ChangeCheck(int list, int directory, std::string name, const struct stat& read, ListWatch& watch,
              std::shared_ptr<off_t> readTo)
      : list_(list),
        directory_(directory),
        name_(std::move(name)),
        read_(read),
        watch_(&watch),
        readTo_(std::move(readTo)) {}

  void noteOthersWrote() { watch_->othersWrite = watch_->seenAdding = true; }

  // The list was rewritten through its own descriptor: it is read on from its new end.
  void readToEnd() {
    const off_t end = ::lseek(list_, 0, SEEK_END);
    if (end >= 0) *readTo_ = end;
  }

  // kNoFailure, kListGrew, kListReplaced, or a failure number.
  int beforePlacing() {
    // While the name still designates the file read, its look gives the
    // file's own status.
    struct stat now;
    if (::fstatat(directory_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(now, read_)) {
      return kListReplaced;
    }
    const off_t position = *readTo_;
    if (now.st_size > position) {
      read_ = now;
      return kListGrew;
    }
    if (now.st_size < position || !sameTime(now.st_mtim, read_.st_mtim)) return kListReplaced;
    return kNoFailure;
  }

  // After the new contents took the list's name: the replaced file is still
  // open, and a writer that opened it before may add to it until it closes
  // it. Nobody can open it by the name any more, so once no other process
  // has it open (a write lease can then be had on it) it is final and is
  // looked at one last time. Where leases are not to be had, a list that
  // another writer was seen at is looked at once more a little later.
  int afterPlacing() {
    const off_t position = *readTo_;
    auto grew = [this, position] {
      struct stat now;
      return ::fstat(list_, &now) == 0 && now.st_size > position;
    };
    // A writer that began to open the list by its name just before the
    // rename reaches the replaced file only after it: where writers were
    // seen adding, the replaced file is looked at once more a little later.
    const int looks = watch_->seenAdding ? 2 : 1;
    for (int look = 0; look < looks; ++look) {
      if (look > 0) std::this_thread::sleep_for(kGrace);
      // Mostly nobody has the file open and the lease is had at once; before
      // a wait, runs waiting for this file's lock are let go on to the new
      // list.
      if (!leaseWhenAlone(list_, watch_->heldOpen, [&] {
            unlock();
            return grew();
          })) {
        break;
      }
      // The file only grows: a look under the lease sees all that came before it.
      const bool last = grew();
      // The last look: the lease goes when the list is closed, right after.
      if (!last && look + 1 == looks) return kNoFailure;
      ::fcntl(list_, F_SETLEASE, F_UNLCK);
      if (last) return kListGrew;
    }
    unlock();
    if (grew()) return kListGrew;
    if (!watch_->othersWrite) return kNoFailure;
    std::this_thread::sleep_for(kGrace);
    return grew() ? kListGrew : kNoFailure;
  }

 private:
  static constexpr std::chrono::microseconds kGrace{500};

  // Runs waiting for this file's lock go on to the new list.
  void unlock() {
    if (!unlocked_) ::flock(list_, LOCK_UN);
    unlocked_ = true;
  }

  int list_;
  int directory_;
  std::string name_;
  struct stat read_;
  ListWatch* watch_;
  std::shared_ptr<off_t> readTo_;
  bool unlocked_ = false;  // the lock was let go after the rename
};

// New contents written to a temporary file beside the target, flushed to disk
// and renamed over it, so that the target is always whole, old or new. The
// temporary gets the target's owner, group, attributes and mode first.
class TemporaryFileReplacement : public Replacement {
 public:
  TemporaryFileReplacement(int descriptor, std::shared_ptr<const Descriptor> directory,
                           std::string temporary, std::string base,
                           int original, const struct stat& originalStatus, bool ownerKept,
                           std::optional<ChangeCheck> check, std::function<void()> committed,
                           std::function<void(const struct stat&)> finished)
      : descriptor_(descriptor),
        directory_(directory),
        temporary_(std::move(temporary)),
        base_(std::move(base)),
        original_(original),
        originalStatus_(originalStatus),
        ownerKept_(ownerKept),
        check_(std::move(check)),
        committed_(std::move(committed)),
        finished_(std::move(finished)) {}
  ~TemporaryFileReplacement() override { abandon(); }

  int write(std::string_view bytes) override {
    if (placed_ && !appending_) {
      // What is added once the new contents are in place goes to the end of
      // the list, after whatever other writers appended to it meanwhile.
      if (::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_APPEND) != 0) {
        return writeFailure(errno);
      }
      appending_ = true;
    }
    looked_.reset();
    return writeAll(descriptor_, bytes);
  }

  // All in one write while nothing is in place yet.
  int writePieces(std::span<const std::string_view> pieces, std::size_t blockBytes,
                  bool& blocksWritten) override {
    if (placed_ || pieces.empty()) {
      return Replacement::writePieces(pieces, blockBytes, blocksWritten);
    }
    looked_.reset();
    std::vector<iovec> parts;
    parts.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
    for (std::string_view piece : pieces.first(std::min<std::size_t>(pieces.size(), IOV_MAX))) {
      parts.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    ssize_t written;
    do {
      written = ::writev(descriptor_, parts.data(), static_cast<int>(parts.size()));
    } while (written < 0 && errno == EINTR);
    // What it did not take goes as the writes one by one would have sent it.
    return writeFrom(static_cast<std::size_t>(std::max<ssize_t>(written, 0)), pieces, blockBytes,
                     blocksWritten);
  }

  // The temporary file (or, once renamed, the list) as it stands: its inode
  // is the list's after the rename.
  std::optional<FileIdentity> identityAfterCommit() override {
    const struct stat* status = lookedAt();
    if (status == nullptr) return std::nullopt;
    return identityOf(*status);
  }

  int commit() override {
    if (!placed_) {
      if (!metadataCopied_) {
        if (int error =
                copyMetadata(original_, descriptor_, originalStatus_, ownerKept_, lookedAt())) {
          return fail(writeFailure(error));
        }
        metadataCopied_ = true;
      }
      if (::fsync(descriptor_) != 0) return fail(writeFailure(errno));
      if (check_) {
        int change = check_->beforePlacing();
        if (change == kListGrew) {
          check_->noteOthersWrote();
          return change;
        }
        if (change != kNoFailure) return fail(change);
      }
      const int directory = directory_->get();
      if (::renameat(directory, temporary_.c_str(), directory, base_.c_str()) != 0) {
        return fail(writeFailure(errno));
      }
      // The rename needs no flush of the directory to keep the list whole: a
      // crash leaves the old name or the new one, each with whole contents.
      forgetTemporaryFile();
      temporary_.clear();
      placed_ = true;
      committed_();
    } else if (::fsync(descriptor_) != 0) {
      return fail(writeFailure(errno));
    }
    if (check_ && check_->afterPlacing() == kListGrew) {
      check_->noteOthersWrote();
      return kListGrew;
    }
    if (const struct stat* placed = lookedAt()) finished_(*placed);
    return closeAll();
  }

  void abandon() override {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty()) {
      ::unlinkat(directory_->get(), temporary_.c_str(), 0);
      forgetTemporaryFile();
    }
    temporary_.clear();
    directory_.reset();
  }

 private:
  int fail(int failure) {
    abandon();
    return failure;
  }

  // The file as it stands, looked at once after the last write: its owner,
  // group and mode may have been set since, which change neither its
  // identity, its length nor its modification time.
  const struct stat* lookedAt() {
    if (!looked_) {
      struct stat status;
      if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) return nullptr;
      looked_ = status;
    }
    return &*looked_;
  }

  int closeAll() {
    int closed = ::close(descriptor_);
    int error = errno;
    descriptor_ = -1;
    abandon();
    if (closed != 0 && error != EINTR) return writeFailure(error);
    return kNoFailure;
  }

  int descriptor_;
  std::shared_ptr<const Descriptor> directory_;  // shared with the open list
  std::string temporary_;  // empty once renamed or removed
  std::string base_;
  int original_;
  struct stat originalStatus_;
  bool ownerKept_;  // a new file here gets the original's owner and group anyway
  std::optional<ChangeCheck> check_;
  std::function<void()> committed_;
  std::function<void(const struct stat&)> finished_;  // the list as this run left it
  std::optional<struct stat> looked_;  // see lookedAt
  bool metadataCopied_ = false;
  bool placed_ = false;
  bool appending_ = false;  // the list in place is written at its end
};

// For a directory that takes no new file: the contents are gathered and
// written over the old ones in one go, after the space has been reserved, so
// that a full disk is found before anything is overwritten. A device (NUL)
// has no length to reserve or cut: it just takes the bytes. The signals that
// end a run are held off while the old bytes are overwritten.
class InPlaceReplacement : public Replacement {
 public:
  InPlaceReplacement(int descriptor, bool regularFile, std::optional<ChangeCheck> check = {})
      : descriptor_(descriptor), regularFile_(regularFile), check_(std::move(check)) {}

  int write(std::string_view bytes) override {
    contents_.append(bytes);
    return kNoFailure;
  }

  int commit() override {
    if (!regularFile_) return writeAll(descriptor_, contents_);
    if (check_) {
      if (int change = check_->beforePlacing()) return change;
    }
    SignalsHeldOff heldOff;
    const auto size = static_cast<off_t>(contents_.size());
    struct stat status;
    if (::fstat(descriptor_, &status) != 0) return writeFailure(errno);
    const off_t oldSize = status.st_size;
    int reserved = ::posix_fallocate(descriptor_, 0, size);
    if (reserved == ENOSPC || reserved == EDQUOT || reserved == EFBIG) return kDiskFull;
    if (reserved != 0 && size > oldSize) {
      // No way to reserve: the part beyond the old end is written first, so
      // that a full disk shows before any old byte is overwritten.
      if (int failure = writeAt(
              std::string_view(contents_).substr(static_cast<std::size_t>(oldSize)), oldSize)) {
        if (::ftruncate(descriptor_, oldSize) != 0) return writeFailure(errno);
        return failure;
      }
    }
    if (int failure = writeAt(std::string_view(contents_).substr(
                                  0, static_cast<std::size_t>(std::min(size, oldSize))),
                              0)) {
      return failure;
    }
    if (reserved == 0 && size > oldSize) {
      if (int failure = writeAt(
              std::string_view(contents_).substr(static_cast<std::size_t>(oldSize)), oldSize)) {
        return failure;
      }
    }
    if (::ftruncate(descriptor_, size) != 0) return writeFailure(errno);
    if (::fsync(descriptor_) != 0) return writeFailure(errno);
    // The list was rewritten through its own descriptor: it is read to its new end.
    if (check_) check_->readToEnd();
    return kNoFailure;
  }

  void abandon() override { contents_.clear(); }

  std::optional<FileIdentity> identityAfterCommit() override { return std::nullopt; }

 private:
  int writeAt(std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
      ssize_t written = ::pwrite(descriptor_, bytes.data(), bytes.size(), offset);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return writeFailure(errno);
      if (written == 0) return kDiskFull;
      bytes.remove_prefix(static_cast<std::size_t>(written));
      offset += written;
    }
    return kNoFailure;
  }

  int descriptor_;
  bool regularFile_;
  std::optional<ChangeCheck> check_;
  std::string contents_;
};

// An advisory lock on a whole file, by flock, held while the descriptor is open.
class FileLock : public Lock {
 public:
  explicit FileLock(int descriptor) : descriptor_(descriptor) {}
  ~FileLock() override { ::close(descriptor_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int descriptor_;
};

}  // namespace

DriveMap DriveMap::fromEnvironment(char** environment) {
  DriveMap drives;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view setting = *entry;
    if (!setting.starts_with(kDrivePrefix)) continue;
    setting.remove_prefix(kDrivePrefix.size());
    // An empty value maps the drive to nothing on purpose (not to the root).
    if (setting.size() < 2 || setting[1] != '=' || setting[0] < 'A' || setting[0] > 'Z') continue;
    drives.set(setting[0], std::string(setting.substr(2)));
  }
  return drives;
}

void DriveMap::set(char drive, std::string directory) {
  directories_.set(drive, std::move(directory));
}

const std::string* DriveMap::directoryOf(char drive) const { return directories_.find(drive); }

void preparePosixProcess() {
  // A closed standard descriptor is opened on /dev/null, so that no file the
  // run opens becomes one of them (a log written to as standard error).
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    int descriptor = ::open("/dev/null", O_RDWR);
    if (descriptor >= 0 && descriptor != standard) {
      ::dup2(descriptor, standard);
      ::close(descriptor);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Sent when another opens a file while this process holds a lease on it
  // (for a moment, after a rename); the lease is let go anyway.
  ::signal(SIGIO, SIG_IGN);
  installSignalCleanup();
}

PosixHost::PosixHost(DriveMap drives, std::chrono::milliseconds lockWait, WalkCalls& calls)
    : drives_(std::move(drives)),
      lockWait_(lockWait),
      calls_(calls),
      ownUser_(::geteuid()),
      ownGroup_(::getegid()) {}

PosixHost::~PosixHost() {
  for (OpenFile& file : files_) {
    if (file.descriptor >= 0) ::close(file.descriptor);
  }
}

bool PosixHost::openRoot(Root& root, const char* path, std::string shownPath, int& error) {
  // Opened once: the operator named it, so links on its way are followed.
  if (root.descriptor.valid()) return true;
  Descriptor opened(calls_.openAt(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid() || calls_.statOf(opened.get(), &root.status) != 0) {
    error = errno;
    return false;
  }
  root.descriptor = std::move(opened);
  root.path = std::move(shownPath);
  return true;
}

const PosixHost::Root* PosixHost::rootOf(char drive, int& error) {
  const std::string* directory = drives_.directoryOf(drive);
  if (directory == nullptr) {
    error = ENOENT;
    return nullptr;
  }
  Root& root = driveRoots_[static_cast<std::size_t>(drive - 'A')];
  return openRoot(root, directory->c_str(), *directory, error) ? &root : nullptr;
}

const PosixHost::Root* PosixHost::startOf(DosName::Base base, int& error) {
  const bool hostRoot = base == DosName::Base::kHostRoot;
  Root& root = hostRoot ? hostRoot_ : currentDirectory_;
  return openRoot(root, hostRoot ? "/" : ".", hostRoot ? "/" : "", error) ? &root : nullptr;
}

const std::vector<std::pair<dev_t, ino_t>>& PosixHost::driveRootIds() {
  // A root is opened once and kept, so once all are open the ids stand for
  // the run; until then the missing ones are tried again at every lookup.
  if (!driveRootIdsWhole_) {
    driveRootIds_.clear();
    bool whole = true;
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
      if (drives_.directoryOf(drive) == nullptr) continue;
      int ignored = 0;
      if (const Root* root = rootOf(drive, ignored)) {
        driveRootIds_.emplace_back(root->status.st_dev, root->status.st_ino);
      } else {
        whole = false;
      }
    }
    driveRootIdsWhole_ = whole;
  }
  return driveRootIds_;
}

Place PosixHost::locate(std::string_view name, bool followLast) {
  if (lastDirectory_.looked && followLast && lastDirectory_.lookedName == name &&
      lastDirectory_.uses < kDirectoryUses) {
    ++lastDirectory_.uses;
    Place place = std::move(*lastDirectory_.looked);
    lastDirectory_.looked.reset();
    return place;
  }
  lastDirectory_.looked.reset();
  DosName parsed = parseDosName(name);
  Place nowhere;
  Confinement confinement{confined_, {}};
  int error = 0;
  const Root* start = nullptr;
  if (parsed.base == DosName::Base::kDrive) {
    start = rootOf(parsed.drive, error);
  } else if (parsed.base == DosName::Base::kHostRoot && confined_) {
    error = EXDEV;  // a host path in a log line is outside every drive
  } else {
    start = startOf(parsed.base, error);
    if (start != nullptr && parsed.base == DosName::Base::kCurrentDirectory) {
      confinement.roots.emplace_back(start->status.st_dev, start->status.st_ino);
    }
  }
  if (start == nullptr) {
    nowhere.error = error;
    return nowhere;
  }
  if (confined_) {
    const auto& roots = driveRootIds();
    confinement.roots.reserve(confinement.roots.size() + roots.size() + 1);  // and the held one
    confinement.roots.insert(confinement.roots.end(), roots.begin(), roots.end());
  }
  std::span<const std::string> components(parsed.components);
  const bool climbs = std::find(components.begin(), components.end(), "..") != components.end();
  if (components.size() < 2 || climbs) {
    lastDirectory_ = {};
    return walkFrom(*start, components, confinement, followLast);
  }
  std::string key(1, static_cast<char>('0' + static_cast<int>(parsed.base)));
  key += parsed.drive;
  for (const std::string& component : components.first(components.size() - 1)) {
    key += '\\';
    key += component;
  }
  if (lastDirectory_.key == key && lastDirectory_.uses < kDirectoryUses) {
    ++lastDirectory_.uses;
  } else {
    // The directory part is walked on its own, and the last name looked up
    // in it; a directory part that leads nowhere is walked with its name, as
    // one, for the answer that gives.
    lastDirectory_ = {};
    std::vector<std::string> directories(components.begin(), components.end() - 1);
    directories.emplace_back(".");
    Place directory = walkFrom(*start, directories, confinement, true);
    if (!directory.exists() || !directory.directory.valid()) {
      return walkFrom(*start, components, confinement, followLast);
    }
    lastDirectory_.key = std::move(key);
    lastDirectory_.directory.descriptor = std::move(directory.directory);
    lastDirectory_.directory.status = directory.status;
    lastDirectory_.directory.path = std::move(directory.directoryPath);
  }
  // The directory was found inside the drives: what lies below it does too.
  const Root& held = lastDirectory_.directory;
  if (confinement.confined) {
    confinement.roots.emplace_back(held.status.st_dev, held.status.st_ino);
  }
  // Its status was taken when it was walked, for this entry's names.
  return walkFrom(held, components.last(1), confinement, followLast, true);
}

Place PosixHost::walkFrom(const Root& start, std::span<const std::string> components,
                          const Confinement& confinement, bool followLast, bool statusCurrent) {
  return walk_.to(WalkStart{start.descriptor.get(), start.path, &start.status, statusCurrent},
                  components, confinement, followLast);
}

std::optional<std::string> PosixHost::resolve(std::string_view name, int* listingError) {
  DosName parsed = parseDosName(name);
  if (parsed.base == DosName::Base::kDrive && (drives_.directoryOf(parsed.drive) == nullptr ||
                                              drives_.directoryOf(parsed.drive)->empty())) {
    return std::nullopt;
  }
  Place place = locate(name, true);
  if (place.error == EXDEV) return std::nullopt;
  if (listingError != nullptr && place.error != 0 && place.error != ENOENT) {
    *listingError = place.error;
  }
  return place.path();
}

bool PosixHost::exists(std::string_view name) {
  Place place = locate(name, true);
  const bool found = place.exists();
  if (found && inHeldDirectory(place)) {
    lastDirectory_.lookedName = name;
    lastDirectory_.looked = std::move(place);
  }
  return found;
}

bool PosixHost::inHeldDirectory(const Place& place) const {
  return !place.directory.valid() && place.borrowedDirectory >= 0 &&
         place.borrowedDirectory == lastDirectory_.directory.descriptor.get();
}

Handle PosixHost::remember(int descriptor, Place place) {
  // The directory held for this entry was looked at when it was walked.
  const bool held = inHeldDirectory(place);
  std::optional<gid_t> directoryGroup;
  if (held) directoryGroup = lastDirectory_.directory.status.st_gid;
  if (held && lastDirectory_.uses >= kDirectoryUses) {
    // The held directory has served all its names: the file takes it.
    place.directory = std::move(lastDirectory_.directory.descriptor);
    lastDirectory_ = {};
  }
  if (!place.directory.valid() && place.borrowedDirectory >= 0) {
    // The file keeps its directory for the rewrite beyond the walk's.
    place.directory =
        Descriptor(calls_.openAt(place.borrowedDirectory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.directory.valid()) {
      ::close(descriptor);
      return -1;
    }
  }
  std::string path = place.directory.valid() ? place.path() : std::string();
  OpenFile file;
  file.descriptor = descriptor;
  file.path = std::move(path);
  if (place.directory.valid()) {
    file.directory = std::make_shared<const Descriptor>(std::move(place.directory));
  }
  file.name = std::move(place.name);
  file.directoryGroup = directoryGroup;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].descriptor < 0) {
      files_[i] = std::move(file);
      return static_cast<Handle>(i);
    }
  }
  files_.push_back(std::move(file));
  return static_cast<Handle>(files_.size() - 1);
}

PosixHost::OpenFile* PosixHost::find(Handle handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size()) return nullptr;
  OpenFile& file = files_[static_cast<std::size_t>(handle)];
  return file.descriptor >= 0 ? &file : nullptr;
}

Opened PosixHost::open(std::string_view name, Access access) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
    case Access::kReadOnly:
      flags |= O_RDONLY;
      break;
    case Access::kWriteOnly:
      flags |= O_WRONLY;
      break;
  }
  switch (deviceOf(name)) {
    case Device::kConsole: {
      // The console is read from standard input; the log may come from a pipe.
      int descriptor = ::dup(STDIN_FILENO);
      if (descriptor < 0) return {openFailure(errno)};
      ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
      return {kNoFailure, remember(descriptor, Place())};
    }
    case Device::kNull: {
      int descriptor = ::open("/dev/null", flags);
      if (descriptor < 0) return {openFailure(errno)};
      return {kNoFailure, remember(descriptor, Place())};
    }
    case Device::kOther:
    case Device::kNone:
      break;
  }
  // What is opened is what the walk found: the last name is opened in the
  // directory the walk checked, without following a link, and must be the
  // same file. A name changed under the walk is walked again.
  for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
    Place place = locate(name, true);
    if (place.error != 0) return {openFailure(place.error)};
    if (!place.exists()) return {kNotFound};
    const struct stat& status = place.status;
    if (S_ISDIR(status.st_mode)) return {kOpenRefused};
    if (access != Access::kReadOnly) {
      // A file that grants write to nobody is read-only, as under DOS, even for
      // root. A pipe is never opened for writing too, or its reader would wait
      // for itself as a writer.
      if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) return {kOpenRefused};
      if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return {kOpenRefused};
    }
    int descriptor = ::openat(place.directoryDescriptor(), place.name.c_str(), flags | O_NOFOLLOW);
    if (descriptor < 0) {
      if (errno == ELOOP || errno == ENOENT) {
        forgetDirectory();
        continue;
      }
      return {openFailure(errno)};
    }
    struct stat opened;
    if (::fstat(descriptor, &opened) == 0 && opened.st_dev == status.st_dev &&
        opened.st_ino == status.st_ino) {
      Handle handle = remember(descriptor, std::move(place));
      if (handle < 0) return {kNoHandle};
      return {kNoFailure, handle};
    }
    ::close(descriptor);
    forgetDirectory();
  }
  return {kNotFound};
}

Opened PosixHost::openList(std::string_view name, Access access) {
  if (deviceOf(name) != Device::kNone) return open(name, access);
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= access == Access::kReadWrite  ? O_RDWR
           : access == Access::kReadOnly ? O_RDONLY
                                         : O_WRONLY;
  const auto deadline = std::chrono::steady_clock::now() + lockWait_;
  auto pause = std::chrono::microseconds(500);
  int changed = 0;  // times the name changed under the walk
  for (;;) {
    // A FIFO, socket or device is refused before it is opened, and once more
    // by what the open gave (the name may have changed in between); the open
    // does not wait for a FIFO's other end. The last name is opened in the
    // directory the walk checked, without following a link, and must be the
    // file the walk found; a name changed under the walk is walked again.
    Place place = locate(name, true);
    if (place.error != 0) return {openFailure(place.error)};
    if (!place.exists()) return {kNotFound};
    const struct stat& status = place.status;
    if (!S_ISREG(status.st_mode)) return {kOpenRefused};
    if (access != Access::kReadOnly && (status.st_mode & 0222) == 0) return {kOpenRefused};
    int descriptor = ::openat(place.directoryDescriptor(), place.name.c_str(), flags | O_NOFOLLOW);
    if (descriptor < 0) {
      if ((errno == ELOOP || errno == ENOENT) && ++changed < kWalkAttempts) {
        forgetDirectory();
        continue;
      }
      return {errno == ELOOP ? kNotFound : openFailure(errno)};
    }
    // The lock is tried at once, and in the common case is had: what the
    // file is then looked at once, as it is read from now on.
    int lockError = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    bool locked = lockError == 0;
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(descriptor);
      return {kOpenRefused};
    }
    if (!sameFile(opened, status)) {
      ::close(descriptor);
      forgetDirectory();
      if (++changed < kWalkAttempts) continue;
      return {kNotFound};
    }
    // Otherwise the lock is waited for in short steps, up to the longest wait.
    const bool waits = !locked && (lockError == EWOULDBLOCK || lockError == EINTR);
    while (!locked && waits) {
      if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;  // a file system without locks: none taken
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(descriptor);
        return {kListBusy};
      }
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
    }
    // Another run may have put a new list in place while this one waited
    // (or between the open and a lock had at once): the lock counts only
    // while the name still designates the locked file. A file locked at once
    // that still has a name is taken as it is; should another program have
    // put a new file under its name, the check before the rename sees it.
    struct stat named;
    const bool lookAgain = waits || opened.st_nlink == 0;
    if (locked && lookAgain &&
        (::fstatat(place.directoryDescriptor(), place.name.c_str(), &named,
                   AT_SYMLINK_NOFOLLOW) != 0 ||
         !sameFile(named, opened))) {
      ::close(descriptor);
      forgetDirectory();
      continue;
    }
    if (waits) ::fstat(descriptor, &opened);  // as it is read from now on
    Handle handle = remember(descriptor, std::move(place));
    if (handle < 0) return {kNoHandle};
    OpenFile& file = files_[static_cast<std::size_t>(handle)];
    file.locked = locked;
    file.asRead = opened;
    file.readTo = std::make_shared<off_t>(0);
    return {kNoFailure, handle};
  }
}

Opened PosixHost::create(std::string_view name) {
  // A link in the last place is not followed: the name is taken.
  Place place = locate(name, false);
  if (place.error != 0) return {openFailure(place.error)};
  if (place.exists()) return {kCreateRaced};
  int descriptor = ::openat(place.directoryDescriptor(), place.name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return {errno == EEXIST ? kCreateRaced : openFailure(errno)};
  noteOwnChange(place.path(), true);
  Handle handle = remember(descriptor, std::move(place));
  if (handle < 0) return {kNoHandle};
  return {kNoFailure, handle};
}

ReadResult PosixHost::read(Handle handle, std::span<char> into) {
  OpenFile* file = find(handle);
  if (file == nullptr) return {kReadFailed};
  for (;;) {
    // A list is a regular file: a read that gives fewer bytes than asked
    // for met its end, and the next read is answered without asking again.
    // Bytes added after it are seen by the change check before the rename.
    ssize_t count = 0;
    if (file->endMet) {
      file->endMet = false;
    } else {
      count = ::read(file->descriptor, into.data(), into.size());
    }
    if (count > 0) {
      file->endMet = file->locked && static_cast<std::size_t>(count) < into.size();
      if (file->readTo) *file->readTo += count;
      return {kNoFailure, static_cast<std::size_t>(count)};
    }
    if (count < 0 && errno == EINTR) continue;
    if (file->leased) {
      // Read to its end while nobody else had it open: the list as it is
      // read from now on.
      if (count == 0) ::fstat(file->descriptor, &file->asRead);
      letGo(*file);
    }
    if (count == 0) return {kNoFailure, 0};
    return {kReadFailed};
  }
}

void PosixHost::awaitWholeLines(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr || !file->locked || file->leased) return;
  file->endMet = false;  // what the writer adds is read
  file->leased =
      leaseWhenAlone(file->descriptor, watches_[file->path].heldOpen, [] { return false; });
}

void PosixHost::letGo(OpenFile& file) {
  if (!file.leased) return;
  ::fcntl(file.descriptor, F_SETLEASE, F_UNLCK);
  file.leased = false;
}

std::unique_ptr<Replacement> PosixHost::replace(Handle handle, int& failure) {
  failure = kNoFailure;
  OpenFile* file = find(handle);
  if (file == nullptr) {
    failure = kWriteRefused;
    return nullptr;
  }
  letGo(*file);
  // A locked list was looked at when its lock was taken, and has been only
  // read since.
  struct stat original = file->asRead;
  if (original.st_ino == 0 && ::fstat(file->descriptor, &original) != 0) {
    failure = writeFailure(errno);
    return nullptr;
  }
  if (file->path.empty() || !S_ISREG(original.st_mode)) {
    return std::make_unique<InPlaceReplacement>(file->descriptor, S_ISREG(original.st_mode));
  }
  std::optional<ChangeCheck> check;
  if (file->asRead.st_ino != 0) {
    // Another writer is seen when the list is not as this run left it, or
    // when it was written in the last moments before its first rewrite.
    auto own = ownRewrites_.find(file->path);
    ListWatch& watch = watches_[file->path];
    bool& othersWrite = watch.othersWrite;
    if (own == ownRewrites_.end()) {
      timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      othersWrite = othersWrite || now.tv_sec <= file->asRead.st_mtim.tv_sec + 2;
    } else if (!sameFile(own->second, file->asRead) ||
               own->second.st_size != file->asRead.st_size ||
               !sameTime(own->second.st_mtim, file->asRead.st_mtim)) {
      othersWrite = true;
    }
    check.emplace(file->descriptor, file->directory->get(), file->name, file->asRead, watch,
                  file->readTo);
  }
  // The file was opened in its own directory (a list that is a link, in the
  // directory of the link's target), which the walk found inside the drives:
  // the temporary file and the rename stay in that directory.
  const std::string target = file->path;
  const std::string& base = file->name;
  // Leftovers of killed runs go once a run, at the first rewrite of the list,
  // and only while its lock is held.
  if (file->locked && cleanedTargets_.insert(target).second) removeLeftovers(*file);
  // A new file takes this process's owner and, unless the directory gives
  // it its own group (set-group-ID bit, grpid mount), this process's group:
  // where all of them are the list's, they need not be set again.
  const bool ownerKept = file->directoryGroup && original.st_uid == ownUser_ &&
                         original.st_gid == ownGroup_ && *file->directoryGroup == ownGroup_;
  // The replacement shares the list's directory: it stays open as long as
  // either needs it.
  std::shared_ptr<const Descriptor> directory = file->directory;
  const int directoryDescriptor = directory->get();
  for (int attempt = 0; attempt < 8; ++attempt) {
    // One random part serves the run's rewrites: a name that comes and goes
    // in a directory keeps to one place in its index, where a new name each
    // time would make a large directory's blocks split and be written anew.
    if (temporaryPart_.empty()) temporaryPart_ = randomPart(randomValue());
    const std::string temporary = base + kTemporaryMarker + temporaryPart_ + ".tmp";
    // Noted before it exists, so that a signal right after its creation removes it.
    noteTemporaryFile(directoryDescriptor, temporary.c_str());
    // Of the list's owner and group, the new file has the list's mode from
    // the start (as far as the mask of new files lets it); else it is the
    // owner's alone until they are set.
    const mode_t mode = ownerKept ? (original.st_mode & 0777) : 0600;
    int descriptor = ::openat(directoryDescriptor, temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    int error = errno;
    if (descriptor >= 0) {
      auto committed = [this, target] { noteOwnChange(target, false); };
      auto finished = [this, target](const struct stat& placed) { ownRewrites_[target] = placed; };
      return std::make_unique<TemporaryFileReplacement>(
          descriptor, std::move(directory), temporary, base, file->descriptor, original,
          ownerKept, std::move(check), std::move(committed), std::move(finished));
    }
    forgetTemporaryFile();
    if (error == EEXIST) {
      temporaryPart_.clear();  // another part is drawn, for the rest of the run too
      continue;
    }
    // Only a directory that refuses new files gets the list rewritten in
    // place; any other failure leaves the list as it is.
    if (error == EACCES || error == EPERM) {
      return std::make_unique<InPlaceReplacement>(file->descriptor, true, std::move(check));
    }
    failure = temporaryFailure(error);
    return nullptr;
  }
  failure = kWriteRefused;
  return nullptr;
}

std::uint64_t PosixHost::randomValue() {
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

namespace {

// A host path's directory part ("/" for a name in the root, nothing for a
// bare name) and its last name.
std::pair<std::string_view, std::string_view> split(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

}  // namespace

void PosixHost::noteOwnChange(const std::string& path, bool added) {
  lastDirectory_.looked.reset();
  auto [directory, name] = split(path);
  listings_.noteOwnChange(std::string(directory), added ? name : std::string_view());
}

void PosixHost::removeLeftovers(const OpenFile& list) {
  struct stat status;
  const int directory = list.directory->get();
  if (::fstat(directory, &status) != 0) return;
  // Where a lookup has listed the directory and it has not changed since,
  // that listing's names serve; otherwise it is read for them alone (a
  // listing for lookups would hold every name while the list is in memory).
  const std::string directoryPath(split(list.path).first);
  const std::vector<std::string>* names = listings_.markedNames(directoryPath, status);
  std::vector<std::string> listed;
  if (names == nullptr) {
    listed = namesHolding(directory, kTemporaryMarker);
    names = &listed;
  }
  bool removed = false;
  for (const std::string& name : leftoversOf(*names, list.name)) {
    removed = ::unlinkat(directory, name.c_str(), 0) == 0 || removed;
  }
  if (removed) listings_.noteOwnChange(directoryPath);
}

int PosixHost::seek(Handle handle, std::uint64_t offset) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kReadFailed;
  file->endMet = false;
  if (::lseek(file->descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) return kReadFailed;
  if (file->readTo) *file->readTo = static_cast<off_t>(offset);
  return kNoFailure;
}

DriveMapping PosixHost::drive(char letter) {
  const std::string* directory = drives_.directoryOf(letter);
  if (directory == nullptr) return {DriveMapping::State::kUnset, {}};
  if (directory->empty()) return {DriveMapping::State::kEmpty, {}};
  // Once found to be a directory, a drive stays mapped for the run: its
  // names are looked up beneath the root opened then, whatever becomes of
  // the path later.
  if (mappedDrives_.find(letter) != nullptr) return {DriveMapping::State::kMapped, *directory};
  struct stat status;
  if (::stat(directory->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return {DriveMapping::State::kNotADirectory, *directory};
  }
  mappedDrives_.set(letter, true);
  return {DriveMapping::State::kMapped, *directory};
}

std::optional<FileIdentity> PosixHost::identify(std::string_view name) {
  Place place = locate(name, true);
  if (!place.exists()) return std::nullopt;
  return identityOf(place.status);
}

std::optional<FileIdentity> PosixHost::identify(Handle handle) {
  OpenFile* file = find(handle);
  struct stat status;
  if (file == nullptr || ::fstat(file->descriptor, &status) != 0) return std::nullopt;
  return identityOf(status);
}

std::string PosixHost::hostPath(std::string_view name) {
  Place place = locate(name, true);
  if (place.error == EXDEV) return {};
  return place.name.empty() ? std::string(name) : place.path();
}

std::unique_ptr<Lock> PosixHost::lock(std::string_view path, int& failure) {
  failure = kNoFailure;
  int descriptor = ::open(std::string(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    failure = openFailure(errno);
    return nullptr;
  }
  while (::flock(descriptor, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    failure = kOpenRefused;
    ::close(descriptor);
    return nullptr;
  }
  return std::make_unique<FileLock>(descriptor);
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
      ::close(descriptor);
      return kReadFailed;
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
                                                                    : kDiskFull;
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
  if (failure != kNoFailure) ::unlink(temporary.c_str());
  return failure;
}

int PosixHost::close(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kNoFailure;
  letGo(*file);
  int result = ::close(file->descriptor);
  int error = errno;
  *file = OpenFile();  // the slot is free for the next open
  if (result != 0 && (error == EIO || error == ENOSPC || error == EDQUOT))
    return writeFailure(error);
  return kNoFailure;
}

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
      if (written == 0 || errno == ENOSPC) return kDiskFull;
      return kWriteRefused;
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
