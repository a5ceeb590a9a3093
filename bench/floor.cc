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
//   give it the list's mode (fchmod), fsync it, stat the list by its name
//   and compare (the change check), rename the temporary over the list,
//   fstat the replaced list through its descriptor (the change check's
//   other half: what a writer that had it open added), close both, and
//   write one console line. That is 13 system calls an entry plus the
//   console line.
// - The new list: every download counter must find the file's entry lines
//   in the list (every line whose name is the file's, in any case) and write
//   the list with its lines ended by CR LF, without blanks at their ends and
//   at least 2 columns wide. The floor goes from line feed to line feed with
//   memchr, the plainest way a hand-written program does it; at each line it
//   checks that form and whether the line starts with the name. It raises
//   the counter of each entry line ("<n>" after the name, or "<1> " put
//   there), and writes the unchanged bytes around the edited lines straight
//   from the buffer (one writev); a list not in that form is rebuilt line by
//   line first. The counter rules are simplified (no column limits, no cap):
//   they cost nothing measurable beside the pass over the list.
// - With --no-search, the list's bytes are written back as they were read:
//   no pass over the list at all. That is the floor of the system calls and
//   copies alone.
//
// usage: floor [--no-search] LOG

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "floor_common.h"

namespace {

using floor_common::appendRaised;
using floor_common::downloadPathOf;
using floor_common::folded;
using floor_common::forEachLogLine;
using floor_common::listOf;
using floor_common::Listings;
using floor_common::writeAll;
using floor_common::writePieces;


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


// The new list's bytes as pieces: the unchanged bytes viewed in the buffer
// they were read into, the edited lines in `room`.
class NewList {
 public:
  // Finds the entry lines of `name` (in capitals) in the list's bytes and
  // raises their counters; false when the list has none.
  bool make(std::string_view bytes, std::string_view name) {
    room_.clear();
    edits_.clear();
    pieces_.clear();
    if (!edit(bytes, name)) {
      // Not in the written form: rebuilt line by line, then edited.
      rebuilt_.clear();
      rebuild(bytes);
      room_.clear();
      edits_.clear();
      if (!edit(rebuilt_, name)) return false;
      bytes = rebuilt_;
    }
    if (edits_.empty()) return false;
    const char* copied = bytes.data();
    for (const Edit& e : edits_) {
      add(copied, static_cast<std::size_t>(bytes.data() + e.start - copied));
      add(room_.data() + e.roomStart, e.roomSize);
      copied = bytes.data() + e.end;
    }
    add(copied, static_cast<std::size_t>(bytes.data() + bytes.size() - copied));
    return true;
  }
  std::vector<iovec>& pieces() { return pieces_; }

 private:
  struct Edit {
    std::size_t start, end;  // the old line with its CR LF
    std::size_t roomStart, roomSize;
  };

  void add(const char* bytes, std::size_t size) {
    if (size > 0) pieces_.push_back({const_cast<char*>(bytes), size});
  }

  static bool isEntry(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = line[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != name[i]) return false;
    }
    return line.size() == name.size() || static_cast<unsigned char>(line[name.size()]) <= ' ';
  }

  // One pass from line feed to line feed: false when a line is not in the
  // written form. Each entry line's edited copy goes into room_.
  bool edit(std::string_view bytes, std::string_view name) {
    const char first = static_cast<char>(name[0] | 0x20);
    const char* const data = bytes.data();
    const char* const end = data + bytes.size();
    for (const char* line = data; line < end;) {
      const auto* lineFeed =
          static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
      if (lineFeed == nullptr) return false;
      const auto length = static_cast<std::size_t>(lineFeed - line);  // with its CR
      if (length < 3 || lineFeed[-1] != '\r' || (lineFeed[-2] == ' ' && length != 3)) return false;
      if ((*line | 0x20) == first && isEntry(std::string_view(line, length - 1), name)) {
        raise(std::string_view(line, length - 1), name.size());
        edits_.back().start = static_cast<std::size_t>(line - data);
        edits_.back().end = static_cast<std::size_t>(lineFeed + 1 - data);
      }
      line = lineFeed + 1;
    }
    return true;
  }

  // The line with its counter raised, and CR LF, into room_.
  void raise(std::string_view line, std::size_t nameLength) {
    const std::size_t roomStart = room_.size();
    appendRaised(room_, line, nameLength);
    edits_.push_back({0, 0, roomStart, room_.size() - roomStart});
  }

  // Every line without its end blanks, at least 2 columns, ended by CR LF.
  void rebuild(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t lineFeed = bytes.find('\n');
      std::string_view line = bytes.substr(0, lineFeed);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      rebuilt_.append(line);
      if (line.size() < 2) rebuilt_.append(2 - line.size(), ' ');
      rebuilt_ += "\r\n";
      if (lineFeed == std::string_view::npos) break;
      bytes.remove_prefix(lineFeed + 1);
    }
  }

  std::string room_;
  std::string rebuilt_;
  std::vector<Edit> edits_;
  std::vector<iovec> pieces_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads the list whole and puts the new list (with `search` false, the same
// bytes) in its place through a temporary file, under the list's lock. False
// when the list has no entry of the file or a step failed.
bool rewrite(const std::string& list, std::string_view name, bool search, Buffer& buffer,
             NewList& newList) {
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
  if (search && ok && !newList.make(std::string_view(buffer.bytes, got), name)) {
    close(fd);  // no entry of the file: the list stays as it is
    return false;
  }
  const std::string temp = list + ".floor.tmp";
  int out = ok ? open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
  ok = out >= 0 && (search ? writePieces(out, newList.pieces()) : writeAll(out, buffer.bytes, got));
  ok = ok && fchmod(out, before.st_mode & 07777) == 0;
  ok = ok && fsync(out) == 0;
  // The change check: the list's name must still designate the file read,
  // unchanged (through the descriptor, device and inode would always match).
  struct stat now {};
  ok = ok && stat(list.c_str(), &now) == 0 && sameFile(before, now);
  const bool placed = ok && rename(temp.c_str(), list.c_str()) == 0;
  // And after the rename: a writer that had the list open may have added to
  // the replaced file in the meantime, which is looked at through the
  // descriptor (a counter would take the added bytes in; here nobody
  // writes, so it does not happen).
  ok = placed && fstat(fd, &now) == 0 && now.st_size == before.st_size;
  if (out >= 0) close(out);
  if (!placed && out >= 0) unlink(temp.c_str());
  close(fd);
  return ok;
}

struct Counts {
  long entries = 0;
  long rewritten = 0;
};

struct Run {
  bool search = true;
  Listings listings;
  Buffer buffer;
  NewList newList;
  Counts counts;
};

void handleLine(std::string_view line, Run& run) {
  const std::optional<std::string_view> entry = downloadPathOf(line);
  if (!entry) return;
  const std::string_view path = *entry;
  ++run.counts.entries;
  const auto list = listOf(path, run.listings);
  const std::string name = folded(path.substr(path.rfind('\\') + 1));
  if (list && !name.empty() && rewrite(list->first, name, run.search, run.buffer, run.newList)) {
    ++run.counts.rewritten;
    std::string report = std::string(path) + " was found in " + list->first + "\r\n";
    writeAll(STDOUT_FILENO, report.data(), report.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  if (argc == 3 && std::strcmp(argv[1], "--no-search") == 0) {
    run.search = false;
    --argc;
    ++argv;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor [--no-search] LOG\n");
    return 2;
  }
  if (!forEachLogLine(argv[1], [&run](std::string_view line) { handleLine(line, run); })) {
    return 1;
  }
  std::fprintf(stderr, "floor: %ld download entries, %ld lists rewritten\n", run.counts.entries,
               run.counts.rewritten);
  return 0;
}
