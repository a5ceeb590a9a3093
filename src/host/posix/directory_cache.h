#ifndef ZORVIK_HOST_DIRECTORY_CACHE_H
#define ZORVIK_HOST_DIRECTORY_CACHE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/name_hash.h"

namespace zorvik::host {

// What a caller that holds a directory open knows of it: its status as it
// has just looked at it (else it is looked at by its path), and whether a
// name is in it, asked of an answer from a doubtful listing (else the name is
// looked up by its path).
struct HeldDirectory {
  const struct stat* status = nullptr;
  std::function<bool(const std::string&)> has;
};

// What a run has listed of host directories, for lookups that ignore the
// case of A to Z. A listing is used again while the directory's stamp (its
// device, inode and change time) stays the same, so a directory of many files
// is read once, not once for every download entry; a change by anyone else
// makes it read anew. The program's own changes are noted so that they do
// not throw the listing away: the directory's next stamp is taken as the
// listing's at the next lookup in it. File times are coarse, so a listing
// read within moments of the directory's last change may miss a change in
// the same tick: answers from such a listing are checked, and a doubtful one
// reads anew; so is a listing after the program's own change, which may
// hide another's.
class DirectoryCache {
 public:
  // A listing also keeps whole each name that contains `marker` (a
  // program's own temporary files, for `markedNames`); none when empty.
  explicit DirectoryCache(std::string marker = {}) : marker_(std::move(marker)) {}

  // The entry of `directory` whose name equals `name` ignoring the case of
  // A to Z, the smallest in byte order when several do. When the directory
  // exists but cannot be listed, `error` (if given) gets the system's errno.
  // A caller that holds the directory open saves system calls through
  // `held`.
  std::optional<std::string> find(const std::string& directory, std::string_view name,
                                  int* error = nullptr, const HeldDirectory& held = {});

  // This program added `addedName` to the directory (empty when it only
  // replaced or removed an entry): keeps the listing right. The listing is
  // then doubtful, so it gives no marked names until it is read again.
  void noteOwnChange(const std::string& directory, std::string_view addedName = {});

  // The names in `directory` that contain the marker, from the run's
  // listing of it while that is current (`status`: the directory's, looked
  // at just now). Null when there is none: not listed yet, changed since
  // (even by this program: the change may hide another's), or doubtful.
  const std::vector<std::string>* markedNames(const std::string& directory,
                                              const struct stat& status) const;

  // What the run's listing of `directory` says of `name` (ignoring the case
  // of A to Z), where that listing is current for `status` (the directory's,
  // looked at just now) and not doubtful: the entry `find` would give, or
  // none, and whether that entry may be a link (or the file system gave no
  // types). Nothing without such a listing: the caller looks for itself.
  struct Known {
    std::optional<std::string> entry;
    bool mayBeALink = true;
  };
  std::optional<Known> known(const std::string& directory, std::string_view name,
                             const struct stat& status) const;

  // How many times a directory was read; for tests and benchmarks.
  int listingsRead() const { return listingsRead_; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    bool operator==(const Stamp& other) const;
  };
  // A directory may hold many thousands of names, so most are kept as no
  // more than a hash: a name that is its folded form (A to Z as capitals) or
  // that form in small letters is a hash of the folded form with one bit for
  // which and one for whether it may be a link. Names in mixed case, and
  // folded names that several entries share, are kept whole, the smallest of
  // each.
  struct Entry {
    std::string name;
    bool mayBeALink = true;
  };
  struct Listing {
    Stamp stamp;
    bool racy = false;  // read so soon after a change that it may miss one
    // Changed by this program since `stamp`: the directory's next stamp is
    // taken as the listing's, while its device and inode are the same.
    bool stampAwaited = false;
    std::vector<std::uint64_t> plainNames;  // sorted
    std::unordered_map<std::string, Entry> otherNames;  // by folded name
    std::vector<std::string> markedNames;  // those that contain the marker, as read
  };

  static std::optional<Stamp> stampOf(const std::string& directory);
  static std::optional<Stamp> stampOf(const struct stat& status);
  static void add(Listing& listing, std::string_view name, bool mayBeALink);
  static std::optional<Entry> lookUp(const Listing& listing, const std::string& folded);
  static bool isRacy(const Stamp& stamp);
  Listing* read(const std::string& directory, const Stamp& stamp, int* error);
  bool marked(std::string_view name) const {
    return !marker_.empty() && name.find(marker_) != std::string_view::npos;
  }

  std::string marker_;
  std::unordered_map<std::string, Listing, NameHash> listings_;
  int listingsRead_ = 0;
};

}  // namespace zorvik::host

#endif
