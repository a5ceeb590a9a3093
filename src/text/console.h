#ifndef ZORVIK_TEXT_CONSOLE_H
#define ZORVIK_TEXT_CONSOLE_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace zorvik::text {

// The console: messages of fixed-width items, cut into lines of at most 79
// characters. A line's CR LF is written just before the next line, or by
// endLastLine when the run ends.
class Console {
 public:
  static constexpr int kLineWidth = 79;

  explicit Console(host::Host& host) : host_(host) {}

  // Prints the items, each at its full width, as one message. With no items
  // it prints an empty line. A refused write ends the run (WRITE(CON)).
  void printLine(std::initializer_list<std::string_view> items);
  // The same for a message that the sysop must see however quiet the run:
  // once silenced, it goes to standard error instead, its console lines
  // each ended with CR LF.
  void printNotice(std::initializer_list<std::string_view> items);
  // Ends the last line printed, if any. Its result is not looked at.
  void endLastLine();
  bool lineEndPending() const { return lineEndPending_; }
  // From now on nothing reaches standard output; notices go to standard error.
  void silence() { silent_ = true; }
  // While a sink is set, messages are kept in it instead of being printed,
  // to be printed later by printKept (null: printed at once again).
  void keepIn(std::string* sink) { sink_ = sink; }
  // Prints messages that a sink kept, in order, as printLine would have,
  // in one hand-over to the host (to the sink, while one is set).
  void printKept(std::string_view kept);

 private:
  void print(std::initializer_list<std::string_view> items, bool notice);
  // Adds the console lines of one message's text to lines_.
  void addLines(std::string_view text, bool& lineEndPending);
  // Writes a notice's text to standard error, as whole console lines.
  void writeNotice(std::string_view text);
  // Writes lines_; a refused line ends the run.
  void write();

  host::Host& host_;
  // A message's bytes and its console lines, kept across messages so that
  // printing one takes no memory of its own.
  std::string joined_;
  std::vector<host::ConsoleLine> lines_;
  bool lineEndPending_ = false;
  bool silent_ = false;
  std::string* sink_ = nullptr;
};

}  // namespace zorvik::text

#endif
