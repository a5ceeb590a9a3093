// Every way a run ends: the usage text, a missing log, the log's own
// failures, the console's failures, and how the log name is taken.
#include "harness.h"

namespace zorvik::e2e {
namespace {

const std::string kGameList = "GAME.ZIP    <7> A game\r\n";
const std::string kGameListRaised = "GAME.ZIP    <8> A game\r\n";

std::vector<Case> runEndingCases() {
  return {
      {.name = "NoArgumentPrintsUsage",
       .tree = {},
       .command = {.arguments = {}},
       .out = "ZORVIK - The Velmontra version 0.92\r\n"
              "Download counts for Opus FILES.BBS lists\r\n"
              "\r\n"
              "ZORVIK command line was NOT given.  To run, you\r\n"
              "must give a valid FILESPEC on the command line!\r\n"
              "\r\n"
              "Example:  ZORVIK d:\\temp\\opus.log\r\n"
              "\r\n",
       .status = 2},
      {.name = "LogMissing",
       .tree = {file("other.log", downloadEntry("C:\\FILES\\GAME.ZIP"))},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = "ZORVIK - The Velmontra version 0.92\r\n"
              "Download counts for Opus FILES.BBS lists\r\n"
              "\r\n"
              "Opus LOG drive, path/filespec not found!\r\n",
       .status = 1},
      {.name = "EmptyQuotedArgumentIsMissingLog",
       .tree = {},
       .command = {.arguments = {""}},
       .out = screen({message(1)}),
       .status = 1},
      {.name = "BlankArgumentIsMissingLog",
       .tree = {},
       .command = {.arguments = {"   "}},
       .out = screen({message(1)}),
       .status = 1},
      // Each log in turn, the banner once; the first that does not end
      // well ends the run, the logs after it not looked at.
      {.name = "EveryLogIsCountedInTurnUntilOneFails",
       .tree = {file("opus.log", ""), file("second.log", downloadEntry("C:\\FILES\\GONE.ZIP")),
                directory("c/FILES"), file("third.log", downloadEntry("C:\\FILES\\GONE.ZIP"))},
       .command = {.arguments = {"opus.log", "second.log", "missing.log", "third.log"},
                   .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP") + Lines{message(1)}),
       .status = 1},
      // A log after the first is the operator's name too, not one of a
      // log's lines: it need not lie on a drive.
      {.name = "EveryLogByItsHostPath",
       .tree = {file("logs/one.log", downloadEntry("C:\\FILES\\GONE.ZIP")),
                file("logs/two.log", downloadEntry("C:\\FILES\\GONE.ZIP")),
                directory("c/FILES")},
       .command = {.arguments = {"{root}/logs/one.log", "{root}/logs/two.log"},
                   .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP") + rejection(3, "C:\\FILES\\GONE.ZIP")),
       .status = 0},
      {.name = "LogNameWithBlanksStaysOneArgument",
       // On Windows the argument goes through a command line and back.
       .tree = {file("my logs/opus log.txt", downloadEntry("C:\\FILES\\GONE.ZIP")),
                directory("c/FILES")},
       .command = {.arguments = {"my logs\\opus log.txt", "two \"quoted\\\" words\\"},
                   .environment = kDriveC},
       // The second argument, one word too, names a log that is not there.
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP") + Lines{message(1)}),
       .status = 1},
      {.name = "LogPathLongerThan32IsUsedWhole",
       .tree = {file("logs/a-log-directory-with-a-long-name/OPUS.LOG",
                     downloadEntry("C:\\FILES\\GONE.ZIP")),
                directory("c/FILES")},
       .command = {.arguments = {"logs/a-log-directory-with-a-long-name/OPUS.LOG"},
                   .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP")),
       .status = 0},
      {.name = "LogPathIsNotCutTo32",
       // The first 32 characters of the argument name an existing log.
       .tree = {file("logs/a-log-directory-with-a-long", downloadEntry("C:\\FILES\\GONE.ZIP"))},
       .command = {.arguments = {"logs/a-log-directory-with-a-long-name.log"},
                   .environment = kDriveC},
       .out = screen({message(1)}),
       .status = 1},
      {.name = "DirectoryAsLog",
       .tree = {directory("c/OPUS")},
       .command = {.arguments = {"C:\\OPUS"}, .environment = kDriveC},
       .out = "ZORVIK - The Velmontra version 0.92\r\n"
              "Download counts for Opus FILES.BBS lists\r\n"
              "\r\n",
       .err = "\r\nrun-time error F6414: OPEN(C:\\OPUS)\r\n\r\n"
              "zorvik: cannot open the log C:\\OPUS (" +
              hostPathOf("c/OPUS") + "): it is a directory\n",
       .status = 1},
      {.name = "DirectoryAsLogInSmallLettersShowsAsTyped",
       .tree = {directory("c/OPUS")},
       .command = {.arguments = {"c:\\opus"}, .environment = kDriveC},
       .out = screen({}),
       .err = explained(
           report("F6414", "OPEN", "c:\\opus"),
           "cannot open the log c:\\opus (" + hostPathOf("c/OPUS") + "): it is a directory"),
       .status = 1},
      {.name = "BlanksAroundLogNameNeverShow",
       .tree = {directory("opus")},
       .command = {.arguments = {"  opus  "}},
       .out = screen({}),
       .err = explained(report("F6414", "OPEN", "opus"),
                        "cannot open the log opus: it is a directory"),
       .status = 1},
      {.name = "EmptyLog",
       .tree = {file("opus.log", "")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .status = 0},
      {.name = "LogWithoutEntries",
       .tree = {file("opus.log",
                     "= 15 Mar 21:03:58 OPUS Begin, v1.10\r\n"
                     "+ 15 Mar 21:04:11 opus dl   C:\\FILES\\GAME.ZIP\r\n"
                     "+ 15 Mar 21:04:11 OPUS  DL  C:\\FILES\\GAME.ZIP\r\n"
                     "+ 15 Mar 21:04:11 Opus DL   C:\\FILES\\GAME.ZIP\r\n"
                     "+ 15 Mar 21:04:11 OPUSDL    C:\\FILES\\GAME.ZIP\r\n"
                     "= 15 Mar 21:09:40 OPUS End of session\r\n"),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .status = 0},
      {.name = "LogReadFromPipeThroughCon",
       .tree = {file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"CON"},
                   .environment = kDriveC,
                   .standardInput = "= 15 Mar 21:03:58 OPUS Begin, v1.10\r\n" +
                                    downloadEntry("C:\\FILES\\GAME.ZIP")},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "StandardOutputOnFullDisk",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"},
                   .environment = kDriveC,
                   .standardOutputPath = "/dev/full"},
       .out = "",
       // Under wine, its words for a full disk.
       .err = "\r\nrun-time error F6422: WRITE(CON)\r\n\r\n"
              "zorvik: cannot write to standard output: " +
              systemReason("No space left on device", "Disk full") + "\n",
       .status = 1},
      {.name = "StandardOutputToFileGetsExactBytes",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GONE.ZIP")), directory("c/FILES")},
       .command = {.arguments = {"opus.log"},
                   .environment = kDriveC,
                   .standardOutputPath = "{root}/screen.txt"},
       .out = "",
       .status = 0,
       .changes = {file("screen.txt", screen(rejection(3, "C:\\FILES\\GONE.ZIP")), 0644)}},
      {.name = "LogNamedAsItsOwnList",
       .tree = {file("c/FILES/FILES.BBS",
                     "GAME.ZIP    <1> A game\r\n" + downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game")},
       .command = {.arguments = {"c:\\files\\files.bbs"}, .environment = kDriveC},
       .out = screen({}),
       .err = explained(report("F6413", "OPEN", "C:\\FILES\\FILES.BBS"),
                        "cannot open the list C:\\FILES\\FILES.BBS (" +
                            hostPathOf("c/FILES/FILES.BBS") + "): it is open already in this run"),
       .status = 1},
      {.name = "LogUnreadable",
       // Reading /proc/self/mem at offset 0 fails with EIO.
       .tree = {symlink("mem.log", "/proc/self/mem")},
       .command = {.arguments = {"mem.log"}},
       .out = screen({}),
       .err = explained(
           report("F6500", "READ", "mem.log"),
           "cannot read the log mem.log: " + systemReason("Input/output error", "Not ready")),
       .status = 1},
      {.name = "UnreadableListEndsRunWithMessage8",
       // A list is read only where it lies inside a mapped drive, so the
       // process's own directory in /proc is mapped as a drive too.
       .tree = {file("opus.log",
                     downloadEntry("C:\\FILES\\GAME.ZIP") + downloadEntry("C:\\TOOLS\\TOOL.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), symlink("c/FILES/FILES.BBS", "/proc/self/mem"),
                file("c/TOOLS/TOOL.ZIP", "tool"),
                file("c/TOOLS/FILES.BBS", "TOOL.ZIP    <1> t\r\n")},
       .command = {.arguments = {"opus.log"},
                   .environment = {"ZORVIK_DRIVE_C={root}/c", "ZORVIK_DRIVE_P=/proc/self"}},
       .out = "ZORVIK - The Velmontra version 0.92\r\n"
              "Download counts for Opus FILES.BBS lists\r\n"
              "\r\n"
              "Unknown error, ship log file to sysop!  \r\n",
       .status = 1},
      {.name = "NulAsLogIsEmpty",
       .tree = {},
       .command = {.arguments = {"NUL"}},
       .out = screen({}),
       .status = 0},
  };
}

// The log is read as a line file: lines cut at 80 columns, a CR ending the
// stored part, Ctrl-Z/NUL runs ending the file when they reach its end and
// ending a line when they are 1024 bytes long or longer (holes).
std::vector<Case> logReadingCases() {
  const std::string lastLine = "+ 15 Mar 21:04:11 OPUS DL   C:\\FILES\\GONE.ZIP";
  const std::string log1024 = std::string(1024 - lastLine.size() - 2, '=') + "\r\n" + lastLine;
  const Tree board = {directory("c/FILES"), file("c/FILES/GAME.ZIP", "game"),
                      file("c/FILES/FILES.BBS", kGameList)};
  auto withLog = [&board](std::string log) {
    Tree tree = board;
    tree.push_back(file("opus.log", std::move(log)));
    return tree;
  };
  return {
      {.name = "LogLineIsCutAt80",
       .tree = withLog(std::string(60, '=') + "OPUS DL   C:\\FILES\\G" +
                       downloadEntry("C:\\FILES\\GAME.ZIP")),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\G")),
       .status = 0},
      {.name = "LogLinesEndedByLineFeedCarriageReturn",
       // Only the first line is read whole; every later one starts with its CR.
       .tree = withLog("+ 15 Mar 21:04:11 OPUS DL   C:\\FILES\\GONE.ZIP\n\r"
                       "+ 15 Mar 21:04:12 OPUS DL   C:\\FILES\\GAME.ZIP\n\r"),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP")),
       .status = 0},
      {.name = "LogTextAfterStrayCarriageReturnIsNotSeen",
       .tree = withLog("= 15 Mar 21:03:58 OPUS Begin\r" + downloadEntry("C:\\FILES\\GAME.ZIP")),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .status = 0},
      {.name = "LogLastLineWithoutEndAt1024Bytes",
       .tree = withLog(log1024),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP")),
       .status = 0},
      {.name = "LogEndingInCtrlZ",
       .tree = withLog(downloadEntry("C:\\FILES\\GONE.ZIP") + "\x1A"),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP")),
       .status = 0},
      {.name = "LogLongNulRunIsAHole",
       // Changed on purpose: a run of 1024 NUL bytes with more after it is a
       // hole in the log, read through like a line end; it used to end the
       // log, so GAME.ZIP was not counted.
       .tree = withLog(downloadEntry("C:\\FILES\\GONE.ZIP") + std::string(1024, '\0') +
                       downloadEntry("C:\\FILES\\GAME.ZIP")),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out =
           screen(rejection(3, "C:\\FILES\\GONE.ZIP") + found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "LogNulHeadAndCtrlZHoleInALine",
       // What a truncated copy leaves: NUL bytes at the head; then a Ctrl-Z
       // hole inside a line, which ends it: the entry after it is read.
       .tree = withLog(std::string(8192, '\0') + downloadEntry("C:\\FILES\\GAME.ZIP") +
                       "+ 15 Mar 21:04:11 OPUS DL   C:\\FILES\\GO" + std::string(4096, '\x1A') +
                       downloadEntry("C:\\FILES\\GAME.ZIP")),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS") + rejection(3, "C:\\FILES\\GO") +
                     found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", "GAME.ZIP    <9> A game\r\n")}},
      {.name = "LogWithHolesFromAPipe",
       // Through a pipe the log comes in pieces; the lines are the same.
       .tree = board,
       .command = {.arguments = {"CON"},
                   .environment = kDriveC,
                   .standardInput =
                       std::string(70000, '\0') + downloadEntry("C:\\FILES\\GAME.ZIP") +
                       std::string(1023, '\x1A') + "\r\n" + downloadEntry("C:\\FILES\\GAME.ZIP") +
                       std::string(100000, '\x1A')},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS") +
                     found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", "GAME.ZIP    <9> A game\r\n")}},
      {.name = "LogLongRunAtTheEndEndsTheLog",
       .tree = withLog(downloadEntry("C:\\FILES\\GONE.ZIP") + std::string(5000, '\x1A')),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP")),
       .status = 0},
      {.name = "LogNulRunOf1023IsText",
       .tree = withLog(downloadEntry("C:\\FILES\\GONE.ZIP") + std::string(1023, '\0') + "\r\n" +
                       downloadEntry("C:\\FILES\\LOST.ZIP")),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP") + rejection(3, "C:\\FILES\\LOST.ZIP")),
       .status = 0},
      {.name = "LogShortCtrlZRunIsText",
       .tree = withLog(downloadEntry("C:\\FILES\\GONE.ZIP") + "\x1A\x1A" +
                       downloadEntry("C:\\FILES\\LOST.ZIP")),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(3, "C:\\FILES\\GONE.ZIP") + rejection(3, "C:\\FILES\\LOST.ZIP")),
       .status = 0},
  };
}

class LogReading : public CaseTest {};
TEST_P(LogReading, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, LogReading, ::testing::ValuesIn(logReadingCases()), caseName);

class RunEndings : public CaseTest {};
TEST_P(RunEndings, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, RunEndings, ::testing::ValuesIn(runEndingCases()), caseName);

// Standard output to a file that may grow only so far: whatever the limit,
// the file holds the screen up to it, and the run fails (WRITE(CON)) exactly
// when a console line that still has characters to print stores none of
// them; a line end cut short is passed over, as is a line stored in part.
TEST(ConsoleCutOff, EveryLimitGivesTheScreenUpToItAndFailsOnlyForALineStoredNotAtAll) {
  ZORVIK_SKIP_ON_WINDOWS("a file-size limit would reach wine's own server");
  const std::string screenBytes = screen(rejection(3, "C:\\FILES\\GONE.ZIP"));
  // Where the last console line with characters starts: with the limit at or
  // below it, that line stores nothing.
  std::size_t lastLineStart = 0;
  for (std::size_t at = 0; at < screenBytes.size();) {
    const std::size_t end = screenBytes.find("\r\n", at);
    if (end > at) lastLineStart = at;
    at = end + 2;
  }
  for (std::size_t limit = 0; limit <= screenBytes.size() + 1; ++limit) {
    SCOPED_TRACE("file-size limit " + std::to_string(limit));
    const bool fails = limit <= lastLineStart;
    runCase({.name = "CutOff",
             .tree = {file("opus.log", downloadEntry("C:\\FILES\\GONE.ZIP")), directory("c/FILES")},
             .command = {.arguments = {"opus.log"},
                         .environment = kDriveC,
                         .fileSizeLimit = limit,
                         .standardOutputPath = "{root}/screen.txt"},
             .err = fails ? explained(report("F6421", "WRITE", "CON"),
                                      "cannot write to standard output: File too large")
                          : "",
             .status = fails ? 1 : 0,
             .changes = {file("screen.txt", screenBytes.substr(0, limit), 0644)}});
  }
}

}  // namespace
}  // namespace zorvik::e2e
