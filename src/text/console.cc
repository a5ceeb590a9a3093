#include "text/console.h"

#include <algorithm>

#include "text/failure.h"

namespace zorvik::text {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

namespace {

// A kept message: its length in four bytes (the highest bit set for a
// notice), then its bytes.
constexpr std::size_t kNoticeBit = std::size_t{1} << 31;

void keep(std::string& sink, std::initializer_list<std::string_view> items, bool notice) {
  std::size_t length = 0;
  for (std::string_view item : items) length += item.size();
  if (notice) length |= kNoticeBit;
  for (int shift = 0; shift < 32; shift += 8) sink += static_cast<char>((length >> shift) & 0xFF);
  for (std::string_view item : items) sink += item;
}

}  // namespace

void Console::printKept(std::string_view kept) {
  if (sink_ != nullptr) {
    sink_->append(kept);
    return;
  }
  // Every message's console lines, viewed where they are kept, all written
  // at once; once silenced only the notices, each on its own.
  lines_.clear();
  bool lineEndPending = lineEndPending_;
  while (kept.size() >= 4) {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |=
          static_cast<std::size_t>(static_cast<unsigned char>(kept[static_cast<std::size_t>(i)]))
          << (8 * i);
    }
    const bool notice = (length & kNoticeBit) != 0;
    length &= ~kNoticeBit;
    kept.remove_prefix(4);
    const std::string_view text = kept.substr(0, length);
    kept.remove_prefix(std::min(length, kept.size()));
    if (!silent_) {
      addLines(text, lineEndPending);
    } else if (notice) {
      writeNotice(text);
    }
  }
  if (!silent_) write();
}

void Console::addLines(std::string_view text, bool& lineEndPending) {
  auto add = [&](std::string_view characters) {
    lines_.push_back({lineEndPending ? kLineEnd : std::string_view(), characters});
    lineEndPending = true;
  };
  while (text.size() >= kLineWidth) {
    add(text.substr(0, kLineWidth));
    text.remove_prefix(kLineWidth);
  }
  add(text);
}

void Console::write() {
  std::size_t done = 0;
  int failure = host_.writeConsoleLines(lines_, done);
  // The line end of each line written is pending, as is one pending before.
  lineEndPending_ = lineEndPending_ || done > 0;
  if (failure != kNoFailure) {
    throw RunFailure(failure, Operation::kWrite, "CON")
        .explain("cannot write to standard output: " + host_.reasonOf(failure));
  }
}

void Console::writeNotice(std::string_view text) {
  // Cut as addLines cuts it.
  std::string bytes;
  while (text.size() >= kLineWidth) {
    bytes += text.substr(0, kLineWidth);
    bytes += kLineEnd;
    text.remove_prefix(kLineWidth);
  }
  bytes += text;
  bytes += kLineEnd;
  host_.writeError(bytes);
}

void Console::printLine(std::initializer_list<std::string_view> items) { print(items, false); }

void Console::printNotice(std::initializer_list<std::string_view> items) { print(items, true); }

void Console::print(std::initializer_list<std::string_view> items, bool notice) {
  if (sink_ != nullptr) {
    keep(*sink_, items, notice);
    return;
  }
  if (silent_ && !notice) return;
  joined_.clear();
  for (std::string_view item : items) joined_ += item;
  if (silent_) {
    writeNotice(joined_);
    return;
  }
  // Cut into console lines, all written at once.
  lines_.clear();
  bool lineEndPending = lineEndPending_;
  addLines(joined_, lineEndPending);
  write();
}

void Console::endLastLine() {
  if (silent_) return;
  if (lineEndPending_) host_.writeConsole(kLineEnd);
}

}  // namespace zorvik::text
