/*
 * Feeds small lists as literal bytes to countedFilesOf and BulletinTally and compares the results
 * whole, so no board or file on disk is needed. The first test goes through a table of one-list
 * cases, each yielding one file or none. The second adds two lists to a tally and checks the
 * rendered text byte by byte, which pins down column widths, line ends and the closing Ctrl-Z as
 * well as the ranking.
 */
#include "counting/bulletin.h"

#include <gtest/gtest.h>

namespace zorvik::counting {
namespace {

// Which lines of a list are counted files, with what count and description.
TEST(CountedFilesOf, TakesEntriesAsTheCountingReadsThem) {
  struct Row {
    const char* list;
    int count;  // 0: no file
    const char* description;
  };
  const Row rows[] = {
      {"A.ZIP  <12> Twelve\r\n", 12, "Twelve"},
      {"A.ZIP  <8#17> Octal\r\n", 15, "Octal"},
      {"A.ZIP  <#1F> Hex\r\n", 31, "Hex"},
      {"A.ZIP  <1234> Past the cap\r\n", 999, "Past the cap"},
      {"A.ZIP  < 7> Blank inside\r\n", 7, "Blank inside"},
      {"A.ZIP  <0> None yet\r\n", 0, ""},
      {"A.ZIP  <-1> Below\r\n", 0, ""},
      {"A.ZIP  <ab> Not a number\r\n", 0, ""},
      {"A.ZIP  No field\r\n", 0, ""},
      {"-A.ZIP <5> A comment\r\n", 0, ""},
      {" A.ZIP <5> Indented\r\n", 0, ""},
      {"A.ZIP  <2> One\r\n  two\r\n|three\r\n\tfour\r\nB.ZIP five\r\n", 2, "One two |three four"},
      {"A.ZIP  <2> One\r\n- stop\r\n  not this\r\n", 2, "One"},
      {"A.ZIP          <3> Far right\r\n", 3, "Far right"},
      {"a.zip  <1> \x82\xE9\r\n", 1, "\x82\xE9"},
  };
  for (const Row& row : rows) {
    // Names the list in a failure message, since all rows share the same checks below.
    SCOPED_TRACE(row.list);
    const std::vector<ListedFile> files = countedFilesOf(row.list, "C:\\X");
    if (row.count == 0) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].count, row.count);
    EXPECT_EQ(files[0].name, "A.ZIP");
    EXPECT_EQ(files[0].area, "C:\\X");
    EXPECT_EQ(files[0].description, row.description);
  }
}

// The board's top and each area's, whatever order the lists come in; ties
// by name, then area.
TEST(BulletinTally, KeepsTheBestAcrossLists) {
  // Five counted files compete for three places. Both B.ZIP lead with 9, C:\ONE before C:\TWO by
  // area; A.ZIP and Z.ZIP tie at 5, and the name gives A.ZIP the last place.
  BulletinLayout layout;
  layout.top = 3;
  layout.topPerArea = 1;
  layout.date = "1 Jan 2000";
  BulletinTally tally(layout);
  // C:\TWO is added first on purpose: the expected text has C:\ONE first in both sections, so a
  // tally that kept the order of adding would fail.
  tally.addList("Z.ZIP <5> z\r\nB.ZIP <9> b\r\n", "C:\\TWO");
  tally.addList("A.ZIP <5> a\r\nC.ZIP <1> c\r\nB.ZIP <9> b1\r\n", "C:\\ONE");
  const std::string rule(79, '-');
  EXPECT_EQ(tally.render(),
            "Most downloaded files, 1 Jan 2000\r\n" + rule +
                "\r\n"
                "   1.   9  B.ZIP         C:\\ONE  b1\r\n"
                "   2.   9  B.ZIP         C:\\TWO  b\r\n"
                "   3.   5  A.ZIP         C:\\ONE  a\r\n"
                "\r\n"
                "Most downloaded files of each area\r\n" +
                rule +
                "\r\n"
                "\r\n"
                "C:\\ONE\r\n"
                "   1.   9  B.ZIP         b1\r\n"
                "\r\n"
                "C:\\TWO\r\n"
                "   1.   9  B.ZIP         b\r\n"
                "\x1A");
}

}  // namespace
}  // namespace zorvik::counting
