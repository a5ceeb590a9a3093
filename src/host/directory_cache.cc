/*
 * Answers which real name in a directory matches a given name when case is ignored, from listings
 * kept in memory. find stamps the directory with its device, inode and modification time, and
 * reads it when no kept listing has that stamp or when a kept one proves stale. A listing read
 * soon after the directory changed is marked racy, as a later change might leave the same stamp;
 * its answers are checked on later calls. After a change made by the program itself, noteOwnChange
 * updates the kept listing instead.
 */
#include "host/directory_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace zorvik::host {
namespace {

std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

// An empty directory means the current one. The pointer is good only while the argument string
// lives unchanged.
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
  if (::stat(pathOf(directory), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return Stamp{status.st_dev, status.st_ino, status.st_mtim};
}

void DirectoryCache::add(Listing& listing, std::string_view name) {
  // Of names that differ only in case, the smallest in byte order wins, whatever order readdir
  // gives: README beats Readme.
  auto [entry, added] = listing.byFoldedName.try_emplace(folded(name), name);
  if (!added && name < entry->second) entry->second = name;
}

bool DirectoryCache::isRacy(const Stamp& stamp) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A directory changed at second 100 counts as racy through second 102, which allows for coarse
  // time stamps.
  return now.tv_sec <= stamp.changed.tv_sec + 2;
}

DirectoryCache::Listing* DirectoryCache::read(const std::string& directory, const Stamp& stamp,
                                              int* error) {
  DIR* entries = ::opendir(pathOf(directory));
  if (entries == nullptr) {
    if (error != nullptr) *error = errno;
    return nullptr;
  }
  // The stamp was taken before the names are read, so a change during the reading shows as a
  // different stamp at the next find; racy covers a clock too coarse to tell.
  Listing listing{stamp, isRacy(stamp), {}};
  while (dirent* entry = ::readdir(entries)) add(listing, entry->d_name);
  ::closedir(entries);
  ++listingsRead_;
  return &listings_.insert_or_assign(directory, std::move(listing)).first->second;
}

std::optional<std::string> DirectoryCache::find(const std::string& directory,
                                                std::string_view name, int* error) {
  std::optional<Stamp> stamp = stampOf(directory);
  // error stays untouched here; only a failed opendir sets it.
  if (!stamp) return std::nullopt;
  auto cached = listings_.find(directory);
  bool fresh = cached == listings_.end() || !(cached->second.stamp == *stamp);
  Listing* listing = fresh ? read(directory, *stamp, error) : &cached->second;
  const std::string key = folded(name);
  for (;;) {
    if (listing == nullptr) return std::nullopt;
    auto found = listing->byFoldedName.find(key);
    std::optional<std::string> answer;
    if (found != listing->byFoldedName.end()) answer = found->second;
    // A listing read in this call is final. An older racy one is believed only for a name that
    // lstat still finds; a miss or a vanished file leads to one new reading, and fresh then ends
    // the loop.
    if (!listing->racy || fresh) return answer;
    if (answer) {
      struct stat status;
      std::string path = directory.empty() ? *answer : directory + "/" + *answer;
      if (::lstat(path.c_str(), &status) == 0) return answer;
    }
    fresh = true;
    listing = read(directory, *stamp, error);
  }
}

void DirectoryCache::noteOwnChange(const std::string& directory, std::string_view addedName) {
  auto cached = listings_.find(directory);
  if (cached == listings_.end()) return;
  std::optional<Stamp> stamp = stampOf(directory);
  if (!stamp) {
    listings_.erase(cached);
    return;
  }
  // With the new stamp the next find does not take the program's own change for a foreign one and
  // read everything again.
  cached->second.stamp = *stamp;
  if (!addedName.empty()) add(cached->second, addedName);
}

}  // namespace zorvik::host
