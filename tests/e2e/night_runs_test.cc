// Options on the command line, a drive that is not mapped (status 3), "/" in
// a log's file spec, and counting a growing log across runs with a state file.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace zorvik::e2e {
namespace {

namespace fs = std::filesystem;

// The cases compare bytes, so the four spaces before the counter matter: raising 7 to 8 must leave
// the rest of the line as it was.
const std::string kGameList = "GAME.ZIP    <7> A game\r\n";
const std::string kGameListRaised = "GAME.ZIP    <8> A game\r\n";
// Ends in CR LF, as the drive messages do; the messages about wrong options in optionCases end in
// a bare LF.
const std::string kNotMappedD =
    "zorvik: drive D: is not mapped; set ZORVIK_DRIVE_D to its directory\r\n";
// Holds no log, so a case adds its own through with(). It is built from kGameList and so must stay
// below it: constants at namespace scope in one source file are initialised in the order they are
// written.
const Tree kGameArea = {file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)};
// Fits an entry only when its spec spells the list's path this way. A case with
// "C:/FILES/GAME.ZIP" or "c:\files\game.zip" calls found() itself, because the list is shown as
// the log spelled it.
const Lines kGameFound = found("GAME.ZIP", "C:\\FILES\\FILES.BBS");

// Takes the first tree by value, so a shared constant such as kGameArea is copied and stays
// unchanged for the next case. The added nodes go to the end and nothing is merged: a path given
// in both trees would be in the result twice.
Tree with(Tree tree, const Tree& more) {
  tree.insert(tree.end(), more.begin(), more.end());
  return tree;
}

// The status depends on where the drive is met. An entry on an unmapped drive, or on one mapped to
// something that is no directory, ends the run with 3. A drive set to an empty value only has its
// entry passed over with message 3, status 0. An unmapped drive in the log's own name is a log not
// found: message 1, status 1.
std::vector<Case> driveCases() {
  // Two cases worth tracing. From CON, the first entry takes the counter from 7 to 8, WEEK.MON is
  // passed over with message 2, and the third entry stops the run, so the fourth adds nothing. In
  // the case of the two separators, one spec splits at its last "/" and the other at its last "\";
  // both lead to the same list on disk, so 7 becomes 9.
  return {
      {.name = "NotMappedInSmallLetters",
       .tree = with(kGameArea, {file("opus.log", downloadEntry("d:\\FILES\\GAME.ZIP"))}),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .err = kNotMappedD,
       .status = 3},
      {.name = "NotADirectory",
       .tree = with(kGameArea, {file("opus.log", downloadEntry("D:\\GAME.ZIP")),
                                file("plain.txt", "not a directory")}),
       .command = {.arguments = {"opus.log"},
                   .environment = {"ZORVIK_DRIVE_C={root}/c", "ZORVIK_DRIVE_D=plain.txt"}},
       .out = screen({}),
       .err = "zorvik: drive D: ZORVIK_DRIVE_D=plain.txt is not a directory\r\n",
       .status = 3},
      {.name = "MissingDirectory",
       .tree = with(kGameArea, {file("opus.log", downloadEntry("  D:\\GAME.ZIP"))}),
       .command = {.arguments = {"opus.log"}, .environment = {"ZORVIK_DRIVE_D=gone/d"}},
       .out = screen({}),
       .err = "zorvik: drive D: ZORVIK_DRIVE_D=gone/d is not a directory\r\n",
       .status = 3},
      // The log is read for its drives before anything is counted; a
      // weekday's file is passed over before its drive is looked at.
      {.name = "NothingCountedBeforeAnUnmappedDriveWeekdayFilesNotLookedAt",
       .tree = with(kGameArea, {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP") +
                                                     downloadEntry("E:\\FILES\\WEEK.MON") +
                                                     downloadEntry("D:\\FILES\\GAME.ZIP") +
                                                     downloadEntry("C:\\FILES\\GAME.ZIP"))}),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .err = kNotMappedD,
       .status = 3},
      // A device log cannot be read twice: its drives are met at their entries.
      {.name = "FromADeviceEarlierEntriesCountedLaterLinesUntouched",
       .tree = kGameArea,
       .command = {.arguments = {"CON"},
                   .environment = kDriveC,
                   .standardInput = downloadEntry("C:\\FILES\\GAME.ZIP") +
                                    downloadEntry("D:\\FILES\\WEEK.MON") +
                                    downloadEntry("D:\\FILES\\GAME.ZIP") +
                                    downloadEntry("C:\\FILES\\GAME.ZIP")},
       .out = screen(kGameFound + rejection(2, "D:\\FILES\\WEEK.MON")),
       .err = kNotMappedD,
       .status = 3,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "SetEmptyMeansNothingThereOnPurpose",
       .tree = with(kGameArea, {file("opus.log", downloadEntry("D:\\FILES\\GAME.ZIP") +
                                                     downloadEntry("C:\\FILES\\GAME.ZIP"))}),
       .command = {.arguments = {"opus.log"},
                   .environment = {"ZORVIK_DRIVE_C={root}/c", "ZORVIK_DRIVE_D="}},
       .out = screen(rejection(3, "D:\\FILES\\GAME.ZIP") + kGameFound),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "LogOnUnmappedDriveKeepsMessageOne",
       .tree = {},
       .command = {.arguments = {"D:\\OPUS\\OPUS.LOG"}, .environment = kDriveC},
       .out = screen({message(1)}),
       .status = 1},
      {.name = "SlashSeparatedSpec",
       .tree = with(kGameArea, {file("opus.log", downloadEntry("C:/FILES/GAME.ZIP"))}),
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:/FILES/FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}},
      {.name = "LaterOfTheTwoSeparatorsSplits",
       .tree = {file("opus.log", downloadEntry("C:/FILES\\GAMES/GAME.ZIP") +
                                     downloadEntry("C:\\FILES/GAMES\\GAME.ZIP")),
                file("c/FILES/GAMES/GAME.ZIP", "game"), file("c/FILES/GAMES/FILES.BBS", kGameList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:/FILES\\GAMES/FILES.BBS") +
                     found("GAME.ZIP", "C:\\FILES/GAMES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/GAMES/FILES.BBS", "GAME.ZIP    <9> A game\r\n")}},
  };
}

// Adds nothing to CaseTest; the separate type gives these cases a suite name of their own, so they
// can be filtered apart from the option cases.
class UnmappedDrivesAndSlashes : public CaseTest {};
TEST_P(UnmappedDrivesAndSlashes, Run) { runCase(GetParam()); }
// The last argument supplies the end of each test's name. Googletest wants those names unique and
// made of letters, digits and underscores, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(E2E, UnmappedDrivesAndSlashes, ::testing::ValuesIn(driveCases()),
                         caseName);

// One entry for one listed file: a run that accepts its options shows exactly kGameFound and
// counts 1 in 1 list. It copies kGameArea and so must be defined after it.
const Tree kOneDownload = with(kGameArea, {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP"))});

std::vector<Case> optionCases() {
  // Builds a case for a command line that is refused with status 2. The log and the list in its
  // tree are good, so a run that went on in spite of the wrong option would show messages and
  // raise the counter, and the case would fail.
  auto wrong = [](std::string name, std::vector<std::string> arguments, std::string err) {
    // Designated initialisers have to follow the order in which Case declares its fields, here and
    // in the lists of cases; out and changes are left at their defaults.
    return Case{.name = std::move(name),
                .tree = kOneDownload,
                .command = {.arguments = std::move(arguments), .environment = kDriveC},
                .err = std::move(err),
                .status = 2};
  };
  // How the less obvious numbers arise. In the summary of every outcome, GAME.ZIP is counted twice
  // (1 to 3), TOP.ZIP stands at 999 and is capped, and GONE.ZIP, NOTLISTED.ZIP and X.MON are
  // passed over: 2 + 1 + 3 = 6 entries. In the quiet failure, 998 becomes 999, then "<1#>" stops
  // the run; that raise is kept and the third entry is not reached, hence 2 entries. The real run
  // with a diff makes two raises, 7 to 9, and shows them as one change.
  return {
      wrong("UnknownLongOption", {"opus.log", "--dry-runn"},
            "zorvik: unknown option '--dry-runn'; try 'zorvik --help'\n"),
      wrong("UnknownShortOptionInAGroup", {"-nx", "opus.log"},
            "zorvik: unknown option '-x'; try 'zorvik --help'\n"),
      wrong("AmbiguousAbbreviation", {"--d", "opus.log"},
            "zorvik: option '--d' is ambiguous; possibilities: '--diff' '--dry-run'\n"),
      wrong("AmbiguousAbbreviationWithAValue", {"opus.log", "--to=3", "--bulletin", "B"},
            "zorvik: option '--to' is ambiguous; possibilities: '--top' '--top-per-area'\n"),
      wrong("ArgumentToAnOptionWithout", {"--summary=yes", "opus.log"},
            "zorvik: unknown option '--summary'; try 'zorvik --help'\n"),
      wrong("StateWithoutItsFile", {"opus.log", "--state"},
            "zorvik: option '--state' needs an argument; try 'zorvik --help'\n"),
      wrong("StateWithTheConsole", {"--state", "zorvik.state", "CON"},
            "zorvik: --state needs a log file; CON cannot be read again from where a run "
            "stopped\n"),
      {.name = "OptionsAfterTheLogNameAndAbbreviated",
       .tree = kOneDownload,
       .command = {.arguments = {"opus.log", "--dry", "--summ"}, .environment = kDriveC},
       .out = screen(kGameFound),
       .err = summary("opus.log", "1 download entry: 1 counted in 1 list, 0 passed over, 0 capped"),
       .status = 0},
      {.name = "OptionsAfterTheLogEvenWithPosixlyCorrect",
       .tree = kOneDownload,
       .command = {.arguments = {"opus.log", "-n"},
                   .environment = {"ZORVIK_DRIVE_C={root}/c", "POSIXLY_CORRECT=1"}},
       .out = screen(kGameFound),
       .status = 0},
      {.name = "DoubleDashBeforeALogNamedWithADash",
       .tree = with(kGameArea, {file("-opus.log", downloadEntry("C:\\FILES\\GAME.ZIP"))}),
       .command = {.arguments = {"-n", "--", "-opus.log", "--quiet"}, .environment = kDriveC},
       // After "--" every word is a log's name: "--quiet" too.
       .out = screen(kGameFound + Lines{message(1)}),
       .status = 1},
      {.name = "QuietLeavesFailureReportAndSummary",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP") +
                                     downloadEntry("C:\\FILES\\GONE.ZIP") +
                                     downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/GONE.ZIP", "gone"),
                file("c/FILES/FILES.BBS", "GAME.ZIP    <998> A game\r\nGONE.ZIP <1#> x\r\n")},
       .command = {.arguments = {"-q", "opus.log", "--summary"}, .environment = kDriveC},
       .err = explained(report("F6303", "READ", "internal"),
                        "C:\\FILES\\FILES.BBS (" + hostPathOf("c/FILES/FILES.BBS") +
                            ") line 2: the counter \"<1#>\" gives a base outside 2 to 36") +
              summary("opus.log", "2 download entries: 1 counted in 1 list, 0 passed over, 0 capped"),
       .status = 1,
       .changes = {file("c/FILES/FILES.BBS", "GAME.ZIP    <999> A game\r\nGONE.ZIP <1#> x\r\n")}},
      {.name = "SummaryOfEveryOutcome",
       .tree = {file("opus.log", "+ login\r\n" + downloadEntry("C:\\FILES\\GAME.ZIP") +
                                     downloadEntry("C:\\FILES\\TOP.ZIP") +
                                     downloadEntry("C:\\FILES\\GONE.ZIP") +
                                     downloadEntry("C:\\FILES\\NOTLISTED.ZIP") +
                                     downloadEntry("C:\\FILES\\X.MON") +
                                     downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/TOP.ZIP", "top"),
                file("c/FILES/NOTLISTED.ZIP", "n"),
                file("c/FILES/FILES.BBS", "GAME.ZIP <1> A game\r\nTOP.ZIP <999> Top\r\n")},
       .command = {.arguments = {"--summary", "--quiet", "opus.log"}, .environment = kDriveC},
       .err = summary("opus.log", "6 download entries: 2 counted in 1 list, 3 passed over, 1 capped"),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", "GAME.ZIP <3> A game\r\nTOP.ZIP <999> Top\r\n")}},
      {.name = "DryRunSeesItsOwnRaisedCountsAndChangesNothing",
       .tree = {file("opus.log",
                     downloadEntry("C:\\FILES\\GAME.ZIP") + downloadEntry("c:\\files\\game.zip")),
                file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", "GAME.ZIP    <998> A game\r\n")},
       .command = {.arguments = {"--dry-run", "opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS") + Lines{message(7)} +
                     found("GAME.ZIP", "c:\\files\\FILES.BBS")),
       .status = 0},
      {.name = "DryRunWithStateWritesNoStateFile",
       .tree = kOneDownload,
       .command = {.arguments = {"-n", "--state", "zorvik.state", "opus.log"},
                   .environment = kDriveC},
       .out = screen(kGameFound),
       .status = 0},
      {.name = "DiffWithoutChangesIsEmpty",
       .tree = with(kGameArea, {file("opus.log", downloadEntry("C:\\FILES\\OTHER.ZIP")),
                                file("c/FILES/OTHER.ZIP", "o")}),
       .command = {.arguments = {"--diff", "opus.log"}, .environment = kDriveC},
       .out = screen(rejection(5, "C:\\FILES\\FILES.BBS")),
       .status = 0},
      {.name = "DiffOfARealRunOneHunkPerListWithCrInItsLines",
       .tree = {file("opus.log",
                     downloadEntry("C:\\FILES\\GAME.ZIP") + downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", "-- Games\r\nGAME.ZIP <7> A game\r\nEND.ZIP x\r\n")},
       .command = {.arguments = {"--diff", "-q", "opus.log"}, .environment = {"ZORVIK_DRIVE_C=c"}},
       // The host path of the list, with Windows separators there.
       .out = std::string(kOnWindows ? "--- c\\FILES\\FILES.BBS\n+++ c\\FILES\\FILES.BBS\n"
                                     : "--- c/FILES/FILES.BBS\n+++ c/FILES/FILES.BBS\n") +
              "@@ -1,3 +1,3 @@\n -- Games\r\n"
              "-GAME.ZIP <7> A game\r\n+GAME.ZIP <9> A game\r\n END.ZIP x\r\n",
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", "-- Games\r\nGAME.ZIP <9> A game\r\nEND.ZIP x\r\n")}},
  };
}

class Options : public CaseTest {};
TEST_P(Options, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, Options, ::testing::ValuesIn(optionCases()), caseName);

// Drives the sandbox directly instead of through runCase, since it looks for pieces of the output
// and not for the whole text. The runs share one sandbox, so the check of the list at the end
// covers them together.
TEST(OptionsHelpAndVersion, PrintForTheShellAndTouchNothing) {
  Sandbox sandbox;
  sandbox.build(kOneDownload);
  // The log's name comes before the option on purpose: it is a log that would be counted, so help
  // has to win even when the option is read last. "--he" is an abbreviation that has only one
  // meaning.
  for (const std::string option : {"-h", "--help", "--he"}) {
    Outcome outcome = sandbox.run({.arguments = {"opus.log", option}, .environment = kDriveC});
    EXPECT_EQ(outcome.status, 0) << option;
    EXPECT_TRUE(outcome.out.starts_with("Usage: zorvik [OPTION]... LOG...\n")) << outcome.out;
    EXPECT_NE(outcome.out.find("--state FILE"), std::string::npos);
    EXPECT_NE(outcome.out.find("ZORVIK_DRIVE_C=/srv/opus"), std::string::npos);
    EXPECT_NE(outcome.out.find("man zorvik"), std::string::npos);
    // Help is meant for the shell and has bare LF line ends, unlike the CR LF of the drive
    // messages.
    EXPECT_EQ(outcome.out.find('\r'), std::string::npos);
    EXPECT_NE(outcome.out.find("\n  3  a drive is not mapped"), std::string::npos);
    EXPECT_NE(outcome.out.find("\nReport bugs to: sysop\n"), std::string::npos);
    std::istringstream lines(outcome.out);
    // std::getline drops the line end, so 79 is the length of the text alone, which fits a
    // terminal of 80 columns.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(outcome.err, "");
  }
  // Neither a log nor a mapped drive is given: the version has to print without them.
  for (const std::string option : {"-V", "--version"}) {
    Outcome outcome = sandbox.run({.arguments = {option}});
    EXPECT_EQ(outcome.status, 0);
    ASSERT_TRUE(outcome.out.starts_with("zorvik 0.92\nbuilt with ")) << outcome.out;
    // The build, then the copyright, the licence and the warranty.
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 6) << outcome.out;
    EXPECT_NE(outcome.out.find("\nCopyright (c) "), std::string::npos) << outcome.out;
  }
  // Windows programs take /? for their help; elsewhere it is a path like
  // any other, here one that does not exist.
  Outcome slash = sandbox.run({.arguments = {"/?"}, .environment = kDriveC});
  if (kOnWindows) {
    EXPECT_EQ(slash.status, 0);
    EXPECT_TRUE(slash.out.starts_with("Usage: zorvik [OPTION]... LOG...\n")) << slash.out;
  } else {
    EXPECT_EQ(slash.status, 1);
    // The missing log is reported on standard output, not on standard error.
    EXPECT_NE(slash.out.find("Opus LOG drive, path/filespec not found!"), std::string::npos);
  }
  // The counter still at 7 shows that no run above counted opus.log. The at() throws if the list
  // is gone, which fails the test as well.
  expectSameBytes("list", sandbox.snapshot().at("c/FILES/FILES.BBS").bytes, kGameList);
}

// The sample board: a dry run prints what a real run prints and changes
// nothing; its diff, applied with patch, gives the real run's lists.
void copyBoard(const Sandbox& sandbox, const std::string& into) {
  // The recursive option brings the subdirectories along. The copy makes the directory "into"
  // itself but not its parents, so a caller passes a single new name directly under the root. A
  // failed copy throws and ends the test.
  fs::copy(fs::path(ZORVIK_SOURCE_DIR) / "examples/board", fs::path(sandbox.root()) / into,
           fs::copy_options::recursive);
}

// Gives each file's bytes by its path below top, with the leading slash kept: "dry/OPUS/OPUS.LOG"
// under "dry" becomes "/OPUS/OPUS.LOG". Two copies of the board can thus be compared as maps
// although their directories differ. Directories are left out.
std::map<std::string, std::string> filesUnder(const Sandbox& sandbox, const std::string& top) {
  std::map<std::string, std::string> files;
  for (const auto& [path, node] : sandbox.snapshot()) {
    // The added "/" keeps a neighbour such as "dry2/x" from being taken as a file under "dry".
    if (path.starts_with(top + "/") && node.kind == Node::Kind::kFile) {
      files[path.substr(top.size())] = node.bytes;
    }
  }
  return files;
}

TEST(DryRunAndDiff, SampleBoardDiffAppliesWithPatchToGiveTheRealRunsLists) {
  ZORVIK_SKIP_ON_WINDOWS(
      "the diff names the lists by Windows paths, which patch here does not take");
  // The shell returns a nonzero status when it can't find patch, so the test is skipped, not
  // failed, on such a machine.
  if (::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
  Sandbox sandbox;
  copyBoard(sandbox, "real");
  copyBoard(sandbox, "dry");
  // Taken before the first run, as the state that the dry runs must leave and the real run must
  // not.
  const auto board = filesUnder(sandbox, "dry");
  const std::vector<std::string> log = {"C:\\OPUS\\OPUS.LOG"};

  // Both runs name the log by the same C: path and differ only in where C: is mapped. Their output
  // can therefore be compared byte for byte, with no host directory to take out first.
  Outcome real = sandbox.run({.arguments = log, .environment = {"ZORVIK_DRIVE_C=real"}});
  Outcome dry =
      sandbox.run({.arguments = {"--dry-run", log[0]}, .environment = {"ZORVIK_DRIVE_C=dry"}});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(dry.status, real.status);
  expectSameBytes("dry-run stdout", dry.out, real.out);
  expectSameBytes("dry-run stderr", dry.err, real.err);
  EXPECT_EQ(filesUnder(sandbox, "dry"), board) << "a dry run changed the board";
  // Without a change in the real board, an empty diff would pass the comparison at the end and
  // prove nothing.
  ASSERT_NE(filesUnder(sandbox, "real"), board) << "the sample board should change";

  Outcome diffed =
      sandbox.run({.arguments = {log[0], "-n", "--diff"}, .environment = {"ZORVIK_DRIVE_C=dry"}});
  // The diff follows the usual messages on standard output, so their length is where it begins.
  // This has to be an ASSERT: with a shorter output, the substr below would throw.
  ASSERT_TRUE(diffed.out.starts_with(real.out));
  const std::string diff = diffed.out.substr(real.out.size());
  EXPECT_EQ(filesUnder(sandbox, "dry"), board);
  { std::ofstream(sandbox.root() + "/lists.diff", std::ios::binary) << diff; }
  // With -p0 patch uses the header paths whole, and they begin with "dry/", so it has to run from
  // the sandbox's root. The stream above is a temporary that closes at the end of its statement,
  // so the diff is fully on disk by now.
  const std::string command = "cd '" + sandbox.root() + "' && patch -p0 --quiet <lists.diff";
  ASSERT_EQ(::system(command.c_str()), 0) << diff;
  fs::remove(sandbox.root() + "/lists.diff");
  // The maps hold every file below each directory, so a .orig or .rej file left by patch would
  // fail this too, not only a wrong list.
  EXPECT_EQ(filesUnder(sandbox, "dry"), filesUnder(sandbox, "real")) << diff;
  EXPECT_TRUE(diff.starts_with("--- dry/")) << "headers name the lists by host path: " << diff;
}

// The newest record of a state file: of its two 64 KiB slots, the one with
// the higher generation, up to its checksum line; empty when neither holds one.
std::string newestRecord(const std::string& state) {
  constexpr std::size_t kSlot = 64 * 1024;
  std::string newest;
  long long newestGeneration = -1;
  // Copes with a file shorter than two slots: an empty one gives no turn, and one of 70,000 bytes
  // gives a full slot and a second of 4,464 bytes.
  for (std::size_t at = 0; at < state.size() && at < 2 * kSlot; at += kSlot) {
    const std::string slot = state.substr(at, kSlot);
    const std::string header = "zorvik-state 2\ngeneration ";
    const std::size_t checksum = slot.find("\nchecksum ");
    // A slot never written, or one whose record has no checksum line, is passed over, and the
    // other slot can still supply the record.
    if (!slot.starts_with(header) || checksum == std::string::npos) continue;
    // The number starts right after the header text, and atoll stops at the line end behind it.
    const long long generation = std::atoll(slot.c_str() + header.size());
    // Starting from -1 lets generation 0 count as a record; on equal generations the first slot
    // stays.
    if (generation > newestGeneration) {
      newestGeneration = generation;
      // The match begins with the line end before "checksum", so the search for the closing line
      // end starts one character later. The + 1 keeps that line end in the record.
      newest = slot.substr(0, slot.find('\n', checksum + 1) + 1);
    }
  }
  return newest;
}

// Counting a log across runs with a state file.
class StateFile : public ::testing::Test {
 protected:
  // The counter starts at 0, so in these tests count(n) stands for the downloads counted so far
  // over the runs. No log is made here: each test writes its own first.
  void SetUp() override {
    sandbox_.build(
        {file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", "GAME.ZIP <0> A game\r\n")});
  }
  // Without append the same file is cut to nothing and written anew; it is not replaced by another
  // file. Binary mode keeps the byte offsets equal to the string lengths that the tests calculate
  // with. The stream closes on return, so the next run sees all the bytes.
  void writeLog(const std::string& bytes, bool append) {
    std::ofstream out(sandbox_.root() + "/opus.log",
                      std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
  }
  // Each call names the same state file, so a run goes on from where the one before it ended. With
  // -q and --summary, standard error holds the summary after any error message. Only C: is mapped.
  Outcome run() {
    return sandbox_.run({.arguments = {"--state", "zorvik.state", "opus.log", "--summary", "-q"},
                         .environment = kDriveC});
  }
  std::string list() { return sandbox_.snapshot().at("c/FILES/FILES.BBS").bytes; }
  std::string record() { return newestRecord(sandbox_.snapshot().at("zorvik.state").bytes); }
  // The line ends on both sides make the search exact: position 12 is not found in "position 120".
  std::string position(std::uintmax_t at) { return "\nposition " + std::to_string(at) + "\n"; }
  std::uintmax_t logSize() { return fs::file_size(sandbox_.root() + "/opus.log"); }
  std::string count(int n) { return "GAME.ZIP <" + std::to_string(n) + "> A game\r\n"; }

  Sandbox sandbox_;
  const std::string entry_ = downloadEntry("C:\\FILES\\GAME.ZIP");
};

// The counter goes 2, 2, 3, 4: two entries, a run with nothing new, one whole entry with 20 bytes
// of the next, then the rest of that entry. It would show a split line counted too early, twice or
// not at all.
TEST_F(StateFile, GrowingLogCountsOnlyWhatWasAdded) {
  writeLog("+ login\r\n" + entry_ + entry_, false);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(list(), count(2));
  // Its newest record: the whole log counted, no list of a commit under way.
  const std::string state = sandbox_.snapshot().at("zorvik.state").bytes;
  EXPECT_TRUE(state.starts_with("zorvik-state 2\ngeneration ")) << state.substr(0, 200);
  const std::string whole = record();
  EXPECT_NE(whole.find(position(logSize())), std::string::npos) << whole;
  // A "list" line would mean that the record was written with a commit still under way.
  EXPECT_EQ(whole.find("\nlist "), std::string::npos) << whole;

  Outcome again = run();
  EXPECT_EQ(again.err,
            summary("opus.log", "0 download entries: 0 counted in 0 lists, 0 passed over, 0 capped"));
  EXPECT_EQ(list(), count(2));
  // A line still being written (no line end yet) waits for the next run.
  writeLog(entry_ + entry_.substr(0, 20), true);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(list(), count(3));
  // The position stops 20 bytes before the end, at the start of the unfinished line, so the next
  // run reads that line from its first byte.
  EXPECT_NE(record().find(position(logSize() - 20)), std::string::npos) << record();
  writeLog(entry_.substr(20), true);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(list(), count(4));
  EXPECT_NE(record().find(position(logSize())), std::string::npos) << record();
}

TEST_F(StateFile, RotatedLogStartsFromItsBeginning) {
  writeLog(entry_ + entry_, false);
  EXPECT_EQ(run().status, 0);
  // The old log stays under its new name, so the opus.log written next is truly another file. Its
  // one entry is added to the two already counted, giving 3.
  fs::rename(sandbox_.root() + "/opus.log", sandbox_.root() + "/opus.log.1");
  writeLog(entry_, false);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(list(), count(3));
}

// The totals show that each new content is read from its start: 3 entries, then 1 more, then 3
// more, 7 in all.
TEST_F(StateFile, TruncatedOrRewrittenLogStartsFromItsBeginning) {
  writeLog("+ first night\r\n" + entry_ + entry_ + entry_, false);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(list(), count(3));
  writeLog(entry_, false);  // the same file, shorter
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(list(), count(4));
  // The same file, as long as before but with other first bytes.
  writeLog("+ other night\r\n" + entry_ + entry_ + entry_, false);
  // After the short log the recorded position is one entry's length, and this log is longer, so by
  // size alone it looks like a log that grew. Going on from that position would begin inside the
  // first entry; only the changed first bytes tell the two apart.
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(list(), count(7));
}

// The log is read for its drives before anything is written: an unmapped
// drive anywhere in what is left to count stops the run with nothing
// counted, and the run once it is mapped counts all of it.
TEST_F(StateFile, UnmappedDriveStopsTheRunBeforeAnythingIsCounted) {
  writeLog(entry_, false);
  EXPECT_EQ(run().status, 0);
  // The entry for D: stands between two good ones, so a run that counted until it met the drive
  // would leave the list at 2 instead of 1.
  writeLog(entry_ + downloadEntry("D:\\FILES\\GAME.ZIP") + entry_, true);
  Outcome stopped = run();
  EXPECT_EQ(stopped.status, 3);
  EXPECT_EQ(stopped.err, "zorvik: drive D: is not mapped; set ZORVIK_DRIVE_D to its directory\r\n" +
                             summary("opus.log", "0 download entries: 0 counted in 0 lists, 0 "
                                                 "passed over, 0 capped"));
  EXPECT_EQ(list(), count(1));
  // D: is mapped to the same directory as C:, so the entry for D: raises the same list under
  // another name. The stopped run must not have moved the position: all three entries are still to
  // count, 1 + 3 = 4.
  Outcome next = sandbox_.run({.arguments = {"--state", "zorvik.state", "opus.log"},
                               .environment = {"ZORVIK_DRIVE_C={root}/c", "ZORVIK_DRIVE_D=c"}});
  EXPECT_EQ(next.status, 0);
  expectSameBytes("stdout", next.out,
                  screen(kGameFound + found("GAME.ZIP", "D:\\FILES\\FILES.BBS") + kGameFound));
  EXPECT_EQ(list(), count(4));
}

// The file's content resembles a line of a real record but lacks the "zorvik-state" header. The
// run ends with 3 and leaves the counter at 0, so the state file is judged before anything is
// counted.
TEST_F(StateFile, AStateFileOfSomethingElseStopsTheRun) {
  writeLog(entry_, false);
  { std::ofstream(sandbox_.root() + "/zorvik.state") << "position 12\n"; }
  Outcome outcome = run();
  EXPECT_EQ(outcome.status, 3);
  // Compares only the beginning, because the summary asked for in run() can follow the message.
  EXPECT_TRUE(outcome.err.starts_with("zorvik: zorvik.state is not a state file of zorvik\r\n"))
      << outcome.err;
  EXPECT_EQ(list(), count(0));
}

}  // namespace
}  // namespace zorvik::e2e
