#include "counting/file_area_list.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

void listPieces(const FileAreaList& list, std::string& room, std::vector<std::string_view>& pieces) {
  room.clear();
  pieces.clear();
  if (!list.inRewriteForm || list.source.size() <= kCopiedListSize) {
    std::size_t size = list.tail.size();
    for (std::string_view line : list.lines) size += line.size() + 4;
    room.reserve(size);  // grown once, not by doubling
    appendListBytes(list, room);
    pieces.push_back(room);
    return;
  }
  const std::vector<FileAreaList::Replaced> replaced = list.replacedLines();
  // Room for every edited line first, so that the views into it stay good.
  std::size_t editedSize = 0;
  for (const FileAreaList::Replaced& line : replaced) editedSize += list.lines[line.index].size() + 4;
  room.reserve(editedSize);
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
    std::string_view bytes;
    text::LineFile& file = run.files.openList(listPath);
    if (run.files.readRest(file, bytes) != kNoFailure) {
      // The list stays open; the run's end closes it.
      run.console.printLine({run.messages[MessageTable::kUnknownError]});
      return false;
    }
    FileAreaList list;
    LentLines lent(list, run.listRoom.lines);
    parseFileAreaList(bytes, list);
    bool raised = false;
    const int matched =
        raiseCounters(run, list, listPath, bareName, nameLength, name, shown, raised);
    if (matched == 0) {
      if (shown == 0) printNoEntry(run, listPath);
      run.files.close(file);
      return true;
    }
    shown = std::max(shown, matched);

    listPieces(list, run.listRoom.rewritten, run.listRoom.pieces);
    for (std::string_view piece : run.listRoom.pieces) run.files.writeBytes(file, piece);
    // With a state file, what is written is kept whole for its record.
    std::string written;
    if (run.state != nullptr) {
      for (std::string_view piece : run.listRoom.pieces) written += piece;
    }
    // The list's bytes are not looked at again: readRest may reuse their buffer.
    const bool afterHole = !list.tail.empty();
    int status;
    for (;;) {
      noteBeforeReplacing(run, file, written);
      if ((status = run.files.finishRewrite(file)) != kListGrew) break;
      std::string_view added;
      if (run.files.readRest(file, added) != kNoFailure) {
        run.console.printLine({run.messages[MessageTable::kUnknownError]});
        return false;
      }
      const std::string more =
          addedBytes(run, added, afterHole, listPath, bareName, nameLength, name);
      run.files.writeBytes(file, more);
      if (run.state != nullptr) written += more;
    }
    // A large list is rebuilt only at its first rewrite; after it, it is
    // written from its read buffer, so the room it took is given back.
    if (run.listRoom.rewritten.capacity() > kCopiedListSize) {
      std::string().swap(run.listRoom.rewritten);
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
