#include "text/console.h"

#include <algorithm>

#include "text/failure.h"

namespace zorvik::text {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

namespace {

// A kept message: its length in four bytes, then its bytes.
void keep(std::string& sink, std::initializer_list<std::string_view> items) {
  std::size_t length = 0;
  for (std::string_view item : items) length += item.size();
  for (int shift = 0; shift < 32; shift += 8) sink += static_cast<char>((length >> shift) & 0xFF);
  for (std::string_view item : items) sink += item;
}

}  // namespace

void Console::printKept(std::string_view kept) {
  if (sink_ != nullptr) {
    sink_->append(kept);
    return;
  }
  if (silent_) return;
  // Every message's console lines, viewed where they are kept, all written
  // at once.
  lines_.clear();
  bool lineEndPending = lineEndPending_;
  while (kept.size() >= 4) {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |=
          static_cast<std::size_t>(static_cast<unsigned char>(kept[static_cast<std::size_t>(i)]))
          << (8 * i);
    }
    kept.remove_prefix(4);
    const std::string_view text = kept.substr(0, length);
    kept.remove_prefix(std::min(length, kept.size()));
    addLines(text, lineEndPending);
  }
  write();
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

void Console::printLine(std::initializer_list<std::string_view> items) {
  if (sink_ != nullptr) {
    keep(*sink_, items);
    return;
  }
  if (silent_) return;
  joined_.clear();
  for (std::string_view item : items) joined_ += item;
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
