#ifndef ZORVIK_COUNTING_RUN_CONTEXT_H
#define ZORVIK_COUNTING_RUN_CONTEXT_H

#include <string>
#include <string_view>
#include <vector>

#include "counting/message_table.h"
#include "host/host.h"
#include "text/console.h"
#include "text/line_file.h"

namespace zorvik::counting {

// The two texts a build may set.
struct Settings {
  std::string noticeLine;
  std::string supportAddress;
};

// Settings as this build was configured.
Settings builtInSettings();

// Room that list updates use again from entry to entry, so that a run does
// not grow and give back memory for every entry.
struct ListRoom {
  std::vector<std::string_view> lines;  // a list's line index
  std::string rewritten;                // the bytes a list is written back as
  std::vector<std::string_view> pieces;  // those bytes as pieces to write
};

// Everything one run works with; it lives for the whole run.
struct RunContext {
  RunContext(host::Host& host, const Settings& settings)
      : console(host), files(host), messages(settings.supportAddress) {}

  text::Console console;
  text::LineFiles files;
  MessageTable messages;
  ListRoom listRoom;
};

}  // namespace zorvik::counting

#endif
