// What both floors share: names folded as DOS folds them, directories
// listed once a run, a download entry's path and its list, the log read
// line by line, and whole writes of a buffer or of pieces.
#ifndef ZORVIK_BENCH_FLOOR_COMMON_H
#define ZORVIK_BENCH_FLOOR_COMMON_H

#include <dirent.h>
#include <sys/uio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// The DOS path of a log line's download entry, as the floors take it: the
// line's first 80 columns up to a CR, the path ten columns after "OPUS DL"
// up to a blank; nothing for any other line.
inline std::optional<std::string_view> downloadPathOf(std::string_view line) {
  line = line.substr(0, std::min<std::size_t>(line.size(), 80));
  line = line.substr(0, std::min(line.find('\r'), line.size()));
  std::size_t at = line.find("OPUS DL");
  if (at == std::string_view::npos || at + 10 >= line.size()) return std::nullopt;
  std::string_view path = line.substr(at + 10);
  return path.substr(0, std::min(path.find(' '), path.size()));
}

// The list beside the file named by the DOS path, and its directory, if the
// drive, the file and the list exist.
inline std::optional<std::pair<std::string, std::string>> listOf(std::string_view dosPath,
                                                                 Listings& listings) {
  if (dosPath.size() < 4 || dosPath[1] != ':' || dosPath[2] != '\\') return std::nullopt;
  char variable[] = "ZORVIK_DRIVE_?";
  variable[sizeof variable - 2] = static_cast<char>(dosPath[0] & ~0x20);
  const char* root = std::getenv(variable);
  if (root == nullptr) return std::nullopt;
  std::string dir = root;
  dosPath.remove_prefix(3);
  for (std::size_t slash; (slash = dosPath.find('\\')) != std::string_view::npos;) {
    std::optional<std::string> found = listings.find(dir, dosPath.substr(0, slash));
    if (!found) return std::nullopt;
    dir = std::move(*found);
    dosPath.remove_prefix(slash + 1);
  }
  if (!listings.find(dir, dosPath)) return std::nullopt;
  std::optional<std::string> list = listings.find(dir, "FILES.BBS");
  if (!list) return std::nullopt;
  return std::make_pair(std::move(*list), std::move(dir));
}

// Hands every line of the log at `path` (without its LF) to `onLine`, read
// in blocks of 64 KiB. False, with the reason on standard error, when the
// log cannot be read.
template <typename OnLine>
bool forEachLogLine(const char* path, OnLine&& onLine) {
  int log = open(path, O_RDONLY | O_CLOEXEC);
  if (log < 0) {
    std::perror(path);
    return false;
  }
  constexpr std::size_t kBlock = 64 * 1024;
  auto block = std::make_unique<char[]>(kBlock);
  std::string carried;  // a line that runs over the end of a block
  for (;;) {
    ssize_t n = read(log, block.get(), kBlock);
    if (n < 0) {
      std::perror(path);
      close(log);
      return false;
    }
    if (n == 0) break;
    const char* next = block.get();
    const char* const end = next + n;
    while (const char* lineFeed = static_cast<const char*>(
               std::memchr(next, '\n', static_cast<std::size_t>(end - next)))) {
      std::string_view line(next, static_cast<std::size_t>(lineFeed - next));
      if (!carried.empty()) {
        carried.append(line);
        onLine(std::string_view(carried));
        carried.clear();
      } else {
        onLine(line);
      }
      next = lineFeed + 1;
    }
    carried.append(next, static_cast<std::size_t>(end - next));
  }
  if (!carried.empty()) onLine(std::string_view(carried));
  close(log);
  return true;
}

// Appends the line (without its CR LF) with its counter raised, as the
// floors raise it (the counter after the name and its blanks; "<1> " put
// there when there is none; one at 999 left), and CR LF.
inline void appendRaised(std::string& out, std::string_view line, std::size_t nameLength) {
  std::size_t at = nameLength;
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t close =
      at < line.size() && line[at] == '<' ? line.find('>', at) : std::string_view::npos;
  if (close != std::string_view::npos) {
    long count = std::strtol(std::string(line.substr(at + 1, close - at - 1)).c_str(), nullptr, 10);
    if (count >= 999) {
      out.append(line);  // the counter stops at 999
    } else {
      out.append(line.substr(0, at + 1));
      out += std::to_string(count + 1);
      out.append(line.substr(close));
    }
  } else {
    out.append(line.substr(0, at));
    out += "<1> ";
    out.append(line.substr(at));
  }
  out += "\r\n";
}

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
