// Download entries in the log: what is taken as the file spec, which entries
// are rejected with which message, where the list is looked for, and how the
// long console messages are cut.
#include "harness.h"

namespace zorvik::e2e {
namespace {

// Typed out byte for byte for the two cases named SpelledOut and the two with a long path, which
// check the raw console output without going through screen(). Both lines end in CR LF, and those
// cases add one more CR LF before the first message. A change to the banner's text must be made
// here as well, or those cases fail however well their message is laid out.
const std::string kBannerBytes =
    "ZORVIK - The Velmontra version 0.92\r\n"
    "Download counts for Opus FILES.BBS lists\r\n";
// One entry, with its name in columns 1 to 8 and its counter from column 13. It also serves as a
// list that must stay untouched: in MissingList it lies in C:\OTHER, and in DotDotStopsAtDriveRoot
// a second copy lies outside the drive's directory.
const std::string kGameList = "GAME.ZIP    <7> A game\r\n";
// kGameList after one counted download: 7 has become 8 and the other bytes are the same, so a case
// that names it in .changes also checks that the description and the line end survive the rewrite.
// The two strings have to be edited together.
const std::string kGameListRaised = "GAME.ZIP    <8> A game\r\n";

std::string blanks(std::size_t count) { return std::string(count, ' '); }

// A 52-character directory name: with "C:\" and "\" around it the directory
// part of a file spec is 56 characters.
const std::string kLongArea = "SHAREWARE-GAMES-AND-PUZZLES-FROM-THE-EIGHTIES-AND-90";
// A 48-character directory part, giving a 57-character list path.
const std::string kDeepArea = "C:\\AREAS\\ADVENTURE\\DOS-CLASSICS\\NINETEEN-NINETY\\";
// Nine characters of directory, 57 of name and 4 of extension make 70. After the 10 columns of
// "OPUS DL   " the spec ends exactly at column 80, the last column of a log line that is read, so
// nothing is lost there and the cut to 64 is tested by itself. What remains is the directory and
// 55 times N, without the extension, and message 3 shows the spec in that shortened form.
const std::string kSeventyColumnSpec = "C:\\FILES\\" + std::string(57, 'N') + ".ZIP";

std::vector<Case> downloadEntryCases() {
  // Many cases rest on the split of a file spec at its last backslash. The part up to it gets
  // FILES.BBS appended and is cut to 64, so 56 + 9 = 65 loses the final S. The part after it is
  // the bare name, cut to 12 and sought in the list. A:GAME.ZIP therefore has no directory part:
  // the file is found on drive A:, but the list is the one in the current directory and its entry
  // must read A:GAME.ZIP. C:\FILES leads to the list C:\FILES.BBS, and a final backslash leaves an
  // empty name.
  return {
      {.name = "MissingFileMessageSpelledOut",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GONE.ZIP")), directory("c/FILES")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = kBannerBytes + "\r\n" + "File is not available for download!" + blanks(5) + " " +
              "C:\\FILES\\GONE.ZIP" + blanks(21) + "\r\n" + blanks(26) + "\r\n" + "\r\n",
       .status = 0},
      {.name = "LongSpecContinuesOnSecondConsoleLine",
       .tree = {file("opus.log",
                     downloadEntry("C:\\AREAS\\ADVENTURE\\CLASSICS\\1990\\ZORK-TRILOGY1.ZIP")),
                directory("c/AREAS")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = kBannerBytes + "\r\n" + "File is not available for download!" + blanks(5) + " " +
              "C:\\AREAS\\ADVENTURE\\CLASSICS\\1990\\ZORK-" + "\r\n" + "TRILOGY1.ZIP" + blanks(14) +
              "\r\n" + "\r\n",
       .status = 0},
      {.name = "WeekdayExtensions",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\WEEK.MON") +
                                     downloadEntry("C:\\X.SAV\\GAME.ZIP") +
                                     downloadEntry("C:\\FILES\\A.MO.TU") +
                                     downloadEntry("C:\\FILES\\week.mon")),
                file("c/FILES/week.mon", "news"),
                file("c/FILES/FILES.BBS", "week.mon    Weekly news\r\n"),
                file("c/X.SAV/GAME.ZIP", "game"), file("c/X.SAV/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(2, "C:\\FILES\\WEEK.MON") + rejection(2, "C:\\X.SAV\\GAME.ZIP") +
                     rejection(2, "C:\\FILES\\A.MO.TU") + Lines{message(6)} +
                     found("WEEK.MON", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", "week.mon    <1> Weekly news\r\n")}},
      {.name = "EmptyFileSpecs",
       .tree = {file("opus.log",
                     "+ 15 Mar 21:04:11 OPUS DL\r\n"
                     "+ 15 Mar 21:04:11 OPUS DL   \r\n"
                     "+ 15 Mar 21:04:11 OPUS DL  X\r\n"),
                directory("c")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "") + rejection(3, "") + rejection(3, "")),
       .status = 0},
      {.name = "TokenAtColumn71LeavesNoFileSpec",
       .tree = {file("opus.log", std::string(70, '=') + "OPUS DL   C:\\FILES\\GAME.ZIP\r\n" +
                                     std::string(69, '=') + "OPUS DL   Q:\\FILES\\GAME.ZIP\r\n"),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       // At column 70 only column 80 of the log line is left: "Q".
       .out = screen(rejection(3, "") + rejection(3, "Q")),
       .status = 0},
      {.name = "SeventyColumnSpecIsCutTo64",
       .tree = {file("opus.log", "OPUS DL   " + kSeventyColumnSpec + "\r\n"), directory("c/FILES")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, kSeventyColumnSpec.substr(0, 64))),
       .status = 0},
      {.name = "MissingList",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/OTHER/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(4, "C:\\FILES\\FILES.BBS")),
       .status = 0},
      {.name = "DirectoryPartOver55CutsListPath",
       .tree = {file("opus.log", "OPUS DL   C:\\" + kLongArea + "\\GAME.ZIP\r\n"),
                file("c/" + kLongArea + "/GAME.ZIP", "game"),
                file("c/" + kLongArea + "/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(4, "C:\\" + kLongArea + "\\FILES.BB")),
       .status = 0},
      {.name = "NoEntryInList",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", "TOOL.ZIP    <3> A tool\r\n-- GAME.ZIP moved away\r\n")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(5, "C:\\FILES\\FILES.BBS")),
       .status = 0},
      {.name = "EmptyList",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", "")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(5, "C:\\FILES\\FILES.BBS")),
       .status = 0},
      {.name = "SpecEndingInBackslashMatchesNothing",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\")), file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", "GAME.ZIP    <7> A game\r\n   indented\r\n\r\nx\r\n")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(5, "C:\\FILES\\FILES.BBS")),
       .status = 0},
      {.name = "FoundMessageSpelledOut",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = kBannerBytes + "\r\n" + "GAME.ZIP" + blanks(4) + " was found in " +
              "C:\\FILES\\FILES.BBS" + blanks(35) + "\r\n" + blanks(11) + "\r\n",
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "FoundMessageWithLongListPath",
       .tree = {file("opus.log", "OPUS DL   " + kDeepArea + "GAME.ZIP\r\n"),
                file("c/AREAS/ADVENTURE/DOS-CLASSICS/NINETEEN-NINETY/GAME.ZIP", "game"),
                file("c/AREAS/ADVENTURE/DOS-CLASSICS/NINETEEN-NINETY/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = kBannerBytes + "\r\n" + "GAME.ZIP" + blanks(4) + " was found in " + kDeepArea +
              "FILES" + "\r\n" + ".BBS" + blanks(7) + "\r\n",
       .status = 0,
       .changes = {file("c/AREAS/ADVENTURE/DOS-CLASSICS/NINETEEN-NINETY/FILES.BBS",
                        kGameListRaised)}},
      {.name = "FoundShowsBareNameInCapitals",
       .tree = {file("opus.log", downloadEntry("c:\\files\\game.zip")),
                file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", "game.zip    <3> A game\r\n")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "c:\\files\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", "game.zip    <4> A game\r\n")}},
      {.name = "SpecWithoutDirectoryUsesCurrentDirectory",
       .tree = {file("work/opus.log", downloadEntry("GAME.ZIP")), file("work/GAME.ZIP", "game"),
                file("work/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC, .workingDirectory = "work"},
       .out = screen(found("GAME.ZIP", "FILES.BBS")),
       .status = 0,
       .changes = {file("work/FILES.BBS", kGameListRaised)}},
      {.name = "DriveWithoutBackslashUsesListInCurrentDirectory",
       .tree = {file("work/opus.log", downloadEntry("A:GAME.ZIP")), file("a/GAME.ZIP", "game"),
                file("a/FILES.BBS", kGameList),
                file("work/FILES.BBS", "A:GAME.ZIP  <1> Named with its drive\r\n")},
       .command = {.arguments = {"opus.log"},
                   .environment = {"ZORVIK_DRIVE_A={root}/a"},
                   .workingDirectory = "work"},
       .out = screen(found("A:GAME.ZIP", "FILES.BBS")),
       .status = 0,
       .changes = {file("work/FILES.BBS", "A:GAME.ZIP  <2> Named with its drive\r\n")}},
      {.name = "TokenTwiceSpecFollowsTheFirst",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\X OPUS DL   C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\X OPUS DL   C:\\FILES\\GAME.ZIP")),
       .status = 0},
      {.name = "ThreeColumnsAfterTokenAreNotExamined",
       .tree = {file("opus.log", "+ 15 Mar 21:04:11 OPUS DL#1:C:\\FILES\\GAME.ZIP\r\n"),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "BareNameIsCutTo12",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\VERYLONGNAME.ZIP")),
                file("c/FILES/VERYLONGNAME.ZIP", "long"),
                file("c/FILES/FILES.BBS",
                     "VERYLONGNAME.ZIP <4> Its whole name\r\n"
                     "VERYLONGNAME <1> Its name cut to 12\r\n")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("VERYLONGNAME", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS",
                        "VERYLONGNAME.ZIP <4> Its whole name\r\n"
                        "VERYLONGNAME <2> Its name cut to 12\r\n")}},
      {.name = "RejectedEntriesDoNotStopTheRun",
       .tree = {file("opus.log", "= 15 Mar 21:03:58 OPUS Begin, v1.10\r\n" +
                                     downloadEntry("C:\\FILES\\GONE.ZIP") +
                                     downloadEntry("C:\\EMPTY\\GAME.ZIP") +
                                     downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList),
                file("c/EMPTY/GAME.ZIP", "game")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP") + rejection(4, "C:\\EMPTY\\FILES.BBS") +
                     found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "UnmappedDriveStopsTheRun",
       // Changed on purpose: a drive without a variable used to name nothing
       // (message 3, status 0), which lost every download of a misconfigured
       // night; now it is a configuration error that ends the run.
       .tree = {file("opus.log", downloadEntry("D:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .err = "zorvik: drive D: is not mapped; set ZORVIK_DRIVE_D to its directory\r\n",
       .status = 3},
      {.name = "DotDotStopsAtDriveRoot",
       .tree = {file("opus.log", downloadEntry("C:\\..\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList),
                file("FILES/GAME.ZIP", "outside"), file("FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:\\..\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "DirectoryAsFileSpec",
       .tree = {file("opus.log", downloadEntry("C:\\FILES")), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(4, "C:\\FILES.BBS")),
       .status = 0},
      {.name = "ListThatIsDirectoryCannotBeOpened",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), directory("c/FILES/FILES.BBS")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .err = explained(report("F6414", "OPEN", "C:\\FILES\\FILES.BBS"),
                        "cannot open the list C:\\FILES\\FILES.BBS (" +
                            hostPathOf("c/FILES/FILES.BBS") + "): it is a directory"),
       .status = 1},
      {.name = "TabInFileSpecIsText",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP\t")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GAME.ZIP\t")),
       .status = 0},
      {.name = "WeekdayExtensionBeyondColumn64IsNotSeen",
       .tree = {file("opus.log", "OPUS DL   C:\\FILES\\" + std::string(55, 'N') + ".MON\r\n"),
                directory("c/FILES")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\" + std::string(55, 'N'))),
       .status = 0},
  };
}

// GoogleTest takes the suite name from the fixture class, so this table has a class of its own
// although it adds nothing to CaseTest. Run on CaseTest directly, the cases would go under that
// name and a filter on DownloadEntries would no longer select them.
class DownloadEntries : public CaseTest {};
// The body runs once for each Case, on a new fixture object each time, so a failed check in one
// case does not keep the later ones from running.
TEST_P(DownloadEntries, Run) { runCase(GetParam()); }
// GoogleTest evaluates downloadEntryCases() while it initialises, after main has started, so the
// strings above that the table is built from already have their values. ValuesIn keeps its own
// copy of the cases. caseName supplies the last part of each test's name, and GoogleTest requires
// those parts to be unique within the suite and made of ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(E2E, DownloadEntries, ::testing::ValuesIn(downloadEntryCases()), caseName);

}  // namespace
}  // namespace zorvik::e2e
