#include "counting/file_area_list.h"

#include <algorithm>

#include "counting/download_counter.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kFoundIn = " was found in ";
constexpr std::size_t kLongEndRun = 1024;
constexpr std::string_view kNameEnders = "\"*+,/:;<=>?[\\]|";

bool isEndOfFileByte(char c) { return c == '\x1A' || c == '\0'; }

// Where the text of a list ends: at the first run of Ctrl-Z/NUL bytes that
// reaches the end of the file or is 1024 bytes long.
std::size_t textEnd(std::string_view bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    if (!isEndOfFileByte(bytes[position])) {
      ++position;
      continue;
    }
    std::size_t runEnd = position;
    while (runEnd < bytes.size() && isEndOfFileByte(bytes[runEnd])) ++runEnd;
    if (runEnd == bytes.size() || runEnd - position >= kLongEndRun) return position;
    position = runEnd;
  }
  return bytes.size();
}

void printNoEntry(RunContext& run, const PathText& listPath) {
  run.console.printLine({run.messages[MessageTable::kEntryNotFound], " ", listPath});
  run.console.printLine({});
}

}  // namespace

FileAreaList parseFileAreaList(std::string_view bytes) {
  FileAreaList list;
  std::size_t end = textEnd(bytes);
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
    list.lines.emplace_back(line);
    text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
  }
  return list;
}

std::string listBytes(const FileAreaList& list) {
  std::string bytes;
  for (const std::string& line : list.lines) {
    std::size_t length = static_cast<std::size_t>(text::trimmedLength(line));
    bytes.append(line, 0, length);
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

bool isEntryOf(const text::FixedText<80>& view, std::string_view name) {
  if (name.empty() || view.at(1) == '-') return false;
  text::FixedText<80> copy = view;
  upcasePrefix(copy, static_cast<int>(name.size()));
  if (!copy.view().starts_with(name)) return false;
  const auto next = static_cast<unsigned char>(copy.at(static_cast<int>(name.size()) + 1));
  return next <= ' ' || kNameEnders.find(static_cast<char>(next)) != std::string_view::npos;
}

bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName) {
  FileAreaList list;
  {
    text::LineFile& file = run.files.openExisting(listPath);
    std::string bytes;
    if (run.files.readRest(file, bytes) != kNoFailure) {
      // The list stays open; the run's end closes it.
      run.console.printLine({run.messages[MessageTable::kUnknownError]});
      return false;
    }
    run.files.close(file);
    list = parseFileAreaList(bytes);
  }

  const int nameLength = text::trimmedLength(bareName);
  upcasePrefix(bareName, nameLength);
  const std::string_view name = text::subField(bareName.view(), 1, nameLength);

  bool entryFound = false;
  for (std::string& line : list.lines) {
    if (!isEntryOf(entryViewOf(line), name)) continue;
    entryFound = true;
    updateDownloadCounter(nameLength, line, run.messages, run.console);
    run.console.printLine({bareName, kFoundIn, listPath});
  }
  if (!entryFound) {
    printNoEntry(run, listPath);
    return true;
  }

  text::LineFile& file = run.files.openOrCreate(listPath);
  run.files.writeBytes(file, listBytes(list));
  run.files.close(file);
  return true;
}

}  // namespace zorvik::counting
