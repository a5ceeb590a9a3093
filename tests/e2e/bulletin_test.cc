// The bulletin of the most downloaded files: plain and with colours, on the
// sample board and on a board of based, capped and continued entries; where
// it goes (the file, kept whole, or standard output with -n) and what a list
// that cannot be read does.
#include <unistd.h>

#include <filesystem>

#include "harness.h"

namespace zorvik::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDate = "ZORVIK_BULLETIN_DATE=22 Dec 1991";
const std::string kRule(79, '-');

// Lines as a DOS text file has them: CR LF after each, Ctrl-Z at the end.
std::string dosText(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes + "\x1A";
}

std::string esc(std::string_view code) { return "\x1b[" + std::string(code) + "m"; }

// A file line of the ANSI form.
std::string coloured(std::string_view rank, std::string_view count, std::string_view name,
                     std::string_view rest) {
  return esc("1;33") + std::string(rank) + esc("1;32") + std::string(count) + esc("1;36") +
         std::string(name) + esc("0;37") + std::string(rest) + esc("0");
}

void copyBoard(const Sandbox& sandbox) {
  fs::copy(fs::path(ZORVIK_SOURCE_DIR) / "examples/board", fs::path(sandbox.root()) / "c",
           fs::copy_options::recursive);
}

std::string bulletinOf(const Sandbox& sandbox) {
  return sandbox.snapshot().at("BULL.TXT").bytes;
}

const std::vector<std::string> kBoardEnvironment = {"ZORVIK_DRIVE_C={root}/c", kDate};

// The sample board as it stands, no log counted.
const Lines kSampleTop = {
    "Most downloaded files, 22 Dec 1991",
    kRule,
    "   1. 999  GALAXY.ZIP    C:\\FILES\\GAMES  Space trading game, the board's favour",
    "   2.  99  BBSLIST.ZIP   C:\\FILES\\TEXT  Boards in the region, December",
    "   3.  12  CHESS.ZIP     C:\\FILES\\GAMES  Chess for two players or against the m",
    "   4.   9  TETRIX.ZIP    C:\\FILES\\GAMES  Falling blocks, 10 levels, high score",
    "   5.   7  NETNEWS.ZIP   C:\\FILES\\TEXT  Net newsletter, issue 49",
    "   6.   4  STARLANE.ARJ  C:\\FILES\\GAMES  Star map trading, needs GALAXY.ZIP's d",
    "   7.   3  LISTV90.ZIP   C:\\FILES\\UTILS  Text and archive viewer; opens ARCZ210",
    "   8.   2  MAZEWAR.ZIP   C:\\FILES\\GAMES  3D maze shooter for two players on one",
};

TEST(Bulletin, SampleBoardPlainWithoutLog) {
  Sandbox sandbox;
  copyBoard(sandbox);
  Outcome outcome = sandbox.run({{"--bulletin", "{root}/BULL.TXT"}, kBoardEnvironment});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  expectSameBytes("stdout", outcome.out, screen({}));
  expectSameBytes("stderr", outcome.err, "");
  expectSameBytes("bulletin", bulletinOf(sandbox), dosText(kSampleTop));
}

// After counting the sample log; the second section with the best two of
// each area; colours. The counts are those the run left in the lists.
TEST(Bulletin, SampleBoardAnsiAfterCountingWithAreas) {
  Sandbox sandbox;
  copyBoard(sandbox);
  Outcome outcome = sandbox.run({{"-q", "--bulletin", "{root}/BULL.TXT", "--ansi", "--top", "3",
                                  "--top-per-area", "2", "C:\\OPUS\\OPUS.LOG"},
                                 kBoardEnvironment});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  expectSameBytes("stdout", outcome.out, "");
  const std::string area = esc("1;35");
  expectSameBytes(
      "bulletin", bulletinOf(sandbox),
      dosText({
          esc("1;37") + "Most downloaded files, 22 Dec 1991" + esc("0"),
          kRule,
          coloured("   1. ", "999  ", "GALAXY.ZIP    ",
                   "C:\\FILES\\GAMES  Space trading game, the board's favour"),
          coloured("   2. ", "100  ", "BBSLIST.ZIP   ", "C:\\FILES\\TEXT  Boards in the region, December"),
          coloured("   3. ", " 14  ", "CHESS.ZIP     ",
                   "C:\\FILES\\GAMES  Chess for two players or against the m"),
          "",
          esc("1;37") + "Most downloaded files of each area" + esc("0"),
          kRule,
          "",
          area + "C:\\FILES\\GAMES" + esc("0"),
          coloured("   1. ", "999  ", "GALAXY.ZIP    ", "Space trading game, the board's favourite"),
          coloured("   2. ", " 14  ", "CHESS.ZIP     ",
                   "Chess for two players or against the machine, EGA/VGA,"),
          "",
          area + "C:\\FILES\\TEXT" + esc("0"),
          coloured("   1. ", "100  ", "BBSLIST.ZIP   ", "Boards in the region, December"),
          coloured("   2. ", "  7  ", "NETNEWS.ZIP   ", "Net newsletter, issue 49"),
          "",
          area + "C:\\FILES\\UTILS" + esc("0"),
          coloured("   1. ", "  3  ", "LISTV90.ZIP   ",
                   "Text and archive viewer; opens ARCZ210.EXE archives"),
          coloured("   2. ", "  1  ", "ARCZ210.EXE   ", "Fast archiver, self-extracting"),
      }));
}

// Counters in every form the counting reads, continuation lines, comments,
// and bytes above 127 passed through. Ties go by name.
const std::string kOddList =
    "-- Odd forms \x8E\x99 --\r\n"
    "BASED.ZIP     <8#17> Octal fifteen\r\n"
    "HEX.ZIP       <#1F> Hexadecimal thirty-one\r\n"
    "CAPPED.ZIP    <1500> Counted by hand past the cap\r\n"
    "KEPT.ZIP      <999> At the cap\r\n"
    "CAF\x82.ZIP      <15> Caf\x82 au lait, na\x8Bve\r\n"
    "LONG.ZIP      <3> First line of the description\r\n"
    "              second line\r\n"
    "\tthird after a tab\r\n"
    "|fourth after a bar\r\n"
    "- a comment ends it\r\n"
    "  not the file's\r\n"
    "NONE.ZIP      No counter yet\r\n"
    "ZERO.ZIP      <0> Never fetched\r\n"
    "MINUS.ZIP     <-1> Below zero\r\n"
    "AA.ZIP        <15> Same count, earlier name\r\n"
    "ALONE.ZIP        <2>\r\n"
    "   <7> indented field of nothing\r\n"
    "NOTE.TXT\r\n";

const Lines kOddTop = {
    "Most downloaded files, 22 Dec 1991",
    kRule,
    "   1. 999  CAPPED.ZIP    C:\\ODD  Counted by hand past the cap",
    "   2. 999  KEPT.ZIP      C:\\ODD  At the cap",
    "   3.  31  HEX.ZIP       C:\\ODD  Hexadecimal thirty-one",
    "   4.  15  AA.ZIP        C:\\ODD  Same count, earlier name",
    "   5.  15  BASED.ZIP     C:\\ODD  Octal fifteen",
    "   6.  15  CAF\x82.ZIP      C:\\ODD  Caf\x82 au lait, na\x8Bve",
    "   7.   3  LONG.ZIP      C:\\ODD  First line of the description second line thir",
    "   8.   2  ALONE.ZIP     C:\\ODD  <7> indented field of nothing",
};

TEST(Bulletin, OddCountersPlainAndAnsi) {
  for (bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ansi" : "plain");
    Sandbox sandbox;
    sandbox.build({file("c/odd/files.bbs", kOddList)});
    std::vector<std::string> arguments = {"--bulletin", "{root}/BULL.TXT"};
    if (ansi) arguments.push_back("--ansi");
    Outcome outcome = sandbox.run({arguments, kBoardEnvironment});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    if (!ansi) {
      expectSameBytes("bulletin", bulletinOf(sandbox), dosText(kOddTop));
      continue;
    }
    Lines lines = {esc("1;37") + kOddTop[0] + esc("0"), kRule};
    for (std::size_t i = 2; i < kOddTop.size(); ++i) {
      const std::string& line = kOddTop[i];
      lines.push_back(coloured(line.substr(0, 6), line.substr(6, 5), line.substr(11, 14),
                               line.substr(25)));
    }
    expectSameBytes("bulletin", bulletinOf(sandbox), dosText(lines));
  }
}

// -n: the bulletin after the console, nothing written; an existing bulletin
// is replaced whole, its mode kept; a board without counts.
TEST(Bulletin, WhereItGoes) {
  {
    Sandbox sandbox;
    sandbox.build({file("c/a/FILES.BBS", "A.ZIP  <4> Only\r\n")});
    Outcome outcome = sandbox.run({{"-n", "--bulletin", "{root}/BULL.TXT"}, kBoardEnvironment});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    expectSameBytes("stdout", outcome.out,
                    screen({}) + dosText({"Most downloaded files, 22 Dec 1991", kRule,
                                          "   1.   4  A.ZIP         C:\\A  Only"}));
    EXPECT_EQ(sandbox.snapshot().count("BULL.TXT"), 0u);
  }
  {
    ZORVIK_SKIP_ON_WINDOWS("POSIX permission bits");
    Sandbox sandbox;
    sandbox.build({file("c/a/FILES.BBS", "A.ZIP  Not counted\r\n"),
                   file("BULL.TXT", "old bulletin, longer than the new one\r\n", 0640)});
    Outcome outcome = sandbox.run({{"--bulletin", "{root}/BULL.TXT"}, kBoardEnvironment});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::map<std::string, Node> after = sandbox.snapshot();
    expectSameBytes("bulletin", after.at("BULL.TXT").bytes,
                    dosText({"Most downloaded files, 22 Dec 1991", kRule,
                             "No downloads counted yet."}));
    EXPECT_EQ(after.at("BULL.TXT").mode, 0640u);
    // Nothing else appears beside it.
    EXPECT_EQ(after.size(), 4u);
  }
}

// A list that cannot be read is named and left out; the bulletin is still
// written from the others, and the status says so.
TEST(Bulletin, UnreadableListIsLeftOut) {
  ZORVIK_SKIP_ON_WINDOWS("POSIX permission bits");
  // Root reads a list whatever its mode: as root, the run is another user's.
  const std::optional<std::vector<std::string>> startedBy = startedAsAnotherUser();
  if (!startedBy) GTEST_SKIP() << kNoOtherUser;
  Sandbox sandbox;
  sandbox.build({file("c/a/FILES.BBS", "A.ZIP  <4> Only\r\n"),
                 file("c/b/FILES.BBS", "B.ZIP  <9> Hidden\r\n", 0200)});
  ASSERT_EQ(::chmod(sandbox.root().c_str(), 0777), 0);  // the bulletin is made there
  Outcome outcome = sandbox.run(
      {.arguments = {"--bulletin", "{root}/BULL.TXT"}, .environment = kBoardEnvironment,
       .startedBy = *startedBy});
  EXPECT_EQ(outcome.status, 1);
  expectSameBytes("stderr", outcome.err,
                  "zorvik: C:\\B\\FILES.BBS cannot be read; left out of the bulletin\n");
  expectSameBytes("bulletin", bulletinOf(sandbox),
                  dosText({"Most downloaded files, 22 Dec 1991", kRule,
                           "   1.   4  A.ZIP         C:\\A  Only"}));
}

// The options that shape a bulletin need it, and take counts from 1.
TEST(Bulletin, WrongOptions) {
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"--ansi", "LOG"}, "zorvik: option '--ansi' needs --bulletin; try 'zorvik --help'\n"},
      {{"--top", "5", "LOG"}, "zorvik: option '--top' needs --bulletin; try 'zorvik --help'\n"},
      {{"--bulletin", "B", "--top", "0"},
       "zorvik: option '--top' needs a number from 1 to 9999, not '0'; try 'zorvik --help'\n"},
      {{"--bulletin", "B", "--top-per-area", "x"},
       "zorvik: option '--top-per-area' needs a number from 1 to 9999, not 'x'; try 'zorvik "
       "--help'\n"},
  };
  for (const Row& row : rows) {
    Sandbox sandbox;
    Outcome outcome = sandbox.run({row.arguments, kBoardEnvironment});
    EXPECT_EQ(outcome.status, 2);
    expectSameBytes("stderr", outcome.err, row.err);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(sandbox.snapshot().size(), 0u);
  }
}

}  // namespace
}  // namespace zorvik::e2e
