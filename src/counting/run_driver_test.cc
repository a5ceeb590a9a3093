#include "counting/run_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counting/list_batch.h"
#include "host/virtual/memory_host.h"
#include "text/line_file.h"

namespace zorvik::counting {
namespace {

using host::MemoryHost;
using Operation = MemoryHost::Operation;

std::string padded(std::string_view text, std::size_t width) {
  return std::string(text) + std::string(width - text.size(), ' ');
}

// Everything a run writes to the console: the banner, then the given lines,
// each line ended by CR LF.
std::string consoleOf(const std::vector<std::string>& lines) {
  std::string console = "ZORVIK - The Velmontra version 0.92\r\nNOTICE";
  for (const std::string& line : lines) console += "\r\n" + line;
  return console + "\r\n";
}

std::string report(std::string_view line) {
  return "\r\nrun-time error " + std::string(line) + "\r\n\r\n";
}

// The report, then the line that says where and why.
std::string report(std::string_view line, std::string_view explanation) {
  return report(line) + "zorvik: " + std::string(explanation) + "\n";
}

std::vector<std::string> foundIn(std::string_view name, std::string_view listPath) {
  const std::string text = padded(name, 12) + " was found in " + padded(listPath, 64);
  return {text.substr(0, 79), text.substr(79)};
}

const std::string kLogNotFound = "Opus LOG drive, path/filespec not found!";
const std::string kUnknownError = padded("Unknown error, ship log file to sysop!", 40);

class RunDriverTest : public ::testing::Test {
 protected:
  int run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "zorvik");
    return runZorvik(arguments, host_, Settings{"NOTICE", "sysop"});
  }

  // Two file areas, each with one entry.
  void addBoard(std::string log) {
    host_.addFile("C:\\OPUS\\OPUS.LOG", std::move(log));
    host_.addFile("C:\\GAMES\\GAME.ZIP", "zip");
    host_.addFile("C:\\GAMES\\FILES.BBS", kGames);
    host_.addFile("C:\\TOOLS\\TOOL.ZIP", "zip");
    host_.addFile("C:\\TOOLS\\FILES.BBS", kTools);
  }

  // Makes every operation of the kind on the name fail with `number`.
  void failEvery(Operation failing, std::string_view name, int number) {
    host_.setFault(
        [=, name = MemoryHost::canonical(name)](Operation operation, std::string_view on) {
          return operation == failing && MemoryHost::canonical(on) == name ? number : 0;
        });
  }

  const std::string kGames = "GAME.ZIP  <4> A game\r\n";
  const std::string kTools = "TOOL.ZIP  <9> A tool\r\n";
  const std::string kGameEntry = "+ 14 Jan 23:12:45 OPUS DL   C:\\GAMES\\GAME.ZIP\r\n";
  const std::string kToolEntry = "+ 14 Jan 23:13:02 OPUS DL   C:\\TOOLS\\TOOL.ZIP\r\n";
  MemoryHost host_;
};

TEST_F(RunDriverTest, NoArgumentPrintsTheUsageAndLooksForNoLog) {
  bool opened = false;
  host_.setFault([&](Operation operation, std::string_view) {
    opened = opened || operation != Operation::kConsole;
    return 0;
  });
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(host_.console(), consoleOf({"", "ZORVIK command line was NOT given.  To run, you",
                                        "must give a valid FILESPEC on the command line!", "",
                                        "Example:  ZORVIK d:\\temp\\opus.log", ""}));
  EXPECT_EQ(host_.errors(), "");
  EXPECT_FALSE(opened);
}

TEST_F(RunDriverTest, AMissingLogPrintsMessage1) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"C:\\OPUS\\NONE.LOG"}, std::vector<std::string>{""},
        std::vector<std::string>{"   "}}) {
    SCOPED_TRACE(arguments[0]);
    host_ = MemoryHost();
    EXPECT_EQ(run(arguments), 1);
    EXPECT_EQ(host_.console(), consoleOf({"", kLogNotFound}));
    EXPECT_EQ(host_.errors(), "");
  }
}

TEST_F(RunDriverTest, TheEndOfTheLogEndsTheRunWithStatus0) {
  for (const std::string& log :
       {std::string(), std::string("= 14 Jan OPUS Begin\r\n\r\n"), std::string("\x1A")}) {
    host_ = MemoryHost();
    host_.addFile("C:\\OPUS\\OPUS.LOG", log);
    EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 0);
    EXPECT_EQ(host_.console(), consoleOf({""}));
    EXPECT_EQ(host_.errors(), "");
    EXPECT_EQ(host_.openHandles(), 0);
  }
}

TEST_F(RunDriverTest, HandlesEveryEntryOfEveryLogInTurn) {
  addBoard(kGameEntry + "= noise\r\n" + kToolEntry + kGameEntry);
  host_.addFile("C:\\OPUS\\OTHER.LOG", kToolEntry);
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG", "C:\\OPUS\\OTHER.LOG"}), 0);
  std::vector<std::string> lines = {""};
  for (auto [name, list] : {std::pair{"GAME.ZIP", "C:\\GAMES\\FILES.BBS"},
                            std::pair{"TOOL.ZIP", "C:\\TOOLS\\FILES.BBS"},
                            std::pair{"GAME.ZIP", "C:\\GAMES\\FILES.BBS"},
                            std::pair{"TOOL.ZIP", "C:\\TOOLS\\FILES.BBS"}}) {
    for (const std::string& line : foundIn(name, list)) lines.push_back(line);
  }
  EXPECT_EQ(host_.console(), consoleOf(lines));
  EXPECT_EQ(host_.errors(), "");
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <6> A game\r\n");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), "TOOL.ZIP  <11> A tool\r\n");
}

// More logs than line files may be open at once (20): each is closed once
// its entries are in.
TEST_F(RunDriverTest, MoreLogsThanOpenFilesAreEachCounted) {
  addBoard(kToolEntry);
  std::vector<std::string> logs = {"C:\\OPUS\\OPUS.LOG"};
  for (int i = 1; i < 25; ++i) {
    logs.push_back("C:\\OPUS\\NODE" + std::to_string(i) + ".LOG");
    host_.addFile(logs.back(), kToolEntry);
  }
  EXPECT_EQ(run(logs), 0) << host_.errors();
  EXPECT_EQ(host_.errors(), "");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), "TOOL.ZIP  <34> A tool\r\n");
  EXPECT_EQ(host_.openHandles(), 0);
}

// The first log whose run does not end well ends the whole run: the logs
// after it are not looked at.
TEST_F(RunDriverTest, AMissingLogAmongSeveralEndsTheRunThere) {
  addBoard(kGameEntry);
  host_.addFile("C:\\OPUS\\OTHER.LOG", kToolEntry);
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG", "C:\\OPUS\\NONE.LOG", "C:\\OPUS\\OTHER.LOG"}), 1);
  std::vector<std::string> lines = {""};
  for (const std::string& line : foundIn("GAME.ZIP", "C:\\GAMES\\FILES.BBS")) lines.push_back(line);
  lines.push_back(kLogNotFound);
  EXPECT_EQ(host_.console(), consoleOf(lines));
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <5> A game\r\n");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), kTools);
  EXPECT_EQ(host_.openHandles(), 0);
}

// The operator may name the log anywhere; once it is open, names come from
// its lines and must stay on the drives: a host path or a climb out of the
// current directory there does not exist, though the same name served for
// the log.
TEST_F(RunDriverTest, NamesFromTheLogStayOnTheDrivesButTheLogMayLieAnywhere) {
  const std::string entries =
      "+ 14 Jan OPUS DL   \\GAMES\\GAME.ZIP\r\n"
      "+ 14 Jan OPUS DL   ..\\GAMES\\GAME.ZIP\r\n"
      "+ 14 Jan OPUS DL   \\LOGS\\FILES.BBS\r\n" +
      kGameEntry;
  for (const char* logName : {"\\LOGS\\OPUS.LOG", "..\\LOGS\\OPUS.LOG"}) {
    host_ = MemoryHost();
    addBoard("");
    host_.addFile(logName, entries);
    host_.addFile("\\GAMES\\GAME.ZIP", "zip");
    host_.addFile("\\GAMES\\FILES.BBS", kGames);
    host_.addFile("..\\GAMES\\GAME.ZIP", "zip");
    host_.addFile("..\\GAMES\\FILES.BBS", kGames);
    EXPECT_EQ(run({logName}), 0);
    std::vector<std::string> lines = {""};
    for (const char* spec : {"\\GAMES\\GAME.ZIP", "..\\GAMES\\GAME.ZIP", "\\LOGS\\FILES.BBS"}) {
      const std::string text =
          padded("File is not available for download!", 40) + " " + padded(spec, 64);
      lines.insert(lines.end(), {text.substr(0, 79), text.substr(79), ""});
    }
    for (const std::string& line : foundIn("GAME.ZIP", "C:\\GAMES\\FILES.BBS"))
      lines.push_back(line);
    EXPECT_EQ(host_.console(), consoleOf(lines)) << logName;
    EXPECT_EQ(host_.contents("\\GAMES\\FILES.BBS"), kGames);
    EXPECT_EQ(host_.contents("..\\GAMES\\FILES.BBS"), kGames);
    EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <5> A game\r\n");
  }
}

TEST_F(RunDriverTest, ALogThatIsADirectoryEndsWithAnOpenReport) {
  host_.addDirectory("C:\\OPUS");
  EXPECT_EQ(run({"C:\\OPUS"}), 1);
  EXPECT_EQ(host_.errors(),
            report("F6414: OPEN(C:\\OPUS)", "cannot open the log C:\\OPUS: it is a directory"));
  EXPECT_EQ(host_.console(), consoleOf({""}));
}

TEST_F(RunDriverTest, ALogThatCannotBeOpenedIsReportedUnderItsNameAsGiven) {
  addBoard(kGameEntry);
  const struct {
    int number;
    std::string_view reason;
  } failures[] = {{6417, "the system has no free file handle"},
                  {6700, "no memory is left"},
                  {6416, "no such file or directory"}};
  for (const auto& [number, reason] : failures) {
    failEvery(Operation::kOpen, "C:\\OPUS\\OPUS.LOG", number);
    const std::string before = host_.errors();
    EXPECT_EQ(run({"  c:\\opus\\Opus.Log "}), 1);
    EXPECT_EQ(host_.errors().substr(before.size()),
              report("F" + std::to_string(number) + ": OPEN(c:\\opus\\Opus.Log)",
                     "cannot open the log c:\\opus\\Opus.Log (C:\\OPUS\\OPUS.LOG): " +
                         std::string(reason)));
  }
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), kGames);
}

TEST_F(RunDriverTest, ALogReadFailureIsReportedUnderTheLogsNameAndStopsTheRun) {
  // The first block of the log holds the game entry; the second cannot be
  // read. The log is read once: its drives are checked as it is counted.
  std::string log = kGameEntry;
  while (log.size() < text::LineFile::kReadBlock + 100) log += "= 14 Jan 23:12:50 noise line\r\n";
  addBoard(log + kToolEntry);
  int reads = 0;
  host_.setFault([&](Operation operation, std::string_view name) {
    if (operation != Operation::kRead || MemoryHost::canonical(name) != "C:\\OPUS\\OPUS.LOG")
      return 0;
    ++reads;
    return reads == 2 ? 6500 : 0;
  });
  EXPECT_EQ(run({" C:\\opus\\opus.log  "}), 1);
  EXPECT_EQ(host_.errors(), report("F6500: READ(C:\\opus\\opus.log)",
                                   "cannot read the log C:\\opus\\opus.log (C:\\OPUS\\OPUS.LOG): "
                                   "the system failed to read it"));
  std::vector<std::string> lines = {""};
  for (const std::string& line : foundIn("GAME.ZIP", "C:\\GAMES\\FILES.BBS")) lines.push_back(line);
  EXPECT_EQ(host_.console(), consoleOf(lines));
  // The list rewritten before the failure keeps its new contents.
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <5> A game\r\n");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), kTools);
  EXPECT_EQ(host_.openHandles(), 0);
}

// An unmapped drive anywhere in the log stops the run before anything is
// written, with nothing shown of the entries before it: met by the counting
// before the log's first commit, or looked for in the rest of the log
// before that commit, however it comes (a commit's worth of entries, or a
// failure that ends the run first).
TEST_F(RunDriverTest, AnUnmappedDriveAnywhereStopsTheRunBeforeAnythingIsWritten) {
  const std::string kUnmapped = "+ 14 Jan 23:14:00 OPUS DL   D:\\FILES\\GAME.ZIP\r\n";
  std::string aCommitsWorth;
  for (std::size_t i = 0; i < ListBatch::kMaxEntries; ++i) aCommitsWorth += kGameEntry;
  const struct {
    const char* name;
    std::string log;
    std::string gamesList;
  } cases[] = {
      {"met by the counting", kGameEntry + kToolEntry + kUnmapped, kGames},
      {"after a commit's worth of entries", aCommitsWorth + kToolEntry + kUnmapped, kGames},
      {"after a counter that is not a number", kToolEntry + kGameEntry + kUnmapped,
       "GAME.ZIP  <1a> A game\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = MemoryHost();
    host_.setDrive('D', host::DriveMapping{host::DriveMapping::State::kUnset, {}});
    addBoard(c.log);
    host_.addFile("C:\\GAMES\\FILES.BBS", c.gamesList);
    EXPECT_EQ(run({"--summary", "C:\\OPUS\\OPUS.LOG"}), 3);
    EXPECT_EQ(host_.console(), consoleOf({""}));
    const std::string errors = host_.errors();
    EXPECT_EQ(errors.substr(0, errors.find('\n') + 1),
              "zorvik: drive D: is not mapped; set ZORVIK_DRIVE_D to its directory\r\n");
    EXPECT_NE(errors.find(": 0 download entries: 0 counted in 0 lists, 0 passed over, 0 capped"),
              std::string::npos)
        << errors;
    EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), c.gamesList);
    EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), kTools);
    EXPECT_EQ(host_.openHandles(), 0);
  }
}

// The same after a list that cannot be read (message 8), which stops the
// counting before the drive's entry: nothing shown but the drive's line.
TEST_F(RunDriverTest, AnUnmappedDriveAfterAListThatCannotBeReadStopsTheRunFirst) {
  host_.setDrive('D', host::DriveMapping{host::DriveMapping::State::kUnset, {}});
  addBoard(kToolEntry + kGameEntry + "+ 14 Jan 23:14:00 OPUS DL   D:\\FILES\\GAME.ZIP\r\n");
  failEvery(Operation::kRead, "C:\\GAMES\\FILES.BBS", 6500);
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 3);
  EXPECT_EQ(host_.console(), consoleOf({""}));
  EXPECT_EQ(host_.errors(),
            "zorvik: drive D: is not mapped; set ZORVIK_DRIVE_D to its directory\r\n");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), kTools);
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(RunDriverTest, AListThatCannotBeReadPrintsMessage8AndHandlesNoLaterLine) {
  addBoard(kGameEntry + kToolEntry);
  failEvery(Operation::kRead, "C:\\GAMES\\FILES.BBS", 6500);
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 1);
  EXPECT_EQ(host_.console(), consoleOf({"", kUnknownError}));
  EXPECT_EQ(host_.errors(), "");
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), kGames);
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), kTools);
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(RunDriverTest, ACounterThatIsNotANumberIsReportedAndItsListKept) {
  addBoard(kToolEntry + kGameEntry);
  host_.addFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP  <1a> A game\r\n");
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 1);
  EXPECT_EQ(host_.errors(),
            report("F6101: READ(internal)",
                   "C:\\GAMES\\FILES.BBS line 1: the counter \"<1a>\" is not a number"));
  std::vector<std::string> lines = {""};
  for (const std::string& line : foundIn("TOOL.ZIP", "C:\\TOOLS\\FILES.BBS")) lines.push_back(line);
  EXPECT_EQ(host_.console(), consoleOf(lines));
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <1a> A game\r\n");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), "TOOL.ZIP  <10> A tool\r\n");
  EXPECT_EQ(host_.fileNames().size(), 5u);
}

TEST_F(RunDriverTest, AConsoleThatRefusesALineEndsTheRun) {
  addBoard(kGameEntry);
  for (int number : {6421, 6422}) {
    SCOPED_TRACE(number);
    // The banner is refused: nothing reaches the console, not even a line end.
    host_ = MemoryHost();
    addBoard(kGameEntry);
    host_.setFault([=](Operation operation, std::string_view) {
      return operation == Operation::kConsole ? number : 0;
    });
    EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 1);
    EXPECT_EQ(host_.console(), "");
    EXPECT_EQ(host_.errors(), report("F" + std::to_string(number) + ": WRITE(CON)",
                                     "cannot write to standard output: " +
                                         std::string(host::fixedReasonOf(number))));
  }
  // Writes: banner, CR LF, notice, CR LF, CR LF, found line. The found line is
  // refused once its commit has put the list in place: the list is written,
  // the messages after the refused one are not shown.
  host_ = MemoryHost();
  addBoard(kGameEntry);
  int writes = 0;
  host_.setFault([&](Operation operation, std::string_view) {
    return operation == Operation::kConsole && ++writes == 6 ? 6422 : 0;
  });
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 1);
  // The refused line's CR LF went out before it; the closing step ends it again.
  EXPECT_EQ(host_.console(), consoleOf({"", ""}));
  EXPECT_EQ(host_.errors(),
            report("F6422: WRITE(CON)", "cannot write to standard output: the disk is full"));
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <5> A game\r\n");
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(RunDriverTest, ALostLineEndIsPassedOver) {
  addBoard(kGameEntry);
  int writes = 0;
  // Writes: banner, CR LF, notice, CR LF (the empty line), CR LF, found line...
  host_.setFault([&](Operation operation, std::string_view) {
    return operation == Operation::kConsole && ++writes == 4 ? 6421 : 0;
  });
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 0);
  std::vector<std::string> lines = {""};
  for (const std::string& line : foundIn("GAME.ZIP", "C:\\GAMES\\FILES.BBS")) lines.push_back(line);
  std::string expected = consoleOf(lines);
  expected.erase(std::string_view(expected).find("NOTICE\r\n") + 6, 2);
  EXPECT_EQ(host_.console(), expected);
  EXPECT_EQ(host_.errors(), "");
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <5> A game\r\n");
}

TEST_F(RunDriverTest, TheClosingStepReportsACloseFailure) {
  addBoard(kGameEntry);
  failEvery(Operation::kClose, "C:\\OPUS\\OPUS.LOG", 6421);
  EXPECT_EQ(run({"c:\\opus\\opus.log"}), 1);
  EXPECT_EQ(host_.errors(), report("F6421: CLOSE(c:\\opus\\opus.log)",
                                   "cannot finish writing the log c:\\opus\\opus.log "
                                   "(C:\\OPUS\\OPUS.LOG): the system refuses the write"));
  std::vector<std::string> lines = {""};
  for (const std::string& line : foundIn("GAME.ZIP", "C:\\GAMES\\FILES.BBS")) lines.push_back(line);
  EXPECT_EQ(host_.console(), consoleOf(lines));
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <5> A game\r\n");
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(RunDriverTest, AFailureAfterAReportIsReportedToo) {
  // A read-only list is refused at its first write; then the log's close fails.
  addBoard(kGameEntry);
  host_.addFile("C:\\GAMES\\FILES.BBS", kGames, /*readOnly=*/true);
  failEvery(Operation::kClose, "C:\\OPUS\\OPUS.LOG", 6422);
  EXPECT_EQ(run({"C:\\OPUS\\OPUS.LOG"}), 1);
  EXPECT_EQ(host_.errors(), report("F6421: WRITE(C:\\GAMES\\FILES.BBS)",
                                   "cannot write the list C:\\GAMES\\FILES.BBS: it could "
                                   "be opened for reading only") +
                                report("F6422: CLOSE(C:\\OPUS\\OPUS.LOG)",
                                       "cannot finish writing the log C:\\OPUS\\OPUS.LOG: the "
                                       "disk is full"));
  EXPECT_EQ(host_.contents("C:\\GAMES\\FILES.BBS"), kGames);
  EXPECT_EQ(host_.openHandles(), 0);
  EXPECT_EQ(host_.fileNames().size(), 5u);
}

// A host that runs out of memory while a list is read.
class ExhaustedHost : public MemoryHost {
 public:
  host::ReadResult read(host::Handle handle, std::span<char> into) override {
    if (++reads_ > 1) throw std::bad_alloc();
    return MemoryHost::read(handle, into);
  }

 private:
  int reads_ = 0;
};

TEST(RunDriverMemoryTest, RunningOutOfMemoryIsReportedAndEverythingClosed) {
  ExhaustedHost host;
  host.addFile("C:\\OPUS\\OPUS.LOG", "+ 14 Jan 23:12:45 OPUS DL   C:\\GAMES\\GAME.ZIP\r\n");
  host.addFile("C:\\GAMES\\GAME.ZIP", "zip");
  host.addFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP  <4> A game\r\n");
  std::vector<std::string> arguments = {"zorvik", "C:\\OPUS\\OPUS.LOG"};
  EXPECT_EQ(runZorvik(arguments, host, Settings{"NOTICE", "sysop"}), 1);
  EXPECT_EQ(host.errors(),
            report("F6700: READ(internal)", "no memory is left to hold the lists being counted"));
  EXPECT_EQ(host.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <4> A game\r\n");
  EXPECT_EQ(host.openHandles(), 0);
}

// A host on which a signal comes in as soon as entries wait for their
// commit, and which keeps the last words noted for a signal.
class SignalledHost : public MemoryHost {
 public:
  void deferSignals(bool defer) override {
    if (defer && noted_ == 0) noted_ = 15;
  }
  int deferredSignal() override { return noted_; }
  void noteLastWords(std::string_view bytes) override { lastWords.emplace_back(bytes); }
  std::vector<std::string> lastWords;

 private:
  int noted_ = 0;
};

// The run commits what waits, writes its summary and gives the signal back
// for main to raise: it neither exits nor raises it itself.
TEST(RunDriverSignal, ASignalWhileEntriesWaitEndsTheRunAfterTheirCommitAndIsGivenBack) {
  SignalledHost host;
  host.addFile("C:\\OPUS\\OPUS.LOG",
               "+ 14 Jan 23:12:45 OPUS DL   C:\\GAMES\\GAME.ZIP\r\n"
               "+ 14 Jan 23:13:02 OPUS DL   C:\\TOOLS\\TOOL.ZIP\r\n"
               "+ 14 Jan 23:13:09 OPUS DL   C:\\GAMES\\GAME.ZIP\r\n");
  host.addFile("C:\\GAMES\\GAME.ZIP", "zip");
  host.addFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP  <4> A game\r\n");
  host.addFile("C:\\TOOLS\\TOOL.ZIP", "zip");
  host.addFile("C:\\TOOLS\\FILES.BBS", "TOOL.ZIP  <9> A tool\r\n");
  const std::vector<std::string> arguments = {"zorvik", "--summary", "C:\\OPUS\\OPUS.LOG"};
  const RunEnd end = runZorvikToEnd(arguments, host, Settings{"NOTICE", "sysop"});
  EXPECT_EQ(end.status, 128 + 15);
  EXPECT_EQ(end.signal, 15);
  // The entry in hand when the signal was seen is committed; the one after
  // it is left for another run.
  EXPECT_EQ(host.contents("C:\\GAMES\\FILES.BBS"), "GAME.ZIP  <5> A game\r\n");
  EXPECT_EQ(host.contents("C:\\TOOLS\\FILES.BBS"), "TOOL.ZIP  <10> A tool\r\n");
  const std::string summary =
      " C:\\OPUS\\OPUS.LOG: 2 download entries: 2 counted in 2 lists, 0 passed over, 0 capped\n";
  EXPECT_TRUE(host.errors().starts_with("zorvik: ")) << host.errors();
  EXPECT_TRUE(host.errors().ends_with(summary)) << host.errors();
  // Should a second signal end it at once, its handler has what was
  // committed to say: nothing at first, then the commit's summary.
  ASSERT_GE(host.lastWords.size(), 2u);
  EXPECT_NE(host.lastWords.front().find("C:\\OPUS\\OPUS.LOG: 0 download entries"),
            std::string::npos);
  EXPECT_EQ(host.lastWords.back(), host.errors());
}

}  // namespace
}  // namespace zorvik::counting

namespace zorvik::counting {
namespace {

// Failures that only a host made to fail can give: each with its report and
// the line after it that says where and why.
struct ExplainedCase {
  const char* name;
  std::vector<std::string> arguments;
  Operation operation;  // made to fail on `on` with `number`
  std::string on;
  int number;
  std::string errors;                             // everything on standard error
  std::string list = "GAME.ZIP  <4> A game\r\n";  // the list afterwards
};

class ExplainedFailureTest : public ::testing::TestWithParam<ExplainedCase> {};

TEST_P(ExplainedFailureTest, ReportIsFollowedByItsExplanation) {
  const ExplainedCase& c = GetParam();
  MemoryHost host;
  host.addFile("C:\\OPUS\\OPUS.LOG", "+ 14 Jan 23:12:45 OPUS DL   C:\\GAMES\\GAME.ZIP\r\n");
  host.addFile("C:\\GAMES\\GAME.ZIP", "zip");
  host.addFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP  <4> A game\r\n");
  host.setFault([&c](Operation operation, std::string_view name) {
    return operation == c.operation && name == c.on ? c.number : 0;
  });
  std::vector<std::string> arguments = {"zorvik"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  EXPECT_EQ(runZorvik(arguments, host, Settings{"NOTICE", "sysop"}), 1);
  EXPECT_EQ(host.errors(), c.errors);
  EXPECT_EQ(host.contents("C:\\GAMES\\FILES.BBS"), c.list);
  EXPECT_EQ(host.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    MemoryHost, ExplainedFailureTest,
    ::testing::Values(
        ExplainedCase{"ListLockedByAnotherRun",
                      {"C:\\OPUS\\OPUS.LOG"},
                      Operation::kLock,
                      "C:\\GAMES\\FILES.BBS",
                      6414,
                      report("F6414: OPEN(C:\\GAMES\\FILES.BBS)",
                             "C:\\GAMES\\FILES.BBS is locked by another run; gave up after 60 s")},
        ExplainedCase{"StateFileCannotBeLocked",
                      {"--state", "/var/z.state", "C:\\OPUS\\OPUS.LOG"},
                      Operation::kOpen,
                      "/var/z.state.lock",
                      6416,
                      report("F6416: OPEN(/var/z.state)",
                             "cannot open the state file /var/z.state: no such file or directory")},
        ExplainedCase{
            "StateFileCannotBeRead",
            {"--state", "/var/z.state", "C:\\OPUS\\OPUS.LOG"},
            Operation::kRead,
            "/var/z.state",
            6500,
            report("F6500: OPEN(/var/z.state)",
                   "cannot read the state file /var/z.state: the system failed to read it")},
        ExplainedCase{"StateFileCannotBeWritten",
                      {"--state", "/var/z.state", "C:\\OPUS\\OPUS.LOG"},
                      Operation::kWrite,
                      "/var/z.state",
                      6422,
                      report("F6422: WRITE(/var/z.state)",
                             "cannot write the state file /var/z.state: the disk is full")},
        ExplainedCase{"NoHandleForTheList",
                      {"C:\\OPUS\\OPUS.LOG"},
                      Operation::kOpen,
                      "C:\\GAMES\\FILES.BBS",
                      6417,
                      report("F6417: OPEN(C:\\GAMES\\FILES.BBS)",
                             "cannot open the list C:\\GAMES\\FILES.BBS: the system has no free "
                             "file handle")},
        ExplainedCase{"NewBulletinCannotBeWritten",
                      {"--bulletin", "C:\\B.TXT", "C:\\OPUS\\OPUS.LOG"},
                      Operation::kRename,
                      "C:\\B.TXT",
                      6421,
                      report("F6421: WRITE(C:\\B.TXT)",
                             "cannot write the bulletin C:\\B.TXT: the system refuses the write"),
                      "GAME.ZIP  <5> A game\r\n"}),
    [](const ::testing::TestParamInfo<ExplainedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvik::counting
