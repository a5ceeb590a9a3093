#include "counting/file_area_list.h"

#include <algorithm>
#include <cstring>

#include "counting/download_counter.h"
#include "text/line_file.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kFoundIn = " was found in ";
constexpr std::string_view kNameEnders = "\"*+,/:;<=>?[\\]|";

void printNoEntry(RunContext& run, const PathText& listPath) {
  run.console.printLine({run.messages[MessageTable::kEntryNotFound], " ", listPath});
  run.console.printLine({});
}

}  // namespace

void FileAreaList::replaceLine(std::size_t index, std::string line) {
  const bool first = std::none_of(replaced_.begin(), replaced_.end(),
                                  [index](const Replaced& done) { return done.index == index; });
  if (first) replaced_.push_back({index, lines[index]});
  // A deque never moves its elements, so the view stays good.
  lines[index] = edited_.emplace_back(std::move(line));
}

std::vector<FileAreaList::Replaced> FileAreaList::replacedLines() const {
  std::vector<Replaced> replaced = replaced_;
  std::sort(replaced.begin(), replaced.end());
  return replaced;
}

void FileAreaList::clear() {
  lines.clear();
  tail = {};
  source = {};
  inRewriteForm = false;
  edited_.clear();
  replaced_.clear();
}

namespace {

// Whether a line is written back as it stands: a line loses its end blanks
// and is padded to 2 columns.
bool writtenAsItStands(std::string_view line) {
  if (line.size() < 2) return false;
  if (line.back() != ' ') return true;
  return line.size() == 2 && text::trimmedLength(line) < 2;
}

}  // namespace

void parseFileAreaList(std::string_view bytes, FileAreaList& list) {
  list.clear();
  list.source = bytes;
  std::size_t end = text::endOfText(bytes);
  std::string_view rest = bytes.substr(end);
  // A run that reaches the end of the file is dropped; one in mid-file stays.
  const bool restKept =
      rest.find_first_not_of(std::string_view("\x1A\0", 2)) != std::string_view::npos;
  if (restKept) list.tail = rest;
  bool inForm = restKept || rest.empty();
  std::string_view text = bytes.substr(0, end);
  while (!text.empty()) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    if (found == nullptr) {
      list.lines.push_back(text);
      inForm = false;  // the last line gets a line end
      break;
    }
    const auto lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::string_view line = text.substr(0, lineFeed);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    } else {
      inForm = false;
    }
    if (!writtenAsItStands(line)) inForm = false;
    list.lines.push_back(line);
    text.remove_prefix(lineFeed + 1);
  }
  list.inRewriteForm = inForm;
}

FileAreaList parseFileAreaList(std::string_view bytes) {
  FileAreaList list;
  parseFileAreaList(bytes, list);
  return list;
}

namespace {

void appendLine(std::string_view line, std::string& bytes) {
  std::size_t length = static_cast<std::size_t>(text::trimmedLength(line));
  bytes.append(line.substr(0, length));
  if (length < 2) bytes.append(2 - length, ' ');
  bytes += "\r\n";
}

}  // namespace

void appendListBytes(const FileAreaList& list, std::string& bytes, RewritePath path) {
  if (path == RewritePath::kChosen && list.inRewriteForm) {
    // Every unedited line stands in the source as it is written back: the
    // bytes around the edited lines are copied as they are.
    const char* copied = list.source.data();
    for (const FileAreaList::Replaced& replaced : list.replacedLines()) {
      bytes.append(copied, static_cast<std::size_t>(replaced.original.data() - copied));
      appendLine(list.lines[replaced.index], bytes);
      copied = replaced.original.data() + replaced.original.size() + 2;  // past its CR LF
    }
    bytes.append(copied, static_cast<std::size_t>(list.source.data() + list.source.size() - copied));
    return;
  }
  for (std::string_view line : list.lines) appendLine(line, bytes);
  bytes += list.tail;
}

std::string listBytes(const FileAreaList& list, RewritePath path) {
  std::size_t size = list.tail.size();
  for (std::string_view line : list.lines) size += line.size() + 4;
  std::string bytes;
  bytes.reserve(size);
  appendListBytes(list, bytes, path);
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

// Lends the run's line index to a list for one update and takes it back.
class LentLines {
 public:
  LentLines(FileAreaList& list, std::vector<std::string_view>& room) : list_(list), room_(room) {
    list_.lines.swap(room_);
  }
  ~LentLines() { list_.lines.swap(room_); }
  LentLines(const LentLines&) = delete;
  LentLines& operator=(const LentLines&) = delete;

 private:
  FileAreaList& list_;
  std::vector<std::string_view>& room_;
};

}  // namespace

bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName) {
  std::string_view bytes;
  text::LineFile& file = run.files.openExisting(listPath);
  if (run.files.readRest(file, bytes) != kNoFailure) {
    // The list stays open; the run's end closes it.
    run.console.printLine({run.messages[MessageTable::kUnknownError]});
    return false;
  }
  run.files.close(file);
  FileAreaList list;
  LentLines lent(list, run.listRoom.lines);
  parseFileAreaList(bytes, list);

  const int nameLength = text::trimmedLength(bareName);
  upcasePrefix(bareName, nameLength);
  const std::string_view name = text::subField(bareName.view(), 1, nameLength);

  bool entryFound = false;
  for (std::size_t i = 0; i < list.lines.size(); ++i) {
    if (!isEntryOf(list.lines[i], name)) continue;
    entryFound = true;
    std::string line(list.lines[i]);
    updateDownloadCounter(nameLength, line, run.messages, run.console);
    list.replaceLine(i, std::move(line));
    run.console.printLine({bareName, kFoundIn, listPath});
  }
  if (!entryFound) {
    printNoEntry(run, listPath);
    return true;
  }

  std::string& rewritten = run.listRoom.rewritten;
  rewritten.clear();
  appendListBytes(list, rewritten);
  text::LineFile& rewrite = run.files.openOrCreate(listPath);
  run.files.writeBytes(rewrite, rewritten);
  run.files.close(rewrite);
  return true;
}

}  // namespace zorvik::counting
