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
// A copy of the list scan for processors with AVX2, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZORVIK_AVX2_CLONE 1
#include <immintrin.h>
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

void printListMissing(RunContext& run, const PathText& listPath) {
  run.console.printLine({run.messages[MessageTable::kListNotFound], " ", listPath});
  run.console.printLine({});
}

}  // namespace

std::string listKey(const PathText& listPath) {
  std::string key(text::trimBlanks(listPath.view()));
  for (char& c : key) c = c == '/' ? '\\' : host::upcase(c);
  return key;
}

namespace {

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
  onlyCandidates = false;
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

// Which bytes of a block of 64 are what: bit i stands for byte i.
struct BlockMasks {
  std::uint64_t lineFeeds = 0;
  std::uint64_t controls = 0;  // bytes below 32, line feeds and returns among them
  std::uint64_t firsts = 0;    // the name's first letter in either case (and a few other bytes)
};

// The masks byte by byte, for any processor; `first` is the name's first
// character with bit 5 set (its small letter).
ZORVIK_INLINE inline BlockMasks masksByByte(const char* block, char first) {
  BlockMasks masks;
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    const auto c = static_cast<unsigned char>(block[i]);
    if (c == '\n') masks.lineFeeds |= bit;
    if (c < 32) masks.controls |= bit;
    if ((c | 0x20) == static_cast<unsigned char>(first)) masks.firsts |= bit;
  }
  return masks;
}

#if defined(__SSE2__)
ZORVIK_INLINE inline std::uint64_t bitsOf(__m128i bytes) {
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

ZORVIK_INLINE inline BlockMasks masksSse2(const char* block, char first) {
  const __m128i lowBytes = _mm_set1_epi8(31);
  const __m128i smallBit = _mm_set1_epi8(0x20);
  BlockMasks masks;
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + part);
    const int shift = 16 * part;
    masks.lineFeeds |= bitsOf(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))) << shift;
    masks.controls |= bitsOf(_mm_cmpeq_epi8(_mm_min_epu8(chunk, lowBytes), chunk)) << shift;
    masks.firsts |= bitsOf(_mm_cmpeq_epi8(_mm_or_si128(chunk, smallBit), _mm_set1_epi8(first)))
                    << shift;
  }
  return masks;
}
#endif

#if defined(ZORVIK_AVX2_CLONE)
__attribute__((target("avx2"))) ZORVIK_INLINE inline std::uint64_t bitsOf(__m256i bytes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

__attribute__((target("avx2"))) ZORVIK_INLINE inline BlockMasks masksAvx2(const char* block,
                                                                          char first) {
  const __m256i lowBytes = _mm256_set1_epi8(31);
  const __m256i smallBit = _mm256_set1_epi8(0x20);
  BlockMasks masks;
  for (int part = 0; part < 2; ++part) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block) + part);
    const int shift = 32 * part;
    masks.lineFeeds |= bitsOf(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('\n'))) << shift;
    masks.controls |= bitsOf(_mm256_cmpeq_epi8(_mm256_min_epu8(chunk, lowBytes), chunk)) << shift;
    masks.firsts |=
        bitsOf(_mm256_cmpeq_epi8(_mm256_or_si256(chunk, smallBit), _mm256_set1_epi8(first)))
        << shift;
  }
  return masks;
}
#endif

// The mask moved `count` bits up (1 to 63), the top bits of the previous
// block's mask coming in at the bottom.
ZORVIK_INLINE inline std::uint64_t followed(std::uint64_t mask, std::uint64_t previous, int count) {
  return (mask << count) | (previous >> (64 - count));
}

// Finds, block by block, whether the list is in rewrite form and where its
// candidate lines start, which go into `list`; false when it is not in
// rewrite form or holds a Ctrl-Z or NUL byte (the lines then are not all it
// takes), or when most of its lines are candidates. `masksOf` gives a
// block's masks.
template <class MasksOf>
ZORVIK_INLINE inline bool findCandidatesWith(std::string_view bytes, char first, FileAreaList& list,
                                             MasksOf masksOf) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  // As if a line feed stood just before the first byte.
  std::uint64_t lastLineFeeds = std::uint64_t{1} << 63;
  std::size_t lineStart = 0;
  constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t pending = kNone;  // where a candidate line starts whose line feed is still to come
  std::size_t lineCount = 0;
  constexpr std::size_t kCountedBytes = 4096;  // how often candidates are counted
  for (std::size_t at = 0; at < size; at += 64) {
    BlockMasks masks;
    std::uint64_t inside = ~std::uint64_t{0};
    if (size - at >= 64) {
      masks = masksOf(data + at, first);
    } else {
      // The last bytes, padded with blanks: no line feed follows them.
      std::array<char, 64> block;
      block.fill(' ');
      std::copy(data + at, data + size, block.begin());
      masks = masksByByte(block.data(), first);
      inside = (std::uint64_t{1} << (size - at)) - 1;
    }
    const std::uint64_t lineFeeds = masks.lineFeeds;
    // Control bytes other than a line feed and the byte before it (a tab, an
    // escape, a CR inside a line) are rare: only Ctrl-Z and NUL are not text.
    std::uint64_t others = masks.controls & ~lineFeeds & ~(lineFeeds >> 1);
    if ((others >> 63) != 0 && at + 64 < size && data[at + 64] == '\n') {
      others &= ~(std::uint64_t{1} << 63);  // the byte before the next block's line feed
    }
    if (others != 0) {
      const std::size_t count = std::min<std::size_t>(64, size - at);
      if (std::any_of(data + at, data + at + count, [](char c) {
            return text::isEndOfFileByte(static_cast<unsigned char>(c));
          })) {
        return false;
      }
    }
    // Every line ends in CR LF, is at least 2 columns long and ends in a
    // blank only when it is exactly 2 columns long.
    for (std::uint64_t ends = lineFeeds; ends != 0; ends &= ends - 1) {
      const std::size_t lineFeed = at + static_cast<std::size_t>(std::countr_zero(ends));
      const std::size_t length = lineFeed - lineStart;  // with its CR
      if (length < 3 || data[lineFeed - 1] != '\r' || (data[lineFeed - 2] == ' ' && length != 3)) {
        return false;
      }
      lineStart = lineFeed + 1;
    }
    // A candidate line ends at the first line feed after its start, in its
    // block or a later one.
    auto take = [&](std::size_t start, std::size_t lineFeed) {
      list.lines.emplace_back(data + start, lineFeed - start - 1);  // without its CR LF
    };
    if (pending != kNone && lineFeeds != 0) {
      take(pending, at + static_cast<std::size_t>(std::countr_zero(lineFeeds)));
      pending = kNone;
    }
    for (std::uint64_t starts = followed(lineFeeds, lastLineFeeds, 1) & masks.firsts & inside;
         starts != 0; starts &= starts - 1) {
      const int bit = std::countr_zero(starts);
      const std::uint64_t after = lineFeeds & (~std::uint64_t{0} << bit);
      if (after == 0) {
        pending = at + static_cast<std::size_t>(bit);  // the last line to start in this block
        break;
      }
      take(at + static_cast<std::size_t>(bit), at + static_cast<std::size_t>(std::countr_zero(after)));
    }
    lastLineFeeds = lineFeeds;
    // Where most lines are candidates (a list of names that mostly start
    // alike), the full index is built as quickly: it is built instead.
    lineCount += static_cast<std::size_t>(std::popcount(lineFeeds));
    if (at % kCountedBytes == kCountedBytes - 64 && 2 * list.lines.size() > lineCount) return false;
  }
  return pending == kNone;
}

#if defined(ZORVIK_AVX2_CLONE)
__attribute__((target("avx2"))) bool findCandidatesAvx2(std::string_view bytes, char first,
                                                        FileAreaList& list) {
  return findCandidatesWith(bytes, first, list, masksAvx2);
}
#endif

bool findCandidates(std::string_view bytes, char first, FileAreaList& list, CandidateScan scan) {
#if defined(ZORVIK_AVX2_CLONE)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (scan == CandidateScan::kWidest && avx2) return findCandidatesAvx2(bytes, first, list);
#endif
#if defined(__SSE2__)
  if (scan != CandidateScan::kByteByByte) {
    return findCandidatesWith(bytes, first, list, masksSse2);
  }
#endif
  return findCandidatesWith(bytes, first, list, masksByByte);
}

}  // namespace

void parseForEntriesOf(std::string_view bytes, std::string_view name, FileAreaList& list,
                       CandidateScan scan) {
  // Only a list that ends in a line end can be in rewrite form.
  if (name.empty() || bytes.empty() || bytes.back() != '\n') {
    parseFileAreaList(bytes, list);
    return;
  }
  list.clear();
  // Lines whose first byte is the name's first character but for bit 5 are
  // candidates: its small letter among them, and a few others that the
  // match then turns away.
  const auto first = static_cast<char>(name[0] | 0x20);
  if (!findCandidates(bytes, first, list, scan)) {
    parseFileAreaList(bytes, list);
    return;
  }
  list.source = bytes;
  list.inRewriteForm = true;
  list.onlyCandidates = true;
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
  return list.inRewriteForm && (path == RewritePath::kChosen || list.onlyCandidates);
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
  const auto next = static_cast<unsigned char>(column(name.size()));
  return next <= ' ' || kNameEnders.find(static_cast<char>(next)) != std::string_view::npos;
}

namespace {

bool endsName(unsigned char c) {
  return c <= ' ' || kNameEnders.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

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
  const int nameLength = text::trimmedLength(bareName);
  upcasePrefix(bareName, nameLength);
  std::string key = listKey(listPath);
  // Counted already by a commit that a crash cut short: nothing to show.
  if (run.state != nullptr && run.state->countedAlready(run.lineEnd, key)) return true;

  BatchEntry& entry = run.batch.current();
  entry.listPath = listPath;
  entry.bareName = bareName;
  entry.listKey = key;
  ListBatch& batch = run.batch;
  HeldList* held = batch.find(key);
  if (held == nullptr && !batch.lists().empty()) {
    // Another name of a list held already.
    if (std::optional<host::FileIdentity> identity = run.host.identify(listPath)) {
      held = batch.findFile(*identity);
      if (held != nullptr) held->names.push_back(key);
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
      run.console.printLine({run.messages[MessageTable::kUnknownError]});
      return false;
    }
    held = &batch.hold(*opened, key, run.files.identify(*opened), bytes);
  }
  entry.list = batch.indexOf(*held);
  held->entries.push_back(batch.entries().size());
  applyEntry(run, *held, entry);
  return true;
}

}  // namespace zorvik::counting
