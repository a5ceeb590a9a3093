/*
 * Checks the command line parser and the texts of help and version. Table rows pair a command line
 * with either the words it leaves or the exact error line, and a further test sets flags and then
 * parses again, because getopt_long keeps its position in globals that outlive a call. The version
 * text is compared with the LICENSE file under ZORVIK_SOURCE_DIR, so the source tree must be there
 * when the test runs.
 */
#include "counting/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zorvik::counting {
namespace {

struct OptionCase {
  std::vector<std::string> arguments;  // after the program's name
  std::vector<std::string> words;      // after the program's name
  // Empty for a command line that parses; otherwise the whole line expected, and the row's words
  // are not looked at.
  std::string error;
};

TEST(OptionsTest, WordsAndErrors) {
  // Errors name the option as typed, without its value: "--s=X" is reported as "--s", and the
  // group "-zn" as "-z", the letter that was not known.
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
      {{"LOG", "--d"},
       {},
       "zorvik: option '--d' is ambiguous; possibilities: '--diff' '--dry-run'"},
      {{"--s=X", "LOG"},
       {},
       "zorvik: option '--s' is ambiguous; possibilities: '--state' '--summary'"},
      {{"--t", "3"},
       {},
       "zorvik: option '--t' is ambiguous; possibilities: '--top' '--top-per-area'"},
      // A whole name is no abbreviation, even when it begins another.
      {{"--top", "3", "--bulletin", "B", "LOG"}, {"LOG"}, ""},
      {{"--di", "--dr", "LOG"}, {"LOG"}, ""},
  };
  for (const OptionCase& c : cases) {
    // The parser takes the first argument for the program's name and gives it back as the first
    // word.
    std::vector<std::string> arguments = {"zorvik"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ParsedCommandLine parsed = parseCommandLine(arguments);
    EXPECT_EQ(parsed.error, c.error) << testing::PrintToString(c.arguments);
    // The parser returns on an error before it fills in the words, so there is nothing more to
    // compare.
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
  // "--dry" is enough for --dry-run, since no other long option begins with it; "--d" would also
  // fit --diff.
  EXPECT_TRUE(again.options.dryRun);
  // The first command line set quiet; it must not carry over into the second result.
  EXPECT_FALSE(again.options.quiet);
  EXPECT_EQ(again.words, (std::vector<std::string>{"zorvik", "L"}));
}

// Help and version as GNU programs give them: every help line fits 79
// columns, the exit statuses and where to report bugs are there, and the
// copyright line is the licence's.
TEST(OptionsTest, HelpAndVersionTexts) {
  const std::string help = helpText("2:280/1 (the board's sysop)");
  std::size_t start = 0;
  // The length end - start leaves out the line end itself.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  // After the loop start is one past the last line end, which is the text's size only if nothing
  // follows it.
  EXPECT_EQ(start, help.size()) << "the help ends with a line end";
  for (const std::string expected : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ",
                                     "\nReport bugs to: 2:280/1 (the board's sysop)\n"}) {
    EXPECT_NE(help.find(expected), std::string::npos) << expected;
  }

  // If the file cannot be opened, the loop below ends at once and the string stays empty, which
  // the assertion after it catches.
  std::ifstream licence(std::string(ZORVIK_SOURCE_DIR) + "/LICENSE");
  std::string copyright;
  while (std::getline(licence, copyright) && !copyright.starts_with("Copyright")) {
  }
  ASSERT_FALSE(copyright.empty());
  const std::string version = versionText();
  // The line ends on both sides make the whole line match, not just a part of it.
  EXPECT_NE(version.find("\n" + copyright + "\n"), std::string::npos) << version;
  EXPECT_NE(version.find("\nLicense MIT"), std::string::npos) << version;
  EXPECT_TRUE(version.ends_with("There is NO WARRANTY, to the extent permitted by law.\n"))
      << version;
}

}  // namespace
}  // namespace zorvik::counting
