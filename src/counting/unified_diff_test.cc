/*
 * Checks unifiedDiff against whole expected outputs, so headers, counts, context and line ends
 * must match byte for byte. The cases run through one table and cover the hunk boundary from both
 * sides, a missing last LF, unequal line counts and an empty old text. Most texts use CR LF, which
 * shows that the CR stays in the printed line.
 */
#include "counting/unified_diff.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvik::counting {
namespace {

// Gives the numbered lines `first` to `last`, both included: lines(7, 9) is L7, L8 and L9. The
// default `changed` of 0 marks none when numbering starts at 1.
std::string lines(int first, int last, int changed = 0) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    text += "L" + std::to_string(i) + (i == changed ? " new" : "") + "\r\n";
  }
  return text;
}

TEST(UnifiedDiffTest, Cases) {
  struct Case {
    const char* name;
    std::string before, after, diff;
  };
  const std::string head = "--- a/FILES.BBS\n+++ a/FILES.BBS\n";
  const Case cases[] = {
      {"equal", lines(1, 9), lines(1, 9), ""},
      {"one line with three of context", lines(1, 9), lines(1, 5) + "L6 new\r\n" + lines(7, 9),
       head + "@@ -3,7 +3,7 @@\n L3\r\n L4\r\n L5\r\n-L6\r\n+L6 new\r\n L7\r\n L8\r\n L9\r\n"},
      {"first line, short file", "A\r\nB\r\n", "A2\r\nB\r\n",
       head + "@@ -1,2 +1,2 @@\n-A\r\n+A2\r\n B\r\n"},
      {"changes seven lines apart make two hunks", lines(1, 12),
       "L1 new\r\n" + lines(2, 8) + "L9 new\r\n" + lines(10, 12),
       head + "@@ -1,4 +1,4 @@\n-L1\r\n+L1 new\r\n L2\r\n L3\r\n L4\r\n"
              "@@ -6,7 +6,7 @@\n L6\r\n L7\r\n L8\r\n-L9\r\n+L9 new\r\n L10\r\n L11\r\n L12\r\n"},
      {"changes six lines apart share one", lines(1, 8), "L1 new\r\n" + lines(2, 7) + "L8 new\r\n",
       head + "@@ -1,8 +1,8 @@\n-L1\r\n+L1 new\r\n L2\r\n L3\r\n L4\r\n L5\r\n L6\r\n L7\r\n"
              "-L8\r\n+L8 new\r\n"},
      {"last line without a line end, and a dropped Ctrl-Z", "A\r\nB", "A\r\nB\r\n",
       head + "@@ -1,2 +1,2 @@\n A\r\n-B\n\\ No newline at end of file\n+B\r\n"},
      {"lines fewer afterwards", "A\r\nB\r\n\x1a", "A\r\nB2\r\n",
       head + "@@ -1,3 +1,2 @@\n A\r\n-B\r\n-\x1a\n\\ No newline at end of file\n+B2\r\n"},
      {"from nothing", "", "A\r\n", head + "@@ -0,0 +1 @@\n+A\r\n"},
  };
  for (const Case& c : cases) {
    // The case name is printed on failure, and EXPECT lets the remaining cases still run.
    EXPECT_EQ(unifiedDiff("a/FILES.BBS", c.before, c.after), c.diff) << c.name;
  }
}

}  // namespace
}  // namespace zorvik::counting
