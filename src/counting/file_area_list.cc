#include "counting/file_area_list.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The line index is built by a call for every line: it must be inlined.
#if defined(__GNUC__)
#define ZORVIK_INLINE __attribute__((always_inline))
#else
#define ZORVIK_INLINE
#endif

#include "counting/count_state.h"
#include "counting/list_batch.h"
#include "counting/run_context.h"
#include "host/dos_name.h"
#include "text/line_file.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kNameEnders = "\"*+,/:;<=>?[\\]|";

// Every byte that ends a name: the blank and the control bytes, and the
// enders above; asked of every byte of every entry's name.
constexpr std::array<bool, 256> kEndsName = [] {
  std::array<bool, 256> ends{};
  for (int c = 0; c <= ' '; ++c) ends[static_cast<std::size_t>(c)] = true;
  for (char c : kNameEnders) ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();

void printListMissing(RunContext& run, const PathText& listPath) {
  run.console.printLine({run.messages[MessageTable::kListNotFound], " ", listPath});
  run.console.printLine({});
}

}  // namespace

bool endsName(unsigned char c) { return kEndsName[c]; }

std::string listKey(const PathText& listPath) {
  std::string key(text::trimBlanks(listPath.view()));
  for (char& c : key) c = c == '/' ? '\\' : host::upcase(c);
  return key;
}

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

// Calls onLineFeed(position) for every LF of the bytes before their first
// Ctrl-Z or NUL byte, and gives that byte's position (the size when there
// is none). Sixteen bytes are looked at a time where the processor allows.
template <class OnLineFeed>
std::size_t scanLineFeeds(std::string_view bytes, OnLineFeed onLineFeed) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i ctrlZ = _mm_set1_epi8('\x1A');
  const __m128i nul = _mm_setzero_si128();
  for (; at + 16 <= size; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    auto lineFeeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lineFeed)));
    const auto ends = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, ctrlZ), _mm_cmpeq_epi8(chunk, nul))));
    if (ends != 0) lineFeeds &= (ends & (0u - ends)) - 1;  // those before the first end byte
    for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1) {
      onLineFeed(at + static_cast<std::size_t>(std::countr_zero(lineFeeds)));
    }
    if (ends != 0) return at + static_cast<std::size_t>(std::countr_zero(ends));
  }
#endif
  for (; at < size; ++at) {
    if (text::isEndOfFileByte(static_cast<unsigned char>(data[at]))) return at;
    if (data[at] == '\n') onLineFeed(at);
  }
  return size;
}

}  // namespace

void parseFileAreaList(std::string_view bytes, FileAreaList& list) {
  list.clear();
  list.source = bytes;
  bool inForm = true;
  std::size_t lineStart = 0;
  const char* const data = bytes.data();
  auto addLine = [&](std::size_t lineFeed) ZORVIK_INLINE {
    const char* const start = data + lineStart;
    std::size_t length = lineFeed - lineStart;
    const bool carriageReturn = length > 0 && start[length - 1] == '\r';
    length -= carriageReturn ? 1 : 0;
    // Written back as it stands: ended by CR LF, without end blanks, padded to 2 columns.
    inForm = inForm && carriageReturn && length >= 2 && (start[length - 1] != ' ' || length == 2);
    list.lines.emplace_back(start, length);
    lineStart = lineFeed + 1;
  };
  // Most lists hold no Ctrl-Z or NUL byte: one pass finds their lines. From
  // the first such byte on, the end of the text is looked for, and the lines
  // up to it found.
  const std::size_t firstEndByte = scanLineFeeds(bytes, addLine);
  const std::size_t end = firstEndByte + text::endOfText(bytes.substr(firstEndByte));
  for (std::size_t from = firstEndByte; from < end;) {
    const void* found = std::memchr(bytes.data() + from, '\n', end - from);
    if (found == nullptr) break;
    const auto lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    addLine(lineFeed);
    from = lineFeed + 1;
  }
  if (lineStart < end) {
    list.lines.push_back(bytes.substr(lineStart, end - lineStart));
    inForm = false;  // the last line gets a line end
  }
  // A run that reaches the end of the file is dropped; one in mid-file stays.
  std::string_view rest = bytes.substr(end);
  if (rest.find_first_not_of(std::string_view("\x1A\0", 2)) != std::string_view::npos) {
    list.tail = rest;
  } else if (!rest.empty()) {
    inForm = false;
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

// Whether the list is written back by copying its source around the edited lines.
bool copiesSource(const FileAreaList& list, RewritePath path) {
  return list.inRewriteForm && path == RewritePath::kChosen;
}

// What the edited lines take at most once written back: padding and CR LF.
std::size_t editedSize(const FileAreaList& list,
                       const std::vector<FileAreaList::Replaced>& replaced) {
  std::size_t size = 0;
  for (const FileAreaList::Replaced& line : replaced) size += list.lines[line.index].size() + 4;
  return size;
}

// Room enough for what appendListBytes writes, so that it is grown once.
std::size_t rewrittenSize(const FileAreaList& list, RewritePath path) {
  if (copiesSource(list, path)) return list.source.size() + editedSize(list, list.replacedLines());
  std::size_t size = list.tail.size();
  for (std::string_view line : list.lines) size += line.size() + 4;
  return size;
}

}  // namespace

void appendListBytes(const FileAreaList& list, std::string& bytes, RewritePath path) {
  if (copiesSource(list, path)) {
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

void listPieces(const FileAreaList& list, std::string& room, std::vector<std::string_view>& pieces) {
  room.clear();
  pieces.clear();
  if (!list.inRewriteForm) {
    room.reserve(rewrittenSize(list, RewritePath::kChosen));
    appendListBytes(list, room);
    pieces.push_back(room);
    return;
  }
  const std::vector<FileAreaList::Replaced> replaced = list.replacedLines();
  // Room for every edited line first, so that the views into it stay good.
  room.reserve(editedSize(list, replaced));
  const char* copied = list.source.data();
  for (const FileAreaList::Replaced& line : replaced) {
    pieces.emplace_back(copied, static_cast<std::size_t>(line.original.data() - copied));
    const std::size_t start = room.size();
    appendLine(list.lines[line.index], room);
    pieces.push_back(std::string_view(room).substr(start));
    copied = line.original.data() + line.original.size() + 2;  // past its CR LF
  }
  pieces.emplace_back(copied, static_cast<std::size_t>(list.source.data() + list.source.size() - copied));
}

std::string listBytes(const FileAreaList& list, RewritePath path) {
  std::string bytes;
  bytes.reserve(rewrittenSize(list, path));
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
  // Only the columns up to the one after the name count, read from the line
  // as its view has them: its bytes up to the first CR, then blanks.
  if (name.empty()) return false;
  std::size_t own = std::min(line.size(), name.size() + 1);
  auto column = [&line, &own](std::size_t index) {
    if (index < own && line[index] == '\r') own = index;
    char c = index < own ? line[index] : ' ';
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  };
  // Most lines differ from the name in their first column.
  if (column(0) != name[0] || name[0] == '-') return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (column(i) != name[i]) return false;
  }
  return endsName(static_cast<unsigned char>(column(name.size())));
}

std::string leadingName(std::string_view line) {
  std::string name;
  for (std::size_t i = 0; i < line.size() && name.size() < 13; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '\r' || endsName(c)) break;
    name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
  }
  return name;
}

bool holdsNameEnder(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return endsName(static_cast<unsigned char>(c)); });
}

bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName) {
  std::string key = listKey(listPath);
  HeldList* held = run.batch.find(key);
  return updateFileAreaList(run, listPath, bareName, std::move(key), held);
}

bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName,
                        std::string key, HeldList* held) {
  const int nameLength = text::trimmedLength(bareName);
  upcasePrefix(bareName, nameLength);
  // Counted already by a commit that a crash cut short: nothing to show.
  if (run.state != nullptr && run.state->countedAlready(run.lineEnd, key)) return true;

  BatchEntry& entry = run.batch.current();
  entry.bareName = bareName;
  ListBatch& batch = run.batch;
  if (held == nullptr && !batch.lists().empty()) {
    // Another name of a list held already.
    if (std::optional<host::FileIdentity> identity = run.host.identify(listPath)) {
      held = batch.findFile(*identity);
      if (held != nullptr) batch.addName(*held, key);
    }
  }
  if (held == nullptr) {
    // A list another run holds is waited for only once this run holds
    // none: two runs never wait for each other's lists.
    bool busy = false;
    text::LineFile* opened = batch.lists().empty() ? run.files.openList(listPath)
                                                   : run.files.openListAtOnce(listPath, busy);
    if (busy) {
      commitBatch(run);
      // A signal noted meanwhile ends the run before the wait; the entry is
      // left for the next run.
      if (run.host.deferredSignal() != 0) return false;
      opened = run.files.openList(listPath);
    }
    if (opened == nullptr) {
      // Gone since the entry found it, and not back within the wait: passed
      // over as a list missing at the first look.
      printListMissing(run, listPath);
      entry.outcome = Outcome::kPassedOver;
      return true;
    }
    std::string_view bytes;
    if (run.files.readRest(*opened, bytes) != kNoFailure) {
      // The list stays open; the run's end closes it.
      run.console.printNotice({run.messages[MessageTable::kUnknownError]});
      return false;
    }
    held = &batch.hold(*opened, key, run.files.identify(*opened), bytes);
  }
  // Kept here, after any commit above, which empties the batch.
  batch.setListPath(entry, listPath);
  entry.list = batch.indexOf(*held);
  held->entries.push_back(batch.entries().size());
  applyEntry(run, *held, entry);
  return true;
}

}  // namespace zorvik::counting
