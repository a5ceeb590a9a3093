#include "text/console.h"

#include "text/failure.h"

namespace zorvik::text {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

void Console::printLine(std::initializer_list<std::string_view> items) {
  if (muted_ || silent_) return;
  joined_.clear();
  for (std::string_view item : items) joined_ += item;
  std::string_view text = joined_;
  // Cut into console lines, all written at once.
  lines_.clear();
  bool lineEndPending = lineEndPending_;
  auto add = [&](std::string_view characters) {
    lines_.push_back({lineEndPending ? kLineEnd : std::string_view(), characters});
    lineEndPending = true;
  };
  while (text.size() >= kLineWidth) {
    add(text.substr(0, kLineWidth));
    text.remove_prefix(kLineWidth);
  }
  add(text);
  std::size_t done = 0;
  int failure = host_.writeConsoleLines(lines_, done);
  // The line end of each line written is pending, as is one pending before.
  lineEndPending_ = lineEndPending_ || done > 0;
  if (failure != kNoFailure) throw RunFailure(failure, Operation::kWrite, "CON");
}

void Console::endLastLine() {
  if (silent_) return;
  if (lineEndPending_) host_.writeConsole(kLineEnd);
}

}  // namespace zorvik::text
