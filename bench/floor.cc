// The fair floor: what any download counter must do for an Opus log, done as
// cheaply as a hand-written program can, and nothing more. It is the
// denominator of zorvik's benchmark ratio.
//
// - The log is streamed through one 64 KiB block (memory stays flat in the
//   log's length); lines are split with memchr and "OPUS DL" is looked for in
//   the first 80 columns of each line, the path ten columns after the 'O'.
// - The drive is mapped through ZORVIK_DRIVE_<letter>. Each directory on the
//   way is listed once a run (opendir/readdir) and its names kept in a hash
//   table by their case-folded form; every lookup after that, the existence
//   checks of the file and of its FILES.BBS included, is a table lookup with
//   no system call. The program's own rename leaves the names as they were.
// - For each entry whose file and list exist: open the list read-write, take
//   an exclusive flock on it (held until the new list is in place), fstat it,
//   read it whole in one read into a buffer kept across entries, create a
//   temporary file beside it (O_EXCL), write the bytes back in one write,
//   give it the list's mode (fchmod), fsync it, fstat the list again and
//   compare (the change check), rename the temporary over the list, close
//   both, and write one console line. That is 12 system calls an entry plus
//   the console line. The bytes written are the bytes read: the counter edit
//   changes a few bytes in memory and costs nothing measurable beside this.
//
// usage: floor LOG

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

std::string folded(std::string_view name) {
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

// The list's bytes start half a page past a page boundary, as zorvik's
// do: on processors with fast string moves (AMD's among them) the system's
// copy of a file's pages into a buffer runs several times slower when the
// buffer starts a few bytes past a page boundary, where a large block from
// new[] does.
struct Buffer {
  static constexpr std::size_t kPage = 4096;
  struct Free {
    void operator()(char* block) const { ::operator delete(block, std::align_val_t{kPage}); }
  };
  std::unique_ptr<char, Free> block;
  char* bytes = nullptr;
  std::size_t capacity = 0;
  void reserve(std::size_t size) {
    if (size <= capacity) return;
    capacity = size + size / 4;
    block.reset(static_cast<char*>(::operator new(kPage / 2 + capacity, std::align_val_t{kPage})));
    bytes = block.get() + kPage / 2;
  }
};

bool writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads the list whole and puts the same bytes back through a temporary file,
// under the list's lock.
bool rewrite(const std::string& list, Buffer& buffer) {
  int fd = open(list.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = flock(fd, LOCK_EX) == 0;
  struct stat before {};
  ok = ok && fstat(fd, &before) == 0;
  const auto size = static_cast<std::size_t>(before.st_size);
  buffer.reserve(size + 1);
  std::size_t got = 0;
  while (ok) {  // one read for a regular file: it gives all it has
    ssize_t n = read(fd, buffer.bytes + got, buffer.capacity - got);
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == size) break;
  }
  const std::string temp = list + ".floor.tmp";
  int out = ok ? open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
  ok = out >= 0 && writeAll(out, buffer.bytes, got);
  ok = ok && fchmod(out, before.st_mode & 07777) == 0;
  ok = ok && fsync(out) == 0;
  struct stat after {};
  ok = ok && fstat(fd, &after) == 0 && sameFile(before, after);
  ok = ok && rename(temp.c_str(), list.c_str()) == 0;
  if (out >= 0) close(out);
  if (!ok && out >= 0) unlink(temp.c_str());
  close(fd);
  return ok;
}

// The list beside the file named by the DOS path, if the drive, the file and
// the list exist.
std::optional<std::string> listOf(std::string_view dosPath, Listings& listings) {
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
  return listings.find(dir, "FILES.BBS");
}

struct Counts {
  long entries = 0;
  long rewritten = 0;
};

void handleLine(std::string_view line, Listings& listings, Buffer& buffer, Counts& counts) {
  line = line.substr(0, std::min<std::size_t>(line.size(), 80));
  line = line.substr(0, std::min(line.find('\r'), line.size()));
  std::size_t at = line.find("OPUS DL");
  if (at == std::string_view::npos || at + 10 >= line.size()) return;
  std::string_view path = line.substr(at + 10);
  path = path.substr(0, std::min(path.find(' '), path.size()));
  ++counts.entries;
  std::optional<std::string> list = listOf(path, listings);
  if (list && rewrite(*list, buffer)) {
    ++counts.rewritten;
    std::string report = std::string(path) + " was found in " + *list + "\r\n";
    writeAll(STDOUT_FILENO, report.data(), report.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor LOG\n");
    return 2;
  }
  int log = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (log < 0) {
    std::perror(argv[1]);
    return 1;
  }
  constexpr std::size_t kBlock = 64 * 1024;
  auto block = std::make_unique<char[]>(kBlock);
  std::string carried;  // a line that runs over the end of a block
  Listings listings;
  Buffer buffer;
  Counts counts;
  for (;;) {
    ssize_t n = read(log, block.get(), kBlock);
    if (n < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (n == 0) break;
    const char* next = block.get();
    const char* const end = next + n;
    while (const char* lineFeed =
               static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)))) {
      std::string_view line(next, static_cast<std::size_t>(lineFeed - next));
      if (!carried.empty()) {
        carried.append(line);
        handleLine(carried, listings, buffer, counts);
        carried.clear();
      } else {
        handleLine(line, listings, buffer, counts);
      }
      next = lineFeed + 1;
    }
    carried.append(next, static_cast<std::size_t>(end - next));
  }
  if (!carried.empty()) handleLine(carried, listings, buffer, counts);
  close(log);
  std::fprintf(stderr, "floor: %ld download entries, %ld lists rewritten\n", counts.entries,
               counts.rewritten);
  return 0;
}
