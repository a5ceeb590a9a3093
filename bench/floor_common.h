// What both floors share: names folded as DOS folds them, directories
// listed once a run, and whole writes of a buffer or of pieces.
#ifndef ZORVIK_BENCH_FLOOR_COMMON_H
#define ZORVIK_BENCH_FLOOR_COMMON_H

#include <dirent.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace floor_common {

inline std::string folded(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

// Each directory's names by folded form, listed once a run.
class Listings {
 public:
  // DIR/NAME as it stands on disk, if an entry of DIR has that name in any case.
  std::optional<std::string> find(const std::string& dir, std::string_view name) {
    auto listing = listings_.find(dir);
    if (listing == listings_.end()) listing = listings_.emplace(dir, list(dir)).first;
    auto entry = listing->second.find(folded(name));
    if (entry == listing->second.end()) return std::nullopt;
    return dir + '/' + entry->second;
  }

 private:
  static std::unordered_map<std::string, std::string> list(const std::string& dir) {
    std::unordered_map<std::string, std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) names.emplace(folded(e->d_name), e->d_name);
      closedir(d);
    }
    return names;
  }

  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> listings_;
};

inline bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes every piece, in as few writev calls as the system takes them.
inline bool writePieces(int fd, std::vector<iovec>& pieces) {
  iovec* next = pieces.data();
  int left = static_cast<int>(pieces.size());
  while (left > 0) {
    ssize_t n = writev(fd, next, std::min(left, IOV_MAX));
    if (n <= 0) return false;
    auto written = static_cast<std::size_t>(n);
    while (left > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
  return true;
}

}  // namespace floor_common

#endif
