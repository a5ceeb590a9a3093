#include "counting/file_area_list.h"

#include <algorithm>

#include "counting/count_state.h"
#include "counting/download_counter.h"
#include "text/line_file.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kFoundIn = " was found in ";
constexpr std::string_view kNameEnders = "\"*+,/:;<=>?[\\]|";

void printNoEntry(RunContext& run, const PathText& listPath) {
  run.console.printLine({run.messages[MessageTable::kEntryNotFound], " ", listPath});
  run.console.printLine({});
  ++run.statistics.passedOver;
}

std::string listKey(const PathText& listPath) {
  std::string key(text::trimBlanks(listPath.view()));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == '/') c = '\\';
  }
  return key;
}

}  // namespace

void FileAreaList::replaceLine(std::size_t index, std::string line) {
  // A deque never moves its elements, so the view stays good.
  lines[index] = edited_.emplace_back(std::move(line));
}

FileAreaList parseFileAreaList(std::string_view bytes) {
  FileAreaList list;
  std::size_t end = text::endOfText(bytes);
  std::string_view rest = bytes.substr(end);
  // A run that reaches the end of the file is dropped; one in mid-file stays.
  if (rest.find_first_not_of(std::string_view("\x1A\0", 2)) != std::string_view::npos) {
    list.tail = rest;
  }
  std::string_view text = bytes.substr(0, end);
  while (!text.empty()) {
    std::size_t lineFeed = text.find('\n');
    std::string_view line = text.substr(0, lineFeed);
    if (lineFeed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    list.lines.push_back(line);
    text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
  }
  return list;
}

std::string listBytes(const FileAreaList& list) {
  std::size_t size = list.tail.size();
  for (std::string_view line : list.lines) size += line.size() + 4;
  std::string bytes;
  bytes.reserve(size);
  for (std::string_view line : list.lines) {
    std::size_t length = static_cast<std::size_t>(text::trimmedLength(line));
    bytes.append(line.substr(0, length));
    if (length < 2) bytes.append(2 - length, ' ');
    bytes += "\r\n";
  }
  bytes += list.tail;
  return bytes;
}

void upcasePrefix(text::Columns field, int count) {
  count = std::min({count, 12, static_cast<int>(field.size())});
  for (int i = 0; i < count; ++i) {
    char& c = field[static_cast<std::size_t>(i)];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

bool isEntryOf(std::string_view line, std::string_view name) {
  // Only the first columns of the view count; they are read from the line.
  const std::string_view own = ownTextOf(line);
  auto column = [&own](std::size_t index) { return index < own.size() ? own[index] : ' '; };
  if (name.empty() || column(0) == '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = column(i);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != name[i]) return false;
  }
  const auto next = static_cast<unsigned char>(column(name.size()));
  return next <= ' ' || kNameEnders.find(static_cast<char>(next)) != std::string_view::npos;
}

namespace {

// Mutes the console for the matches that an earlier try of the same entry
// already showed.
class MutedWhile {
 public:
  MutedWhile(text::Console& console, bool muted) : console_(console) { console_.setMuted(muted); }
  ~MutedWhile() { console_.setMuted(false); }
  MutedWhile(const MutedWhile&) = delete;
  MutedWhile& operator=(const MutedWhile&) = delete;

 private:
  text::Console& console_;
};

// Raises the counter of every entry line of the file and reports each; the
// first `shown` matches were reported before and are raised silently.
// Gives how many lines matched; sets `raised` when a counter changed (a
// capped one stays as it was).
int raiseCounters(RunContext& run, FileAreaList& list, const PathText& listPath,
                  BareName& bareName, int nameLength, std::string_view name, int shown,
                  bool& raised) {
  int matched = 0;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    if (!isEntryOf(list.lines[i], name)) continue;
    MutedWhile muted(run.console, matched < shown);
    ++matched;
    std::string line(list.lines[i]);
    updateDownloadCounter(nameLength, line, run.messages, run.console);
    raised = raised || line != list.lines[i];
    list.replaceLine(i, std::move(line));
    run.console.printLine({bareName, kFoundIn, listPath});
  }
  return matched;
}

// The bytes that another writer added to the list during its rewrite, as
// they go on the end of the new list: whole lines as a rewrite writes them,
// their entries of the file raised and reported; a last line without its
// line end yet as it stands, so that the rest of it follows it.
std::string addedBytes(RunContext& run, std::string_view added, bool afterHole,
                       const PathText& listPath, BareName& bareName, int nameLength,
                       std::string_view name) {
  // After a mid-file hole every byte stays as it stands, as in a rewrite.
  if (afterHole) return std::string(added);
  const std::size_t lineEnd = added.rfind('\n');
  const std::size_t whole = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  FileAreaList lines = parseFileAreaList(added.substr(0, whole));
  bool raised = false;
  raiseCounters(run, lines, listPath, bareName, nameLength, name, 0, raised);
  std::string bytes = listBytes(lines);
  bytes.append(added.substr(whole));
  return bytes;
}

// With a state file: recorded before the new list takes the old one's place,
// so that a run killed in between can tell afterwards whether it did.
void noteBeforeReplacing(RunContext& run, text::LineFile& file, std::string_view written) {
  if (run.state == nullptr) return;
  if (int failure = run.state->beforeListReplaced(file.name(), run.files.identityAfterClose(file),
                                                  written, run.lineEnd)) {
    throw text::RunFailure(failure, text::Operation::kWrite, run.state->path());
  }
}

}  // namespace

bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName) {
  const int nameLength = text::trimmedLength(bareName);
  upcasePrefix(bareName, nameLength);
  const std::string_view name = text::subField(bareName.view(), 1, nameLength);

  // Another writer may change the list while it is rewritten: lines added
  // are taken in and the rewrite goes on; any other change has the list read
  // and the entry done again, showing only what was not shown before.
  int shown = 0;
  for (;;) {
    std::string bytes;
    text::LineFile& file = run.files.openList(listPath);
    if (run.files.readRest(file, bytes) != kNoFailure) {
      // The list stays open; the run's end closes it.
      run.console.printLine({run.messages[MessageTable::kUnknownError]});
      return false;
    }
    FileAreaList list = parseFileAreaList(bytes);
    bool raised = false;
    const int matched =
        raiseCounters(run, list, listPath, bareName, nameLength, name, shown, raised);
    if (matched == 0) {
      if (shown == 0) printNoEntry(run, listPath);
      run.files.close(file);
      return true;
    }
    shown = std::max(shown, matched);

    std::string written = listBytes(list);
    run.files.writeBytes(file, written);
    const bool afterHole = !list.tail.empty();
    int status;
    for (;;) {
      noteBeforeReplacing(run, file, written);
      if ((status = run.files.finishRewrite(file)) != kListGrew) break;
      std::string added;
      if (run.files.readRest(file, added) != kNoFailure) {
        run.console.printLine({run.messages[MessageTable::kUnknownError]});
        return false;
      }
      const std::string more =
          addedBytes(run, added, afterHole, listPath, bareName, nameLength, name);
      run.files.writeBytes(file, more);
      written += more;
    }
    if (status == kNoFailure) {
      if (raised) {
        ++run.statistics.counted;
        run.statistics.lists.insert(listKey(listPath));
      } else {
        ++run.statistics.capped;
      }
      return true;
    }
  }
}

}  // namespace zorvik::counting
