// How DOS names are looked up on POSIX: the roots names start from, and the
// directory of the last name walked, held open for the next lookups.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/dos_name.h"
#include "host/posix/posix_calls.h"
#include "host/posix/posix_host.h"

namespace zorvik::host {
namespace {

// The key of a name's directory part: its base, its drive and its
// directories as written; empty for a name without a directory part or one
// that climbs, which is walked whole.
std::string directoryKeyOf(const DosName& parsed) {
  std::span<const std::string> components(parsed.components);
  if (components.size() < 2 ||
      std::find(components.begin(), components.end(), "..") != components.end()) {
    return {};
  }
  std::string key(1, static_cast<char>('0' + static_cast<int>(parsed.base)));
  key += parsed.drive;
  for (const std::string& component : components.first(components.size() - 1)) {
    key += '\\';
    key += component;
  }
  return key;
}

bool sameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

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
  std::string key = directoryKeyOf(parsed);
  if (key.empty()) {
    lastDirectory_ = {};
    return walkFrom(*start, components, confinement, followLast);
  }
  const bool walkedBefore = lastDirectory_.key == key && lastDirectory_.uses < kDirectoryUses;
  if (walkedBefore) {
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
  // Its status was taken when it was walked; for a later name, which may
  // come moments later (another entry's), it is looked at again if needed.
  return walkFrom(held, components.last(1), confinement, followLast, !walkedBefore);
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

bool PosixHost::foundAsGiven(std::string_view name, struct stat& status) const {
  if (confined_ || deviceOf(name) != Device::kNone) return false;
  if (parseDosName(name).base == DosName::Base::kDrive) return false;
  return ::stat(std::string(name).c_str(), &status) == 0;
}

Opened PosixHost::openAsGiven(std::string_view name, const struct stat& status, Access access,
                              int flags) {
  // Refused as the walk's open refuses them.
  if (int refusal = posix::refusalOf(status, access)) return {refusal};
  const int descriptor = ::open(std::string(name).c_str(), flags);
  if (descriptor < 0) return {posix::openFailure(errno)};
  const Handle handle = remember(descriptor, Place());
  if (handle < 0) return {kNoHandle};
  return {kNoFailure, handle};
}

bool PosixHost::exists(std::string_view name) {
  struct stat given {};
  if (foundAsGiven(name, given)) return true;
  // A check looks for itself: the answer kept is for an open right after one.
  lastDirectory_.looked.reset();
  const std::optional<NameParts> parts = partsOf(name);
  if (parts) {
    if (std::optional<bool> found = existsInChecked(*parts)) return *found;
  }
  Place place = locate(name, true);
  const bool found = place.exists();
  if (found && inHeldDirectory(place)) {
    lastDirectory_.lookedName = name;
    lastDirectory_.looked = std::move(place);
  }
  if (parts) holdForChecks(name, parts->directory);
  return found;
}

std::optional<PosixHost::NameParts> PosixHost::partsOf(std::string_view name) {
  // A drive's name whose last part is a name (not empty, "." or ".."): its
  // directory part, as written, then leads where the walk of the whole name
  // takes its directory part.
  const char drive = upcase(name.empty() ? '\0' : name[0]);
  if (name.size() < 3 || drive < 'A' || drive > 'Z' || name[1] != ':') return std::nullopt;
  const std::size_t separator = name.find_last_of("\\/");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string_view last = name.substr(separator + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return NameParts{name.substr(0, separator), last};
}

std::optional<bool> PosixHost::existsInChecked(const NameParts& parts) {
  if (checkedDirectories_.empty()) return std::nullopt;
  checkedKey_.assign(parts.directory);
  auto held = checkedDirectories_.find(checkedKey_);
  if (held == checkedDirectories_.end()) return std::nullopt;
  // The directory walked for this entry serves its next names, as a walk's.
  if (lastDirectory_.key == held->second.key && lastDirectory_.uses < kDirectoryUses) {
    return std::nullopt;
  }
  Root& directory = held->second.directory;
  struct stat now;
  if (calls_.statOf(directory.descriptor.get(), &now) != 0 || !sameStatus(now, directory.status)) {
    checkedDirectories_.erase(held);
    return std::nullopt;
  }
  directory.status = now;
  // A listing current for it answers a name in capitals at once, unless the
  // entry may be a link, which the walk follows.
  if (inCapitals(parts.last)) {
    if (std::optional<DirectoryCache::Known> known =
            listings_.known(directory.path, parts.last, now)) {
      if (!known->entry) return false;
      if (!known->mayBeALink) return true;
    }
  }
  // Found inside the drives when it was walked, and not changed since: what
  // lies below it does too.
  Confinement confinement{confined_, {}};
  if (confined_) {
    const auto& roots = driveRootIds();
    confinement.roots.reserve(roots.size() + 1);
    confinement.roots.assign(roots.begin(), roots.end());
    confinement.roots.emplace_back(now.st_dev, now.st_ino);
  }
  const std::string last(parts.last);
  return walkFrom(directory, std::span(&last, 1), confinement, true, true).exists();
}

void PosixHost::holdForChecks(std::string_view name, std::string_view directoryPart) {
  if (lastDirectory_.key.empty() || !lastDirectory_.directory.descriptor.valid()) return;
  checkedKey_.assign(directoryPart);
  if (checkedDirectories_.contains(checkedKey_)) return;
  // Only the walk of this very name's directory part: a name that led
  // nowhere before its walk (a drive whose root cannot be opened) leaves the
  // last name's directory there.
  if (lastDirectory_.key != directoryKeyOf(parseDosName(name))) return;
  if (checkedDirectories_.size() >= kCheckedDirectories) checkedDirectories_.clear();
  // Its own descriptor: the list opened in it may take lastDirectory_'s.
  CheckedDirectory held;
  held.directory.descriptor = Descriptor(calls_.openAt(lastDirectory_.directory.descriptor.get(),
                                                       ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held.directory.descriptor.valid()) return;
  held.directory.status = lastDirectory_.directory.status;
  held.directory.path = lastDirectory_.directory.path;
  held.key = lastDirectory_.key;
  checkedDirectories_.emplace(checkedKey_, std::move(held));
}

bool PosixHost::inHeldDirectory(const Place& place) const {
  return !place.directory.valid() && place.borrowedDirectory >= 0 &&
         place.borrowedDirectory == lastDirectory_.directory.descriptor.get();
}

}  // namespace zorvik::host
