#include "host/posix/directory_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace zorvik::host {
namespace {

std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

std::string inSmallLetters(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return result;
}

// The hash of a folded name, its two low bits cleared for the bits that say
// whether the entry stands in small letters and whether it may be a link.
constexpr std::uint64_t kSmallLetters = 1;
constexpr std::uint64_t kMayBeALink = 2;
constexpr std::uint64_t kHashBits = ~(kSmallLetters | kMayBeALink);

std::uint64_t plainKey(std::string_view foldedName) {
  return static_cast<std::uint64_t>(std::hash<std::string_view>{}(foldedName)) & kHashBits;
}

const char* pathOf(const std::string& directory) {
  return directory.empty() ? "." : directory.c_str();
}

}  // namespace

bool DirectoryCache::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
         changed.tv_nsec == other.changed.tv_nsec;
}

std::optional<DirectoryCache::Stamp> DirectoryCache::stampOf(const std::string& directory) {
  struct stat status;
  if (::stat(pathOf(directory), &status) != 0) return std::nullopt;
  return stampOf(status);
}

std::optional<DirectoryCache::Stamp> DirectoryCache::stampOf(const struct stat& status) {
  if (!S_ISDIR(status.st_mode)) return std::nullopt;
  return Stamp{status.st_dev, status.st_ino, status.st_mtim};
}

void DirectoryCache::add(Listing& listing, std::string_view name, bool mayBeALink) {
  std::string key = folded(name);
  auto other = listing.otherNames.find(key);
  if (other != listing.otherNames.end()) {
    if (name < other->second.name) other->second = {std::string(name), mayBeALink};
    return;
  }
  const std::uint64_t hash = plainKey(key);
  auto plain = std::lower_bound(listing.plainNames.begin(), listing.plainNames.end(), hash);
  if (plain != listing.plainNames.end() && (*plain & kHashBits) == hash) {
    // A second entry for the folded name: both are kept whole from now on.
    Entry first{(*plain & kSmallLetters) ? inSmallLetters(key) : key, (*plain & kMayBeALink) != 0};
    listing.plainNames.erase(plain);
    Entry second{std::string(name), mayBeALink};
    listing.otherNames.emplace(std::move(key),
                               second.name < first.name ? std::move(second) : std::move(first));
    return;
  }
  if (name == key || name == inSmallLetters(key)) {
    listing.plainNames.insert(
        plain, hash | (name == key ? 0 : kSmallLetters) | (mayBeALink ? kMayBeALink : 0));
  } else {
    listing.otherNames.emplace(std::move(key), Entry{std::string(name), mayBeALink});
  }
}

std::optional<DirectoryCache::Entry> DirectoryCache::lookUp(const Listing& listing,
                                                            const std::string& foldedName) {
  auto other = listing.otherNames.find(foldedName);
  if (other != listing.otherNames.end()) return other->second;
  const std::uint64_t hash = plainKey(foldedName);
  auto plain = std::lower_bound(listing.plainNames.begin(), listing.plainNames.end(), hash);
  if (plain == listing.plainNames.end() || (*plain & kHashBits) != hash) return std::nullopt;
  return Entry{(*plain & kSmallLetters) ? inSmallLetters(foldedName) : foldedName,
               (*plain & kMayBeALink) != 0};
}

bool DirectoryCache::isRacy(const Stamp& stamp) {
  // Only a listing read within the tick of the directory's last change may
  // miss a change in the same tick. A stamp far in the future (a skewed
  // clock, a FAT or SMB mount) is not doubtful: any change now gives the
  // directory another stamp.
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec <= stamp.changed.tv_sec + 2 && now.tv_sec + 2 >= stamp.changed.tv_sec;
}

DirectoryCache::Listing* DirectoryCache::read(const std::string& directory, const Stamp& stamp,
                                              int* error) {
  DIR* entries = ::opendir(pathOf(directory));
  if (entries == nullptr) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  // Added in the order of their hashes, so that each goes in at the end.
  // The names wait in one block of text, each after the one before, so that
  // a directory of many files costs little memory while it is read.
  struct Waiting {
    std::uint64_t hash;
    std::uint32_t start;
    std::uint32_t length;
    bool mayBeALink;
  };
  std::string text;
  std::vector<Waiting> names;
  std::vector<std::string> markedNames;
  while (dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (marked(name)) markedNames.emplace_back(name);
    // A file system that gives no types gives DT_UNKNOWN: maybe a link.
    const bool mayBeALink = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    names.push_back({plainKey(folded(name)), static_cast<std::uint32_t>(text.size()),
                     static_cast<std::uint32_t>(name.size()), mayBeALink});
    text += name;
  }
  ::closedir(entries);
  std::sort(names.begin(), names.end(), [&text](const Waiting& a, const Waiting& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    return std::string_view(text).substr(a.start, a.length) <
           std::string_view(text).substr(b.start, b.length);
  });
  Listing listing{stamp, isRacy(stamp), false, {}, {}, std::move(markedNames)};
  listing.plainNames.reserve(names.size());
  for (const Waiting& name : names) {
    add(listing, std::string_view(text).substr(name.start, name.length), name.mayBeALink);
  }
  listing.plainNames.shrink_to_fit();
  ++listingsRead_;
  return &listings_.insert_or_assign(directory, std::move(listing)).first->second;
}

std::optional<std::string> DirectoryCache::find(const std::string& directory, std::string_view name,
                                                int* error, const HeldDirectory& held) {
  std::optional<Stamp> stamp = held.status ? stampOf(*held.status) : stampOf(directory);
  if (!stamp) return std::nullopt;
  auto cached = listings_.find(directory);
  if (cached != listings_.end() && cached->second.stampAwaited &&
      cached->second.stamp.device == stamp->device && cached->second.stamp.inode == stamp->inode) {
    cached->second.stamp = *stamp;
    cached->second.stampAwaited = false;
  }
  bool fresh = cached == listings_.end() || !(cached->second.stamp == *stamp);
  Listing* listing = fresh ? read(directory, *stamp, error) : &cached->second;
  const std::string key = folded(name);
  for (;;) {
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> answer;
    if (std::optional<Entry> entry = lookUp(*listing, key)) answer = std::move(entry->name);
    if (!listing->racy || fresh) return answer;
    if (answer) {
      if (held.has) {
        if (held.has(*answer)) return answer;
      } else {
        struct stat status;
        std::string path = directory.empty() ? *answer : directory + "/" + *answer;
        if (::lstat(path.c_str(), &status) == 0) return answer;
      }
    }
    fresh = true;
    listing = read(directory, *stamp, error);
  }
}

void DirectoryCache::noteOwnChange(const std::string& directory, std::string_view addedName) {
  auto cached = listings_.find(directory);
  if (cached == listings_.end()) return;
  // The next stamp may also hold another process's change: the listing is
  // kept, but doubtful, so that an answer is checked and a miss reads the
  // directory anew rather than hiding that change.
  cached->second.stampAwaited = true;
  cached->second.racy = true;
  if (!addedName.empty()) add(cached->second, addedName, true);
}

std::optional<DirectoryCache::Known> DirectoryCache::known(const std::string& directory,
                                                           std::string_view name,
                                                           const struct stat& status) const {
  std::optional<Stamp> stamp = stampOf(status);
  auto cached = listings_.find(directory);
  if (!stamp || cached == listings_.end() || cached->second.stampAwaited || cached->second.racy ||
      !(cached->second.stamp == *stamp)) {
    return std::nullopt;
  }
  Known known;
  if (std::optional<Entry> entry = lookUp(cached->second, folded(name))) {
    known.entry = std::move(entry->name);
    known.mayBeALink = entry->mayBeALink;
  }
  return known;
}

const std::vector<std::string>* DirectoryCache::markedNames(const std::string& directory,
                                                            const struct stat& status) const {
  std::optional<Stamp> stamp = stampOf(status);
  auto cached = listings_.find(directory);
  if (!stamp || cached == listings_.end() || cached->second.stampAwaited || cached->second.racy ||
      !(cached->second.stamp == *stamp)) {
    return nullptr;
  }
  return &cached->second.markedNames;
}

}  // namespace zorvik::host
