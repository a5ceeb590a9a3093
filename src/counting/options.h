#ifndef ZORVIK_COUNTING_OPTIONS_H
#define ZORVIK_COUNTING_OPTIONS_H

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvik::counting {

// What the options typed on the command line ask for.
struct Options {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  bool diff = false;
  bool summary = false;
  bool quiet = false;
  bool check = false;  // --check: the counters that would stop a run, nothing changed
  std::optional<std::string> stateFile;
  // The bulletin of the most downloaded files, and how it is made.
  std::optional<std::string> bulletinFile;
  int top = 10;
  int topPerArea = 0;  // 0: no section per area
  bool ansi = false;
};

// The command line taken apart: the options, and the words that are not
// options (the program's name first), in the order typed.
struct ParsedCommandLine {
  Options options;
  std::vector<std::string> words;
  // One line for standard error (without its line end) when an option was
  // unknown or lacked its argument; empty otherwise.
  std::string error;
};

// GNU-style options, before and after the log name, up to "--".
ParsedCommandLine parseCommandLine(std::span<const std::string> arguments);

// The text -h/--help prints, LF line ends, each line at most 79 columns;
// bugs are reported to supportAddress.
std::string helpText(const std::string& supportAddress);

// The text -V/--version prints, LF line ends.
std::string versionText();

}  // namespace zorvik::counting

#endif
