#include "host/posix/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zorvik::host {
namespace {

constexpr int kLookUp = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kDirectory = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::string joinPath(const std::string& directory, std::string_view component) {
  if (directory.empty()) return std::string(component);
  std::string joined = directory;
  if (joined.back() != '/') joined += '/';
  joined += component;
  return joined;
}

// The host path of a directory's parent, resolved by the system when used.
std::string parentPath(const std::string& path) {
  if (path.empty()) return "..";
  return joinPath(path, "..");
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int WalkCalls::openAt(int directory, const char* name, int flags) {
  return ::openat(directory, name, flags);
}

int WalkCalls::openBeneath(int directory, const char* path, int flags) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, directory, path, &how, sizeof how));
#else
  (void)directory;
  (void)path;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

ssize_t WalkCalls::readLinkAt(int descriptor, char* into, std::size_t size) {
  return ::readlinkat(descriptor, "", into, size);
}

int WalkCalls::statOf(int descriptor, struct stat* status) { return ::fstat(descriptor, status); }

int WalkCalls::statAt(int directory, const char* name, struct stat* status) {
  return ::fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW);
}

WalkCalls& WalkCalls::system() {
  static WalkCalls calls;  // holds no state
  return calls;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string Place::path() const {
  std::string path = joinPath(directoryPath, name);
  for (const std::string& component : unresolved) path = joinPath(path, component);
  return path;
}

bool Confinement::admits(const struct stat& directory) const {
  return std::any_of(roots.begin(), roots.end(), [&](const auto& root) {
    return root.first == directory.st_dev && root.second == directory.st_ino;
  });
}

// Tries the kernel's own check: every directory of the name opened in one
// call that refuses to leave the start (or, unconfined, goes anywhere).
bool Walk::openDirectoriesAtOnce(const WalkStart& start, std::span<const std::string> directories,
                                 const Confinement& confinement, std::vector<Level>& levels) {
  if (directories.empty()) return false;
  std::string path;
  for (const std::string& component : directories) {
    if (component == "..") return false;  // a climb out of the current directory
    path = joinPath(path, component);
  }
  int descriptor = -1;
  if (!confinement.confined) {
    descriptor = calls_.openAt(start.descriptor, path.c_str(), kDirectory);
  } else if (!beneathMissing_) {
    descriptor = calls_.openBeneath(start.descriptor, path.c_str(), kDirectory);
    if (descriptor < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL))
      beneathMissing_ = true;
  }
  if (descriptor < 0) return false;  // the walk finds out why, or follows a link
  Level level{Descriptor(descriptor), {}, joinPath(start.path, path), false};
  if (calls_.statOf(descriptor, &level.status) != 0) return false;
  levels.push_back(std::move(level));
  return true;
}

// Goes to the parent of the walk's directory.
int Walk::climb(std::vector<Level>& levels) {
  Level& top = levels.back();
  if (levels.size() > 1 && top.childOfPrevious) {
    levels.pop_back();
    return 0;
  }
  Level parent{Descriptor(calls_.openAt(top.get(), "..", kDirectory)), {},
               parentPath(top.path), false};
  if (!parent.descriptor.valid()) return errno;
  if (calls_.statOf(parent.descriptor.get(), &parent.status) != 0) return errno;
  if (sameFile(parent.status, top.status)) return 0;  // the root of the file system
  if (levels.size() > 1 && sameFile(parent.status, levels[levels.size() - 2].status)) {
    levels.pop_back();
    return 0;
  }
  top = std::move(parent);
  return 0;
}

// Whether the walk's directory lies below a root of the confinement: every
// level kept is an ancestor of it, and more are looked up above the lowest
// when none is a root.
int Walk::admitted(std::vector<Level>& levels, const Confinement& confinement, bool& inside) {
  inside = true;
  if (!confinement.confined) return 0;
  for (const Level& level : levels) {
    if (confinement.admits(level.status)) return 0;
  }
  for (;;) {
    Level& lowest = levels.front();
    Level parent{Descriptor(calls_.openAt(lowest.get(), "..", kDirectory)), {},
                 parentPath(lowest.path), false};
    if (!parent.descriptor.valid()) return errno;
    if (calls_.statOf(parent.descriptor.get(), &parent.status) != 0) return errno;
    if (sameFile(parent.status, lowest.status)) break;  // the root of the file system
    lowest.childOfPrevious = true;
    const bool admits = confinement.admits(parent.status);
    levels.insert(levels.begin(), std::move(parent));
    if (admits) return 0;
  }
  inside = false;
  return 0;
}

template <typename Attempt>
int Walk::tryFoldedToo(const Level& here, std::string& name, bool fromName, int& listingError,
                       Attempt attempt) {
  int error = attempt();
  if (error != ENOENT || !fromName) return error;
  // A directory this walk opened was looked at just now, and so was a start
  // whose status was taken for this lookup; any other start is looked at
  // again, through its descriptor.
  const bool current = here.descriptor.valid() || here.statusCurrent;
  struct stat now;
  if (!current && calls_.statOf(here.get(), &now) != 0) return error;
  // An answer from a doubtful listing is checked by the attempt itself,
  // whose result then stands.
  std::string tried;
  int triedError = 0;
  auto has = [&](const std::string& answer) {
    name = answer;
    tried = answer;
    triedError = attempt();
    return triedError != ENOENT;
  };
  const HeldDirectory held{current ? &here.status : &now, has};
  std::optional<std::string> folded = listings_.find(here.path, name, &listingError, held);
  if (listingError != 0 || !folded) return error;
  name = *folded;
  if (!tried.empty() && tried == name) return triedError;
  return attempt();
}

Place Walk::to(const WalkStart& start, std::span<const std::string> components,
               const Confinement& confinement, bool followLast) {
  Place place;
  auto fail = [&place](int error) -> Place {
    place.error = error;
    return std::move(place);
  };
  std::vector<Level> levels;
  levels.reserve(4);  // the start, the directory opened at once, and a few more
  if (start.status != nullptr) {
    // A start that the caller holds open and has looked at: borrowed as it is.
    levels.push_back(Level{Descriptor(), *start.status, start.path, false, start.descriptor,
                           start.statusCurrent});
  } else {
    Level first{Descriptor(calls_.openAt(start.descriptor, ".", kDirectory)), {}, start.path,
                false};
    if (!first.descriptor.valid()) return fail(errno);
    if (calls_.statOf(first.descriptor.get(), &first.status) != 0) return fail(errno);
    levels.push_back(std::move(first));
  }
  // What is left to walk, the next component last.
  std::vector<Item> work;
  std::size_t walked = 0;
  if (components.size() > 1 &&
      openDirectoriesAtOnce(start, components.first(components.size() - 1), confinement, levels)) {
    walked = components.size() - 1;
  }
  for (std::size_t i = components.size(); i > walked; --i) work.push_back({components[i - 1], true});

  auto arrive = [&](bool present, const struct stat& status, std::string name) -> Place {
    bool inside = false;
    if (int error = admitted(levels, confinement, inside)) return fail(error);
    if (!inside) return fail(EXDEV);
    Level& here = levels.back();
    if (here.descriptor.valid()) {
      place.directory = std::move(here.descriptor);
    } else {
      place.borrowedDirectory = here.borrowed;
    }
    place.directoryPath = std::move(here.path);
    place.name = std::move(name);
    place.present = present;
    place.status = status;
    return std::move(place);
  };

  int links = 0;
  char target[PATH_MAX];
  while (!work.empty()) {
    Item item = std::move(work.back());
    work.pop_back();
    const bool last = work.empty();
    if (item.text == "..") {
      if (int error = climb(levels)) return fail(error);
    } else if (!item.text.empty() && item.text != ".") {
      Level& here = levels.back();
      std::string name = item.text;
      if (last) {
        // The last name is only looked at, one call, unless it is a link to
        // follow. A name in capitals (as DOS names mostly are) is first
        // looked for in a listing current for its directory: it is not
        // looked at when it is not there, and looked at as the listing has
        // it when it is.
        std::optional<DirectoryCache::Known> known;
        if (item.fromName && (here.descriptor.valid() || here.statusCurrent) && inCapitals(name)) {
          known = listings_.known(here.path, name, here.status);
        }
        if (known && !known->entry) return arrive(false, {}, item.text);
        struct stat status;
        int listingError = 0;
        int error = 0;
        if (known) {
          name = std::move(*known->entry);
          error = calls_.statAt(here.get(), name.c_str(), &status) == 0 ? 0 : errno;
        } else {
          error = tryFoldedToo(here, name, item.fromName, listingError, [&] {
            return calls_.statAt(here.get(), name.c_str(), &status) == 0 ? 0 : errno;
          });
        }
        if (listingError != 0) return fail(listingError);
        if (error == ENOENT) return arrive(false, {}, item.text);
        if (error != 0) return fail(error);
        if (!S_ISLNK(status.st_mode) || !followLast) {
          return arrive(true, status, std::move(name));
        }
      }
      Descriptor found;
      int listingError = 0;
      int error = tryFoldedToo(here, name, item.fromName, listingError, [&] {
        found = Descriptor(calls_.openAt(here.get(), name.c_str(), kLookUp));
        return found.valid() ? 0 : errno;
      });
      if (listingError != 0) return fail(listingError);
      if (error == ENOENT && last) return arrive(false, {}, item.text);
      if (error != 0) {
        if (error == ENOENT) {
          place.directoryPath = here.path;
          place.name = item.text;
          for (auto rest = work.rbegin(); rest != work.rend(); ++rest) {
            place.unresolved.push_back(rest->text);
          }
        }
        return fail(error);
      }
      struct stat status;
      if (calls_.statOf(found.get(), &status) != 0) return fail(errno);
      if (S_ISLNK(status.st_mode) && (!last || followLast)) {
        if (++links > kMaxLinks) return fail(ELOOP);
        ssize_t length = calls_.readLinkAt(found.get(), target, sizeof target);
        if (length < 0) return fail(errno);
        if (length == 0) return fail(ENOENT);
        if (static_cast<std::size_t>(length) >= sizeof target) return fail(ENAMETOOLONG);
        std::string_view text(target, static_cast<std::size_t>(length));
        if (text.front() == '/') {
          Level top{Descriptor(calls_.openAt(AT_FDCWD, "/", kDirectory)), {}, "/", false};
          if (!top.descriptor.valid()) return fail(errno);
          if (calls_.statOf(top.get(), &top.status) != 0) return fail(errno);
          levels.clear();
          levels.push_back(std::move(top));
        }
        std::vector<Item> expansion;
        std::size_t begin = 0;
        while (begin <= text.size()) {
          std::size_t end = std::min(text.find('/', begin), text.size());
          expansion.push_back({std::string(text.substr(begin, end - begin)), false});
          begin = end + 1;
        }
        work.insert(work.end(), expansion.rbegin(), expansion.rend());
        continue;
      }
      if (last) return arrive(true, status, std::move(name));
      if (!S_ISDIR(status.st_mode)) return fail(ENOTDIR);
      levels.push_back(Level{std::move(found), status, joinPath(here.path, name), true});
    }
    if (last) break;
    // A component of the name is done, links and all: it must not have left.
    if (work.back().fromName) {
      bool inside = false;
      if (int error = admitted(levels, confinement, inside)) return fail(error);
      if (!inside) return fail(EXDEV);
    }
  }
  // The name designates a directory itself, as looked at when the walk came to it.
  const struct stat status = levels.back().status;
  return arrive(true, status, ".");
}

}  // namespace zorvik::host
