// The batch floor: the cheapest honest way to count a whole log into its
// lists with one commit per list. It is the denominator of the ratio that
// bench/run.sh prints for the batch sizes (batch, nightly), where a run is
// to apply its entries in memory and write each touched list once.
//
// - The log is streamed through one 64 KiB block, lines split and download
//   entries found exactly as in bench/floor.cc (the first 80 columns, up to
//   a CR; the path ten columns after the 'O', up to the next blank).
// - Names are looked up as in bench/floor.cc: each directory on the way is
//   listed once a run and kept in a table by case-folded name; the
//   existence checks of the file and of its FILES.BBS are table lookups.
// - A list is read at its first entry (open, fstat, one read, close) and
//   then held in memory to the end of the run, split into its lines with an
//   index of its entry lines by their folded name. A list not in the written
//   form (CR LF lines, no blanks at their ends, at least 2 columns) is
//   rebuilt line by line first, as the fair floor does before its edit, so
//   the lines matched and the bytes written are the fair floor's.
// - Every entry is applied in log order to the list in memory: each line
//   whose name is the file's, in any case, gets its counter raised ("<n>"
//   after the name's blanks, stopping at 999, or "<1> " put there). These
//   are bench/floor.cc's rules, and they leave every list of a generated
//   board byte for byte as zorvik does (bench/run.sh checks it). The index
//   makes an entry one table lookup, not a pass over the list: that is
//   what holding the lists buys, and the floor takes it. (A line that is
//   its name alone, which no generated board has, keeps the blank of the
//   "<1> " put after it; the fair floor would trim it at its next pass.)
// - At the end each touched list is written once: a temporary file beside
//   it (O_EXCL, created with the list's mode), one writev of the unchanged
//   runs and the edited lines, fsync, close, rename over the list, and an
//   fsync of its directory. Nothing else: no lock, no change check, no
//   state file. A list in which no entry matched is not written.
// - The console line of each counted entry goes into a buffer written out
//   64 KiB at a time, which is the least a program with a console can do.
//
// usage: batch_floor LOG

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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



// True when every line of `bytes` is in the written form, as the fair
// floor's edit pass checks it: ended by CR LF, at least 2 columns, no blank
// before the CR unless the line is 2 columns wide.
bool inWrittenForm(std::string_view bytes) {
  const char* const end = bytes.data() + bytes.size();
  for (const char* line = bytes.data(); line < end;) {
    const auto* lineFeed =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (lineFeed == nullptr) return false;
    const auto length = static_cast<std::size_t>(lineFeed - line);  // with its CR
    if (length < 3 || lineFeed[-1] != '\r' || (lineFeed[-2] == ' ' && length != 3)) return false;
    line = lineFeed + 1;
  }
  return true;
}

// Every line without its end blanks, at least 2 columns, ended by CR LF.
std::string rebuilt(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size() + bytes.size() / 16);
  while (!bytes.empty()) {
    std::size_t lineFeed = bytes.find('\n');
    std::string_view line = bytes.substr(0, lineFeed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    result.append(line);
    if (line.size() < 2) result.append(2 - line.size(), ' ');
    result += "\r\n";
    if (lineFeed == std::string_view::npos) break;
    bytes.remove_prefix(lineFeed + 1);
  }
  return result;
}

// The fair floor's entry test: the line starts with the name (in capitals),
// a to z compared as A to Z, followed by a blank, a control byte or the end.
bool isEntry(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != name[i]) return false;
  }
  return line.size() == name.size() || static_cast<unsigned char>(line[name.size()]) <= ' ';
}

// The line (without its CR LF) with its counter raised, as the fair floor
// raises it, and CR LF.
std::string raised(std::string_view line, std::size_t nameLength) {
  std::string result;
  result.reserve(line.size() + 6);
  appendRaised(result, line, nameLength);
  return result;
}

// One list held in memory from its first entry to the end of the run.
class HeldList {
 public:
  HeldList(std::string path, std::string dir) : path_(std::move(path)), dir_(std::move(dir)) {}

  // Reads the list whole; false when it cannot be read.
  bool read() {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    mode_ = info.st_mode & 07777;
    bytes_.resize(ok ? static_cast<std::size_t>(info.st_size) : 0);
    std::size_t got = 0;
    while (ok && got < bytes_.size()) {  // one read for a regular file: it gives all it has
      ssize_t n = ::read(fd, bytes_.data() + got, bytes_.size() - got);
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (!ok) return false;
    bytes_.resize(got);
    if (!inWrittenForm(bytes_)) bytes_ = rebuilt(bytes_);
    index();
    return true;
  }

  // Raises the counters of the entry lines of `name` (in capitals); false
  // when the list has none.
  bool apply(std::string_view name) {
    const std::vector<std::uint32_t>* lines = nullptr;
    std::vector<std::uint32_t> scanned;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
      // A name with a blank or control byte in it: not a key of the index.
      for (std::uint32_t i = 0; i < lines_.size(); ++i) {
        if (isEntry(text(i), name)) scanned.push_back(i);
      }
      lines = &scanned;
    } else {
      auto found = entries_.find(std::string(name));
      if (found != entries_.end()) lines = &found->second;
    }
    if (lines == nullptr || lines->empty()) return false;
    for (std::uint32_t i : *lines) {
      Line& line = lines_[i];
      std::string edit = raised(text(i), name.size());
      if (line.edit == kUnedited) {
        line.edit = static_cast<std::uint32_t>(edits_.size());
        edits_.push_back(std::move(edit));
      } else {
        edits_[line.edit] = std::move(edit);
      }
    }
    touched_ = true;
    return true;
  }

  bool touched() const { return touched_; }
  const std::string& path() const { return path_; }

  // Puts the list in memory in the list's place: temporary file, write,
  // fsync, rename, fsync of the directory.
  bool write() {
    std::vector<iovec> pieces;
    const char* unchanged = nullptr;  // start of the run of unedited lines
    std::size_t run = 0;
    for (const Line& line : lines_) {
      if (line.edit == kUnedited) {
        if (run == 0) unchanged = bytes_.data() + line.start;
        run += line.length + 2;
        continue;
      }
      if (run > 0) pieces.push_back({const_cast<char*>(unchanged), run});
      run = 0;
      std::string& edit = edits_[line.edit];
      pieces.push_back({edit.data(), edit.size()});
    }
    if (run > 0) pieces.push_back({const_cast<char*>(unchanged), run});
    const std::string temp = path_ + ".batch.tmp";
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
    if (out < 0) return false;
    bool ok = writePieces(out, pieces) && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    ok = ok && rename(temp.c_str(), path_.c_str()) == 0;
    if (!ok) {
      unlink(temp.c_str());
      return false;
    }
    int dir = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    ok = fsync(dir) == 0;
    return close(dir) == 0 && ok;
  }

 private:
  static constexpr std::uint32_t kUnedited = UINT32_MAX;
  struct Line {
    std::size_t start;   // in bytes_
    std::size_t length;  // without its CR LF
    std::uint32_t edit;  // index in edits_, or kUnedited
  };

  // The line's text as it stands now, without its CR LF.
  std::string_view text(std::uint32_t i) const {
    const Line& line = lines_[i];
    if (line.edit != kUnedited) {
      const std::string& edit = edits_[line.edit];
      return std::string_view(edit).substr(0, edit.size() - 2);
    }
    return std::string_view(bytes_).substr(line.start, line.length);
  }

  // The lines (the list is in the written form here) and the entry lines by
  // folded name: the line's bytes up to its first blank or control byte.
  void index() {
    const char* const data = bytes_.data();
    const char* const end = data + bytes_.size();
    for (const char* line = data; line < end;) {
      const auto* lineFeed =
          static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
      const auto length = static_cast<std::size_t>(lineFeed - line) - 1;  // without its CR
      std::size_t key = 0;
      while (key<length&& static_cast<unsigned char>(line[key])> ' ') ++key;
      if (key > 0) {
        entries_[folded(std::string_view(line, key))].push_back(
            static_cast<std::uint32_t>(lines_.size()));
      }
      lines_.push_back({static_cast<std::size_t>(line - data), length, kUnedited});
      line = lineFeed + 1;
    }
  }

  std::string path_;
  std::string dir_;
  mode_t mode_ = 0644;
  std::string bytes_;
  std::vector<Line> lines_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> entries_;
  std::vector<std::string> edits_;
  bool touched_ = false;
};

struct Run {
  Listings listings;
  std::vector<std::unique_ptr<HeldList>> lists;  // in the order of their first entry
  std::unordered_map<std::string, HeldList*> byPath;
  std::string console;
  long entries = 0;
  long counted = 0;
  bool failed = false;

  void flushConsole() {
    writeAll(STDOUT_FILENO, console.data(), console.size());
    console.clear();
  }
};

void handleLine(std::string_view line, Run& run) {
  const std::optional<std::string_view> entry = downloadPathOf(line);
  if (!entry) return;
  const std::string_view path = *entry;
  ++run.entries;
  auto list = listOf(path, run.listings);
  const std::string name = folded(path.substr(path.rfind('\\') + 1));
  if (!list || name.empty()) return;
  HeldList*& held = run.byPath[list->first];
  if (held == nullptr) {
    run.lists.push_back(std::make_unique<HeldList>(list->first, list->second));
    held = run.lists.back().get();
    if (!held->read()) {
      std::fprintf(stderr, "batch floor: cannot read %s\n", list->first.c_str());
      std::exit(1);
    }
  }
  if (held->apply(name)) {
    ++run.counted;
    run.console.append(path);
    run.console += " was found in ";
    run.console += list->first;
    run.console += "\r\n";
    if (run.console.size() >= 64 * 1024) run.flushConsole();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: batch_floor LOG\n");
    return 2;
  }
  Run run;
  if (!forEachLogLine(argv[1], [&run](std::string_view line) { handleLine(line, run); })) {
    return 1;
  }
  run.flushConsole();
  long written = 0;
  for (const auto& list : run.lists) {
    if (!list->touched()) continue;
    if (!list->write()) {
      std::perror(list->path().c_str());
      run.failed = true;
      continue;
    }
    ++written;
  }
  std::fprintf(stderr, "batch floor: %ld download entries, %ld counted, %ld lists written\n",
               run.entries, run.counted, written);
  return run.failed ? 1 : 0;
}
