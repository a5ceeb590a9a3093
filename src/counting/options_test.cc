#include "counting/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zorvik::counting {
namespace {

struct OptionCase {
  std::vector<std::string> arguments;  // after the program's name
  std::vector<std::string> words;      // after the program's name
  std::string error;
};

TEST(OptionsTest, WordsAndErrors) {
  const std::vector<OptionCase> cases = {
      {{}, {}, ""},
      {{"LOG"}, {"LOG"}, ""},
      {{"LOG", "-n", "SECOND"}, {"LOG", "SECOND"}, ""},
      {{"-n", "--", "-LOG", "--diff"}, {"-LOG", "--diff"}, ""},
      {{"-", "LOG"}, {"-", "LOG"}, ""},
      {{"", "-q"}, {""}, ""},
      {{"C:\\OPUS\\OPUS.LOG", "--state=S"}, {"C:\\OPUS\\OPUS.LOG"}, ""},
      {{"--help=x"}, {}, "zorvik: unknown option '--help'; try 'zorvik --help'"},
      {{"-q", "-z"}, {}, "zorvik: unknown option '-z'; try 'zorvik --help'"},
      {{"--diff", "-zn"}, {}, "zorvik: unknown option '-z'; try 'zorvik --help'"},
      {{"LOG", "--st"}, {}, "zorvik: option '--st' needs an argument; try 'zorvik --help'"},
      {{"--dry-run-now"}, {}, "zorvik: unknown option '--dry-run-now'; try 'zorvik --help'"},
  };
  for (const OptionCase& c : cases) {
    std::vector<std::string> arguments = {"zorvik"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ParsedCommandLine parsed = parseCommandLine(arguments);
    EXPECT_EQ(parsed.error, c.error) << testing::PrintToString(c.arguments);
    if (!c.error.empty()) continue;
    std::vector<std::string> words = {"zorvik"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(parsed.words, words) << testing::PrintToString(c.arguments);
  }
}

TEST(OptionsTest, EveryOptionLongAndShort) {
  ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>{
      "zorvik", "-nqhV", "LOG", "--diff", "--summary", "--state", "the state"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.options.dryRun && parsed.options.quiet && parsed.options.help &&
              parsed.options.version && parsed.options.diff && parsed.options.summary);
  EXPECT_EQ(parsed.options.stateFile, "the state");
  // Parsing twice gives the same: the scan starts afresh each time.
  ParsedCommandLine again = parseCommandLine(std::vector<std::string>{"zorvik", "--dry", "L"});
  EXPECT_TRUE(again.options.dryRun);
  EXPECT_FALSE(again.options.quiet);
  EXPECT_EQ(again.words, (std::vector<std::string>{"zorvik", "L"}));
}

}  // namespace
}  // namespace zorvik::counting
