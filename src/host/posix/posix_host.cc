#include "host/posix/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/dos_name.h"
#include "host/posix/posix_calls.h"

namespace zorvik::host {
namespace {

using posix::identityOf;
using posix::openFailure;
using posix::refused;
using posix::writeFailure;

// The names in a directory (held open; O_PATH serves) that hold `part`.
std::vector<std::string> listNamesHolding(int directory, std::string_view part) {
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

// A host path's directory part ("/" for a name in the root, nothing for a
// bare name) and its last name.
std::pair<std::string_view, std::string_view> split(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

}  // namespace

PosixHost::PosixHost(DriveMap drives, std::chrono::milliseconds lockWait, WalkCalls& calls)
    : drives_(std::move(drives)),
      lockWait_(lockWait),
      calls_(calls),
      ownUser_(::geteuid()),
      ownGroup_(::getegid()) {}

PosixHost::~PosixHost() {
  for (OpenFile& file : files_) {
    if (file.list.file >= 0) ::close(static_cast<int>(file.list.file));
  }
}

bool PosixHost::placeFile(int descriptor, Place place, ListFile& file) {
  // The directory held for this entry was looked at when it was walked.
  const bool held = inHeldDirectory(place);
  std::optional<std::uint32_t> directoryGroup;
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
      return false;
    }
  }
  file = ListFile();
  file.file = descriptor;
  if (place.directory.valid()) {
    file.path = place.path();
    file.directory = std::make_shared<const Descriptor>(std::move(place.directory));
  }
  file.name = std::move(place.name);
  file.directoryGroup = directoryGroup;
  return true;
}

Handle PosixHost::remember(int descriptor, Place place) {
  ListFile file;
  if (!placeFile(descriptor, std::move(place), file)) return -1;
  return store(std::move(file));
}

Handle PosixHost::store(ListFile list) {
  OpenFile file;
  file.list = std::move(list);
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].list.file < 0) {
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
  return file.list.file >= 0 ? &file : nullptr;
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
  struct stat given {};
  if (foundAsGiven(name, given)) return openAsGiven(name, given, access, flags);
  // What is opened is what the walk found: the last name is opened in the
  // directory the walk checked, without following a link, and must be the
  // same file. A name changed under the walk is walked again.
  for (int attempt = 0; attempt < ListRewrite::kWalkAttempts; ++attempt) {
    Place place = locate(name, true);
    if (place.error != 0) return {openFailure(place.error)};
    if (!place.exists()) return {refused(kNotFound, ENOENT)};
    const struct stat& status = place.status;
    if (int refusal = posix::refusalOf(status, access)) return {refusal};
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
  return openListWaiting(name, access, lockWait_);
}

Opened PosixHost::openListAtOnce(std::string_view name, Access access) {
  return openListWaiting(name, access, std::chrono::milliseconds(0));
}

Opened PosixHost::openListWaiting(std::string_view name, Access access,
                                  std::chrono::milliseconds lockWait) {
  if (deviceOf(name) != Device::kNone) return open(name, access);
  ListRewrite::Opened opened = rewrite_.openList(name, access, lockWait);
  if (opened.failure != kNoFailure) return {opened.failure};
  return {kNoFailure, store(std::move(opened.list))};
}

Opened PosixHost::create(std::string_view name) {
  // A link in the last place is not followed: the name is taken.
  Place place = locate(name, false);
  if (place.error != 0) return {openFailure(place.error)};
  if (place.exists()) return {refused(kCreateRaced, EEXIST)};
  int descriptor = ::openat(place.directoryDescriptor(), place.name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return {errno == EEXIST ? refused(kCreateRaced, EEXIST) : openFailure(errno)};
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
      rewrite_.beforeRead(file->list);
      count = ::read(static_cast<int>(file->list.file), into.data(), into.size());
    }
    if (count > 0) {
      file->endMet = file->list.locked && static_cast<std::size_t>(count) < into.size();
      if (file->list.read) {
        file->list.read->add(std::string_view(into.data(), static_cast<std::size_t>(count)));
      }
      return {kNoFailure, static_cast<std::size_t>(count)};
    }
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) return {kNoFailure, 0};
    return {refused(kReadFailed, errno)};
  }
}

void PosixHost::awaitWholeLines(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return;
  file->endMet = false;  // what the writer adds is read
  rewrite_.awaitWholeLines(file->list);
}

void PosixHost::holdReadBytes(Handle handle, std::function<std::string_view()> heldBytes) {
  if (OpenFile* file = find(handle)) file->list.heldBytes = std::move(heldBytes);
}

std::unique_ptr<Replacement> PosixHost::replace(Handle handle, int& failure) {
  OpenFile* file = find(handle);
  if (file == nullptr) {
    failure = kWriteRefused;
    return nullptr;
  }
  return rewrite_.replace(file->list, failure);
}

void PosixHost::noteOwnChange(const std::string& path, bool added) {
  lastDirectory_.looked.reset();
  auto [directory, name] = split(path);
  listings_.noteOwnChange(std::string(directory), added ? name : std::string_view());
}

std::vector<std::string> PosixHost::namesHolding(int directory, const std::string& path,
                                                 std::string_view part) {
  struct stat status;
  if (::fstat(directory, &status) != 0) return {};
  // Where a lookup has listed the directory and it has not changed since,
  // that listing's names serve; otherwise it is read for them alone (a
  // listing for lookups would hold every name while the list is in memory).
  const std::string directoryPath(split(path).first);
  if (const std::vector<std::string>* names = listings_.markedNames(directoryPath, status)) {
    return *names;
  }
  return listNamesHolding(directory, part);
}

int PosixHost::seek(Handle handle, std::uint64_t offset) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kReadFailed;
  file->endMet = false;
  if (::lseek(static_cast<int>(file->list.file), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return refused(kReadFailed, errno);
  }
  if (file->list.read) file->list.read->restart(offset);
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

FileKind PosixHost::kindOf(std::string_view name) {
  struct stat status {};
  if (foundAsGiven(name, status)) {
    return S_ISREG(status.st_mode) ? FileKind::kRegular : FileKind::kOther;
  }
  Place place = locate(name, true);
  if (!place.exists()) return FileKind::kNone;
  return S_ISREG(place.status.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

std::optional<FileIdentity> PosixHost::identify(std::string_view name) {
  struct stat given {};
  if (foundAsGiven(name, given)) return identityOf(given);
  Place place = locate(name, true);
  if (!place.exists()) return std::nullopt;
  return identityOf(place.status);
}

std::optional<FileIdentity> PosixHost::identify(Handle handle) {
  OpenFile* file = find(handle);
  struct stat status;
  if (file == nullptr || ::fstat(static_cast<int>(file->list.file), &status) != 0) {
    return std::nullopt;
  }
  return identityOf(status);
}

std::string PosixHost::hostPath(std::string_view name) {
  Place place = locate(name, true);
  if (place.error == EXDEV) return {};
  struct stat given {};
  if (!place.exists() && foundAsGiven(name, given)) return std::string(name);
  return place.name.empty() ? std::string(name) : place.path();
}

int PosixHost::close(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kNoFailure;
  int result = ::close(static_cast<int>(file->list.file));
  int error = errno;
  *file = OpenFile();  // the slot is free for the next open
  if (result != 0 && (error == EIO || error == ENOSPC || error == EDQUOT))
    return writeFailure(error);
  return kNoFailure;
}

}  // namespace zorvik::host
