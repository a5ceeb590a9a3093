#ifndef ZORVIK_COUNTING_RUN_CONTEXT_H
#define ZORVIK_COUNTING_RUN_CONTEXT_H

#include <string>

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

// Everything one run works with; it lives for the whole run.
struct RunContext {
  RunContext(host::Host& host, const Settings& settings)
      : host(host), console(host), files(host), messages(settings.supportAddress) {}

  host::Host& host;
  text::Console console;
  text::LineFiles files;
  MessageTable messages;
};

}  // namespace zorvik::counting

#endif
