#ifndef ZORVIK_COUNTING_RUN_CONTEXT_H
#define ZORVIK_COUNTING_RUN_CONTEXT_H

#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "counting/list_batch.h"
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

// Room that commits use again from list to list, so that a run does not
// grow and give back memory for every list it writes.
struct ListRoom {
  std::string rewritten;                // the bytes a list is written back as
  std::vector<std::string_view> pieces;  // those bytes as pieces to write
};

class CountState;

// What became of the run's download entries. An entry that ended the run
// counts in none of the three outcomes.
struct RunStatistics {
  int entries = 0;
  int counted = 0;              // a counter was raised or added
  int passedOver = 0;           // messages 2 to 5
  int capped = 0;               // every matching line stood at 999
  std::set<std::string> lists;  // the lists with a raised counter, by name in capitals
};

// A setting that makes counting impossible: the run ends before the entry
// that met it, with this line on standard error and exit status 3.
class ConfigurationError : public std::exception {
 public:
  explicit ConfigurationError(std::string line) : line_(std::move(line)) {}
  const std::string& line() const { return line_; }
  const char* what() const noexcept override { return "configuration error"; }

 private:
  std::string line_;
};

// Everything one run works with; it lives for the whole run.
struct RunContext {
  RunContext(host::Host& host, const Settings& settings)
      : host(host), console(host), files(host), messages(settings.supportAddress) {}

  host::Host& host;
  text::Console console;
  text::LineFiles files;
  MessageTable messages;
  ListRoom listRoom;
  RunStatistics statistics;
  ListBatch batch;              // the entries and lists since the last commit
  CountState* state = nullptr;  // with --state: where counting got
  std::uint64_t lineEnd = 0;    // the log's byte after the line being handled
  // Called after each commit has counted its entries' outcomes, when set.
  std::function<void()> committed;
  // Checks the drives of the log's download entries not read yet; set while
  // a log that can be read again has had no commit. It runs before the
  // first (ListBatch's checkDrivesBeforeCommit), so that a log counted in
  // one commit, as most are, is read once.
  std::function<void()> checkDrivesAhead;
};

}  // namespace zorvik::counting

#endif
