#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "host/dos_name.h"

namespace zorvik::host {
namespace {

constexpr std::string_view kDrivePrefix = "ZORVIK_DRIVE_";
// How often a name that changes while it is opened is walked again.
constexpr int kWalkAttempts = 3;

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

bool processRuns(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// Removes the temporary files that killed runs left beside `base` in
// `directory`: named base.zorvik-PID.tmp, with no process PID running.
void removeStaleTemporaries(int directory, const std::string& base) {
  int listed = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
  if (listing == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  const std::string prefix = base + ".zorvik-";
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    long pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (pid != ::getpid() && !processRuns(pid)) stale.emplace_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : stale) ::unlinkat(directory, name.c_str(), 0);
}

// New contents written to a temporary file beside the target, flushed to disk
// and renamed over it, so that the target is always whole, old or new. Both
// names are in `directory`, the target's own, which stays open while the
// target's handle is.
class TemporaryFileReplacement : public Replacement {
 public:
  TemporaryFileReplacement(int descriptor, int directory, std::string temporary,
                           std::string target, const struct stat& original,
                           std::function<void()> committed)
      : descriptor_(descriptor),
        directory_(directory),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        original_(original),
        committed_(std::move(committed)) {}
  ~TemporaryFileReplacement() override { abandon(); }

  int write(std::string_view bytes) override { return writeAll(descriptor_, bytes); }

  int commit() override {
    ::fchmod(descriptor_, original_.st_mode & 07777);
    if (::fchown(descriptor_, original_.st_uid, original_.st_gid) != 0) {
      // Another owner cannot be given without the right to; the bits still hold.
    }
    if (::fsync(descriptor_) != 0) {
      int failure = writeFailure(errno);
      abandon();
      return failure;
    }
    int closed = ::close(descriptor_);
    descriptor_ = -1;
    if (closed != 0 && errno != EINTR) {
      int failure = writeFailure(errno);
      abandon();
      return failure;
    }
    if (::renameat(directory_, temporary_.c_str(), directory_, target_.c_str()) != 0) {
      int failure = writeFailure(errno);
      abandon();
      return failure;
    }
    // The rename needs no flush of the directory to keep the list whole: a
    // crash leaves the old name or the new one, each with whole contents.
    temporary_.clear();
    committed_();
    return kNoFailure;
  }

  void abandon() override {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty()) ::unlinkat(directory_, temporary_.c_str(), 0);
    temporary_.clear();
  }

 private:
  int descriptor_;
  int directory_;
  std::string temporary_;
  std::string target_;
  struct stat original_;
  std::function<void()> committed_;
};

// For a directory that takes no new file: the contents are gathered and
// written over the old ones in one go, after the space has been reserved, so
// that a full disk is found before anything is overwritten. A device (NUL)
// has no length to reserve or cut: it just takes the bytes.
class InPlaceReplacement : public Replacement {
 public:
  InPlaceReplacement(int descriptor, bool regularFile)
      : descriptor_(descriptor), regularFile_(regularFile) {}

  int write(std::string_view bytes) override {
    contents_.append(bytes);
    return kNoFailure;
  }

  int commit() override {
    if (!regularFile_) return writeAll(descriptor_, contents_);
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
    return kNoFailure;
  }

  void abandon() override { contents_.clear(); }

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
  std::string contents_;
};

}  // namespace

DriveMap DriveMap::fromEnvironment(char** environment) {
  DriveMap drives;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view setting = *entry;
    if (!setting.starts_with(kDrivePrefix)) continue;
    setting.remove_prefix(kDrivePrefix.size());
    // An empty value maps nothing, rather than the host's root.
    if (setting.size() < 3 || setting[1] != '=' || setting[0] < 'A' || setting[0] > 'Z') continue;
    drives.set(setting[0], std::string(setting.substr(2)));
  }
  return drives;
}

void DriveMap::set(char drive, std::string directory) {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
  if (drive < 'A' || drive > 'Z') return;
  directories_[static_cast<std::size_t>(drive - 'A')] = std::move(directory);
}

const std::string* DriveMap::directoryOf(char drive) const {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
  if (drive < 'A' || drive > 'Z') return nullptr;
  const auto& directory = directories_[static_cast<std::size_t>(drive - 'A')];
  return directory ? &*directory : nullptr;
}

void preparePosixProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

PosixHost::PosixHost(DriveMap drives, WalkCalls& calls)
    : drives_(std::move(drives)), calls_(calls) {}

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

Place PosixHost::locate(std::string_view name, bool followLast) {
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
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
      int ignored = 0;
      if (const Root* root = drives_.directoryOf(drive) ? rootOf(drive, ignored) : nullptr) {
        confinement.roots.emplace_back(root->status.st_dev, root->status.st_ino);
      }
    }
  }
  return walk_.to(WalkStart{start->descriptor.get(), start->path}, parsed.components, confinement,
                  followLast);
}

std::optional<std::string> PosixHost::resolve(std::string_view name, int* listingError) {
  DosName parsed = parseDosName(name);
  if (parsed.base == DosName::Base::kDrive && drives_.directoryOf(parsed.drive) == nullptr) {
    return std::nullopt;
  }
  Place place = locate(name, true);
  if (listingError != nullptr && place.error != 0 && place.error != ENOENT) {
    *listingError = place.error;
  }
  return place.path();
}

bool PosixHost::exists(std::string_view name) { return locate(name, true).exists(); }

Handle PosixHost::remember(int descriptor, Place place) {
  std::string path = place.directory.valid() ? place.path() : std::string();
  OpenFile file{descriptor, std::move(path), std::move(place.directory), std::move(place.name)};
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
    int descriptor = ::openat(place.directory.get(), place.name.c_str(), flags | O_NOFOLLOW);
    if (descriptor < 0) {
      if (errno == ELOOP || errno == ENOENT) continue;
      return {openFailure(errno)};
    }
    struct stat opened;
    if (::fstat(descriptor, &opened) == 0 && opened.st_dev == status.st_dev &&
        opened.st_ino == status.st_ino) {
      return {kNoFailure, remember(descriptor, std::move(place))};
    }
    ::close(descriptor);
  }
  return {kNotFound};
}

Opened PosixHost::create(std::string_view name) {
  // A link in the last place is not followed: the name is taken.
  Place place = locate(name, false);
  if (place.error != 0) return {openFailure(place.error)};
  if (place.exists()) return {kCreateRaced};
  int descriptor = ::openat(place.directory.get(), place.name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return {errno == EEXIST ? kCreateRaced : openFailure(errno)};
  noteOwnChange(place.path(), true);
  return {kNoFailure, remember(descriptor, std::move(place))};
}

ReadResult PosixHost::read(Handle handle, std::span<char> into) {
  OpenFile* file = find(handle);
  if (file == nullptr) return {kReadFailed};
  for (;;) {
    ssize_t count = ::read(file->descriptor, into.data(), into.size());
    if (count >= 0) return {kNoFailure, static_cast<std::size_t>(count)};
    if (errno != EINTR) return {kReadFailed};
  }
}

std::unique_ptr<Replacement> PosixHost::replace(Handle handle, int& failure) {
  failure = kNoFailure;
  OpenFile* file = find(handle);
  if (file == nullptr) {
    failure = kWriteRefused;
    return nullptr;
  }
  struct stat original;
  if (::fstat(file->descriptor, &original) != 0) {
    failure = writeFailure(errno);
    return nullptr;
  }
  if (file->path.empty() || !S_ISREG(original.st_mode)) {
    return std::make_unique<InPlaceReplacement>(file->descriptor, S_ISREG(original.st_mode));
  }
  // The file was opened in its own directory (a list that is a link, in the
  // directory of the link's target), which the walk found inside the drives:
  // the temporary file and the rename stay in that directory.
  const int directory = file->directory.get();
  const std::string& base = file->name;
  const std::string target = file->path;
  // Leftovers of killed runs go once a run, at the first rewrite of the list.
  if (cleanedTargets_.insert(target).second) removeStaleTemporaries(directory, base);
  std::string temporary = base + ".zorvik-" + std::to_string(::getpid()) + ".tmp";
  for (int attempt = 0; attempt < 2; ++attempt) {
    int descriptor = ::openat(directory, temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      auto committed = [this, target] { noteOwnChange(target, false); };
      return std::make_unique<TemporaryFileReplacement>(descriptor, directory, temporary, base,
                                                        original, std::move(committed));
    }
    // A leftover under this process's own number is from a dead run.
    if (errno != EEXIST || ::unlinkat(directory, temporary.c_str(), 0) != 0) break;
  }
  return std::make_unique<InPlaceReplacement>(file->descriptor, true);
}

void PosixHost::noteOwnChange(const std::string& path, bool added) {
  // The directory part is cut as a view and copied once: "/" for a name in the
  // root, nothing for a bare name.
  std::string_view whole(path);
  std::size_t slash = whole.rfind('/');
  std::string_view directory = slash == std::string_view::npos
                                   ? std::string_view()
                                   : whole.substr(0, slash == 0 ? 1 : slash);
  std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  listings_.noteOwnChange(std::string(directory), added ? name : std::string_view());
}

int PosixHost::close(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kNoFailure;
  int result = ::close(file->descriptor);
  int error = errno;
  file->descriptor = -1;
  file->path.clear();
  file->directory = Descriptor();
  file->name.clear();
  if (result != 0 && (error == EIO || error == ENOSPC || error == EDQUOT))
    return writeFailure(error);
  return kNoFailure;
}

int PosixHost::writeConsole(std::string_view bytes) {
  bool progress = false;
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
