#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
// A write this long at the start of a file stays within one page.
constexpr std::size_t kOneWriteBlock = 512;

int openFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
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

std::string joinPath(const std::string& directory, std::string_view component) {
  if (directory.empty()) return std::string(component);
  std::string joined = directory;
  if (joined.back() != '/') joined += '/';
  joined += component;
  return joined;
}

bool entryExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

bool processRuns(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// Removes the temporary files that killed runs left beside `base` in
// `directory`: named base.zorvik-PID.tmp, with no process PID running.
void removeStaleTemporaries(const std::string& directory, const std::string& base) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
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
  for (const std::string& name : stale) ::unlink(joinPath(directory, name).c_str());
}

// New contents written to a temporary file beside the target, flushed to disk
// and renamed over it, so that the target is always whole, old or new.
class TemporaryFileReplacement : public Replacement {
 public:
  TemporaryFileReplacement(int descriptor, std::string temporary, std::string target,
                           const struct stat& original, std::function<void()> committed)
      : descriptor_(descriptor),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        original_(original),
        committed_(std::move(committed)) {}
  ~TemporaryFileReplacement() override { abandon(); }

  int write(std::string_view bytes) override {
    int failure = writeAll(descriptor_, bytes);
    if (failure == kNoFailure) written_ += bytes.size();
    return failure;
  }

  std::optional<FileIdentity> identityAfterCommit() override {
    struct stat status;
    if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino), written_};
  }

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
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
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
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

 private:
  int descriptor_;
  std::string temporary_;
  std::string target_;
  struct stat original_;
  std::function<void()> committed_;
  std::uint64_t written_ = 0;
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
  std::string contents_;
};

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size)};
}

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

PosixHost::PosixHost(DriveMap drives) : drives_(std::move(drives)) {}

PosixHost::~PosixHost() {
  for (OpenFile& file : files_) {
    if (file.descriptor >= 0) ::close(file.descriptor);
  }
}

std::optional<std::string> PosixHost::resolve(std::string_view name, int* listingError) {
  DosName parsed = parseDosName(name);
  std::string path;
  switch (parsed.base) {
    case DosName::Base::kDrive: {
      const std::string* root = drives_.directoryOf(parsed.drive);
      if (root == nullptr || root->empty()) return std::nullopt;
      path = *root;
      break;
    }
    case DosName::Base::kHostRoot:
      path = "/";
      break;
    case DosName::Base::kCurrentDirectory:
      if (parsed.components.empty()) path = ".";
      break;
  }
  for (const std::string& component : parsed.components) {
    std::string exact = joinPath(path, component);
    if (component == ".." || entryExists(exact)) {
      path = std::move(exact);
    } else if (auto folded = listings_.find(path, component, listingError)) {
      path = joinPath(path, *folded);
    } else {
      path = std::move(exact);
    }
  }
  return path;
}

bool PosixHost::exists(std::string_view name) {
  auto path = resolve(name);
  struct stat status;
  return path && ::stat(path->c_str(), &status) == 0;
}

Handle PosixHost::remember(int descriptor, std::string path) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].descriptor < 0) {
      files_[i] = OpenFile{descriptor, std::move(path)};
      return static_cast<Handle>(i);
    }
  }
  files_.push_back(OpenFile{descriptor, std::move(path)});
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
      return {kNoFailure, remember(descriptor, {})};
    }
    case Device::kNull: {
      int descriptor = ::open("/dev/null", flags);
      if (descriptor < 0) return {openFailure(errno)};
      return {kNoFailure, remember(descriptor, {})};
    }
    case Device::kOther:
    case Device::kNone:
      break;
  }
  int listingError = 0;
  auto path = resolve(name, &listingError);
  if (!path) return {kNotFound};
  if (listingError != 0) return {openFailure(listingError)};
  struct stat status;
  if (::stat(path->c_str(), &status) != 0) return {openFailure(errno)};
  if (S_ISDIR(status.st_mode)) return {kOpenRefused};
  if (access != Access::kReadOnly) {
    // A file that grants write to nobody is read-only, as under DOS, even for
    // root. A pipe is never opened for writing too, or its reader would wait
    // for itself as a writer.
    if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) return {kOpenRefused};
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return {kOpenRefused};
  }
  int descriptor = ::open(path->c_str(), flags);
  if (descriptor < 0) return {openFailure(errno)};
  return {kNoFailure, remember(descriptor, std::move(*path))};
}

Opened PosixHost::create(std::string_view name) {
  int listingError = 0;
  auto path = resolve(name, &listingError);
  if (!path) return {kNotFound};
  if (listingError != 0) return {openFailure(listingError)};
  int descriptor = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return {errno == EEXIST ? kCreateRaced : openFailure(errno)};
  noteOwnChange(*path, true);
  return {kNoFailure, remember(descriptor, std::move(*path))};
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
  // A list that is a symbolic link is rewritten where the link points.
  std::string target = file->path;
  struct stat link;
  bool isLink = ::lstat(file->path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (char* real = isLink ? ::realpath(file->path.c_str(), nullptr) : nullptr) {
    target = real;
    std::free(real);
  }
  std::size_t slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Leftovers of killed runs go once a run, at the first rewrite of the list.
  if (cleanedTargets_.insert(target).second) removeStaleTemporaries(directory, base);
  std::string temporary =
      joinPath(directory, base + ".zorvik-" + std::to_string(::getpid()) + ".tmp");
  for (int attempt = 0; attempt < 2; ++attempt) {
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
      std::string listed = file->path;
      auto committed = [this, target, listed] {
        noteOwnChange(target, false);
        if (listed != target) noteOwnChange(listed, false);
      };
      return std::make_unique<TemporaryFileReplacement>(descriptor, temporary, target, original,
                                                        std::move(committed));
    }
    // A leftover under this process's own number is from a dead run.
    if (errno != EEXIST || ::unlink(temporary.c_str()) != 0) break;
  }
  return std::make_unique<InPlaceReplacement>(file->descriptor, true);
}

void PosixHost::noteOwnChange(const std::string& path, bool added) {
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (slash == 0) directory = "/";
  std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                     : std::string_view(path).substr(slash + 1);
  listings_.noteOwnChange(directory, added ? name : std::string_view());
}

int PosixHost::seek(Handle handle, std::uint64_t offset) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kReadFailed;
  if (::lseek(file->descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) return kReadFailed;
  return kNoFailure;
}

DriveMapping PosixHost::drive(char letter) {
  const std::string* directory = drives_.directoryOf(letter);
  if (directory == nullptr) return {DriveMapping::State::kUnset, {}};
  if (directory->empty()) return {DriveMapping::State::kEmpty, {}};
  struct stat status;
  if (::stat(directory->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return {DriveMapping::State::kNotADirectory, *directory};
  }
  return {DriveMapping::State::kMapped, *directory};
}

std::optional<FileIdentity> PosixHost::identify(std::string_view name) {
  auto path = resolve(name);
  struct stat status;
  if (!path || ::stat(path->c_str(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

std::optional<FileIdentity> PosixHost::identify(Handle handle) {
  OpenFile* file = find(handle);
  struct stat status;
  if (file == nullptr || ::fstat(file->descriptor, &status) != 0) return std::nullopt;
  return identityOf(status);
}

std::string PosixHost::hostPath(std::string_view name) {
  auto path = resolve(name);
  return path ? *path : std::string(name);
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
  int result = ::close(file->descriptor);
  int error = errno;
  file->descriptor = -1;
  file->path.clear();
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
