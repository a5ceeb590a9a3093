#include "text/console.h"

#include <string>

#include "text/failure.h"

namespace zorvik::text {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

void Console::printLine(std::initializer_list<std::string_view> items) {
  if (muted_) return;
  std::string joined;
  for (std::string_view item : items) joined += item;
  std::string_view text = joined;
  while (text.size() >= kLineWidth) {
    printConsoleLine(text.substr(0, kLineWidth));
    text.remove_prefix(kLineWidth);
  }
  printConsoleLine(text);
}

void Console::printConsoleLine(std::string_view characters) {
  if (silent_) return;
  int failure = kNoFailure;
  if (characters.empty()) {
    if (lineEndPending_) host_.writeConsole(kLineEnd);
  } else if (lineEndPending_) {
    failure = host_.writeConsoleAfter(kLineEnd, characters);
  } else {
    failure = host_.writeConsole(characters);
  }
  if (failure != kNoFailure) throw RunFailure(failure, Operation::kWrite, "CON");
  lineEndPending_ = true;
}

void Console::endLastLine() {
  if (silent_) return;
  if (lineEndPending_) host_.writeConsole(kLineEnd);
}

}  // namespace zorvik::text
