/*
 * Tests how a log line becomes a file path, a list path and a bare name, and what a whole run then
 * prints and changes. The first two tests call listAndNameOf and hasWeekdayExtension directly. The
 * others build a small board in a memory host, run runZorvik on a log of one line, and compare the
 * complete console text and the lists afterwards. The expected console is put together by helpers
 * that follow the fixed field widths and the break after 79 columns, so a change to a message's
 * layout has to be made in them too.
 */
#include "counting/download_entry.h"
#include "counting/run_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "counting/run_driver.h"
#include "host/virtual/memory_host.h"

namespace zorvik::counting {
namespace {

using host::MemoryHost;

// Cuts the text to the width before filling it up, as a fixed-width field does. Since the result
// is never longer than the width, the subtraction below can't wrap.
std::string padded(std::string_view text, std::size_t width) {
  std::string result(text.substr(0, width));
  return result + std::string(width - result.size(), ' ');
}

TEST(ListAndNameTest, SplitsTheFileSpecAtItsLastBackslash) {
  // FILES.BBS has nine letters, so 55 columns of directory fill the 64-column path exactly.
  const std::string dir55 = "C:\\" + std::string(51, 'D') + "\\";  // 55 columns
  // One column more makes 65, and the final S of FILES.BBS is cut off.
  const std::string dir56 = "C:\\" + std::string(52, 'D') + "\\";  // 56 columns
  // A colon does not separate, so the drive of "A:GAME.ZIP" stays in the bare name and the list is
  // the one in the current directory. VERYLONGNAME alone fills the 12 columns of a bare name,
  // which leaves no room for its extension. Letters keep the case they have in the spec.
  const struct {
    std::string fileSpec;
    std::string listPath;
    std::string bareName;
  } cases[] = {
      {"C:\\FILES\\GAME.ZIP", "C:\\FILES\\FILES.BBS", "GAME.ZIP"},
      {"GAME.ZIP", "FILES.BBS", "GAME.ZIP"},
      {"A:GAME.ZIP", "FILES.BBS", "A:GAME.ZIP"},
      {"c:\\files\\game.zip", "c:\\files\\FILES.BBS", "game.zip"},
      {"\\GAME.ZIP", "\\FILES.BBS", "GAME.ZIP"},
      {"C:\\FILES\\", "C:\\FILES\\FILES.BBS", ""},
      {"C:\\FILES\\VERYLONGNAME.ZIP", "C:\\FILES\\FILES.BBS", "VERYLONGNAME"},
      {"C:\\A.B\\C.D\\E.F", "C:\\A.B\\C.D\\FILES.BBS", "E.F"},
      {dir55 + "G.ZIP", dir55 + "FILES.BBS", "G.ZIP"},
      {dir56 + "G.ZIP", dir56 + "FILES.BB", "G.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileSpec);
    ListAndName result = listAndNameOf(PathText(c.fileSpec));
    // Compares the whole field, so the blanks after the text are checked as well.
    EXPECT_EQ(result.listPath.view(), padded(c.listPath, 64));
    EXPECT_EQ(result.bareName.view(), padded(c.bareName, 12));
  }
}

TEST(WeekdayExtensionTest, AnyWeekdayTextInCapitalsAnywhereInTheFileSpec) {
  // A directory's extension counts as much as the file's, and .SAV matches through .SA. "GAME.M"
  // is followed by the field's padding, which gives ".M " and no match.
  const struct {
    std::string fileSpec;
    bool weekday;
  } cases[] = {
      {"C:\\FILES\\GAME.ZIP", false},
      {"C:\\FILES\\GAME.SU", true},
      {"C:\\X.SAV\\WEEK.MON", true},
      {"C:\\FILES\\A..TH", true},
      {"C:\\FILES\\GAME.mo", false},
      {"C:\\FILES\\GAME.M", false},
      {std::string(61, 'D') + ".FR", true},   // the field's last three columns
      {std::string(62, 'D') + ".FR", false},  // cut to ".F" by the field's width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileSpec);
    EXPECT_EQ(hasWeekdayExtension(PathText(c.fileSpec)), c.weekday);
  }
}

// Console lines of the per-entry messages.
std::vector<std::string> rejection(std::string_view message, std::string_view path) {
  // 40 columns of message, a blank and 64 of path make 105. The console breaks after 79, which
  // leaves 26 for the second line; the empty third line is the one printed after each rejection.
  const std::string text = padded(message, 40) + " " + padded(path, 64);
  return {text.substr(0, 79), text.substr(79), ""};
}

std::vector<std::string> found(std::string_view name, std::string_view listPath) {
  // 12 columns of name, 14 of text and 64 of path make 90, so the second line holds the last 11.
  // No empty line follows here, unlike after a rejection.
  const std::string text = padded(name, 12) + " was found in " + padded(listPath, 64);
  return {text.substr(0, 79), text.substr(79)};
}

// Exactly 40 columns, so padded() adds nothing to it; the three texts below are shorter and get
// blanks.
constexpr std::string_view kWeekday = "ext .MO .TU .WE .TH .FR .SA .SU ignored!";
constexpr std::string_view kNotAvailable = "File is not available for download!";
constexpr std::string_view kNoList = "File area FILES.BBS not found!";
constexpr std::string_view kNoEntry = "File entry not found in FILES.BBS!";

// One entry has a counter to raise, the other has none and needs an insertion.
const std::string kFilesList = "GAME.ZIP  <1> A game\r\nWEEK.MON  Weekly\r\n";
const std::string kSavList = "WEEK.MON  <3>\r\n";
const std::string kHereList = "GAME.ZIP <7>\r\n";

// A small board: a file area, one under a directory with a weekday-like
// extension, a directory without a list, and a list in the current directory.
void addBoard(MemoryHost& host, std::string_view logLine) {
  host.addFile("C:\\OPUS\\OPUS.LOG", std::string(logLine) + "\r\n");
  host.addFile("C:\\FILES\\GAME.ZIP", "zip");
  host.addFile("C:\\FILES\\WEEK.MON", "week");
  host.addFile("C:\\FILES\\FILES.BBS", kFilesList);
  host.addFile("C:\\X.SAV\\WEEK.MON", "week");
  host.addFile("C:\\X.SAV\\FILES.BBS", kSavList);
  host.addFile("C:\\EMPTY\\GAME.ZIP", "zip");
  host.addFile("GAME.ZIP", "zip");
  host.addFile("FILES.BBS", kHereList);
  // Lets the spec "A:GAME.ZIP" pass the check that the file exists, so that its case gets as far
  // as searching the list.
  host.addFile("A:\\GAME.ZIP", "zip");
}

struct EntryCase {
  std::string what;
  std::string logLine;
  std::vector<std::string> printed;  // console lines after the banner
  // The three lists are expected unchanged by default, and a case names just the one it alters.
  // The values are given by position, so a case that changes hereList has to repeat the two before
  // it.
  std::string filesList = kFilesList;
  std::string savList = kSavList;
  std::string hereList = kHereList;
};

std::vector<EntryCase> entryCases() {
  const std::string raisedGame = "GAME.ZIP  <2> A game\r\nWEEK.MON  Weekly\r\n";
  // 18 columns of date and sign and 52 dots. A token appended to this starts in column 71 and its
  // path would start in column 81, outside the line. Dropping the first byte moves both one to the
  // left, which leaves a single column of path.
  const std::string noise70 = "+ 14 Jan 23:12:45 " + std::string(52, '.');
  // 9, 57 and 4 columns make 70, six more than a path field holds.
  const std::string spec70 = "C:\\FILES\\" + std::string(57, 'N') + ".ZIP";
  // The path is taken purely by position. In "OPUS DL C:\FILES\GAME.ZIP" the token starts in
  // column 1, so the path starts in column 11, after the drive letter and colon. With two tokens
  // the first one counts and the second becomes part of the path. For week.mon in small letters
  // the insertion message comes before the line that says where the entry was found, and that line
  // shows the name in capitals.
  return {
      {"an Opus download entry", "+ 14 Jan 23:12:45 OPUS DL   C:\\FILES\\GAME.ZIP",
       found("GAME.ZIP", "C:\\FILES\\FILES.BBS"), raisedGame},
      {"the token in small letters", "+ 14 Jan 23:12:45 opus dl   C:\\FILES\\GAME.ZIP", {}},
      {"the token with two blanks", "+ 14 Jan 23:12:45 OPUS  DL  C:\\FILES\\GAME.ZIP", {}},
      {"a line without the token", "= 14 Jan 23:12:45 OPUS Begin, v1.10", {}},
      {"the path follows the first of two tokens", "OPUS DL   OPUS DL   C:\\FILES\\GAME.ZIP",
       rejection(kNotAvailable, "OPUS DL   C:\\FILES\\GAME.ZIP")},
      {"the three columns after the token are not examined", "OPUS DLxyzC:\\FILES\\GAME.ZIP",
       found("GAME.ZIP", "C:\\FILES\\FILES.BBS"), raisedGame},
      {"the path starts ten columns after the 'O'", "OPUS DL C:\\FILES\\GAME.ZIP",
       rejection(kNotAvailable, "\\FILES\\GAME.ZIP")},
      {"nothing after the token", "+ 14 Jan 23:12:45 OPUS DL", rejection(kNotAvailable, "")},
      {"token at column 71", noise70 + "OPUS DL   C:", rejection(kNotAvailable, "")},
      {"token at column 70", noise70.substr(1) + "OPUS DL   C", rejection(kNotAvailable, "C")},
      {"a file spec of 70 columns is cut to 64", "OPUS DL   " + spec70,
       rejection(kNotAvailable, spec70.substr(0, 64))},
      {"a weekday extension anywhere, one message", "OPUS DL   C:\\X.SAV\\WEEK.MON",
       rejection(kWeekday, "C:\\X.SAV\\WEEK.MON")},
      {"a weekday extension at the end", "OPUS DL   C:\\FILES\\GAME.SU",
       rejection(kWeekday, "C:\\FILES\\GAME.SU")},
      {"weekday extensions in small letters are no weekday",
       "OPUS DL   C:\\FILES\\week.mon",
       {padded("<#> not found, adding!", 40), found("WEEK.MON", "C:\\FILES\\FILES.BBS")[0],
        found("WEEK.MON", "C:\\FILES\\FILES.BBS")[1]},
       "GAME.ZIP  <1> A game\r\nWEEK.MON  <1> Weekly\r\n"},
      {"a missing file", "OPUS DL   C:\\FILES\\NONE.ZIP",
       rejection(kNotAvailable, "C:\\FILES\\NONE.ZIP")},
      {"a missing list", "OPUS DL   C:\\EMPTY\\GAME.ZIP",
       rejection(kNoList, "C:\\EMPTY\\FILES.BBS")},
      {"a bare name gives the list in the current directory", "OPUS DL   GAME.ZIP",
       found("GAME.ZIP", "FILES.BBS"), kFilesList, kSavList, "GAME.ZIP <8>\r\n"},
      {"a drive without a backslash", "OPUS DL   A:GAME.ZIP", rejection(kNoEntry, "FILES.BBS")},
      {"a spec ending in a backslash matches no entry", "OPUS DL   C:\\FILES\\",
       rejection(kNoEntry, "C:\\FILES\\FILES.BBS")},
  };
}

TEST(HandleLogLineTest, RecognisesDownloadEntriesAndRejectsWithOneMessage) {
  const Settings settings{"NOTICE", "sysop"};
  const std::vector<std::string> arguments = {"zorvik", "C:\\OPUS\\OPUS.LOG"};
  for (const EntryCase& c : entryCases()) {
    SCOPED_TRACE(c.what);
    // A new board for each case, because a successful run rewrites a list.
    MemoryHost host;
    addBoard(host, c.logLine);
    // A rejected entry is no failure of the run, so the status is 0 in every case.
    EXPECT_EQ(runZorvik(arguments, host, settings), 0);
    std::string console = "ZORVIK - The Velmontra version 0.92\r\nNOTICE\r\n";
    // The line end goes before each printed line and once more at the very end, which is why a log
    // line that is passed over still leaves one after the banner.
    for (const std::string& line : c.printed) console += "\r\n" + line;
    EXPECT_EQ(host.console(), console + "\r\n");
    EXPECT_EQ(host.errors(), "");
    // All three lists are compared in every case, so a count that went to the wrong list would
    // show.
    EXPECT_EQ(host.contents("C:\\FILES\\FILES.BBS"), c.filesList);
    EXPECT_EQ(host.contents("C:\\X.SAV\\FILES.BBS"), c.savList);
    EXPECT_EQ(host.contents("FILES.BBS"), c.hereList);
  }
}

TEST(HandleLogLineTest, TheLogLineIsReadAsItsFirst80Columns) {
  // The path runs past column 80 of the log line: only its first part is seen.
  MemoryHost host;
  // 60 dots and the ten columns from the token's 'O' put the path in column 71. Ten columns remain
  // up to column 80, and they hold "C:\FILES\G".
  const std::string line = std::string(60, '.') + "OPUS DL   C:\\FILES\\GAME.ZIP";
  addBoard(host, line);
  EXPECT_EQ(runZorvik(std::vector<std::string>{"zorvik", "C:\\OPUS\\OPUS.LOG"}, host,
                      Settings{"NOTICE", "sysop"}),
            0);
  std::string console = "ZORVIK - The Velmontra version 0.92\r\nNOTICE\r\n";
  for (const std::string& printed : rejection(kNotAvailable, "C:\\FILES\\G")) {
    console += "\r\n" + printed;
  }
  EXPECT_EQ(host.console(), console + "\r\n");
  // No file has the shortened name, so the entry is rejected and GAME.ZIP keeps its count of 1.
  EXPECT_EQ(host.contents("C:\\FILES\\FILES.BBS"), kFilesList);
}

}  // namespace
}  // namespace zorvik::counting
