// --check end to end: the counters that would stop a run, named with their
// place, with and without a log; nothing on disk changes (the harness
// compares the whole tree afterwards).
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace zorvik::e2e {
namespace {

const std::string kGood = "GOOD.ZIP    <4> Fine\r\n";
// One line of each kind that stops a run, between lines that do not.
const std::string kBadList = "LETTER.ZIP  <ab> A letter in it\r\n" + kGood +
                             "HASH.ZIP    <##> Two hashes\r\n"
                             "- A comment <zz> is no entry\r\n"
                             "BASE.ZIP    <37#1> No such base\r\n";

std::string at(std::string_view list, std::string_view relative, int line) {
  return std::string(list) + " (" + hostPathOf(relative) + ") line " + std::to_string(line) + ": ";
}

const std::string kBadProblems = at("C:\\FILES\\BAD\\FILES.BBS", "c/FILES/BAD/FILES.BBS", 1) +
                                 "the counter \"<ab>\" is not a number\n" +
                                 at("C:\\FILES\\BAD\\FILES.BBS", "c/FILES/BAD/FILES.BBS", 3) +
                                 "the counter \"<##>\" holds a second \"#\"\n" +
                                 at("C:\\FILES\\BAD\\FILES.BBS", "c/FILES/BAD/FILES.BBS", 5) +
                                 "the counter \"<37#1>\" gives a base outside 2 to 36\n";

// A board of three areas: one clean, one with every kind of bad counter,
// one with a bad counter that the log below never names.
const Tree kBoard = {file("c/FILES/FILES.BBS", kGood), file("c/FILES/BAD/FILES.BBS", kBadList),
                     file("c/FILES/BAD/LETTER.ZIP", "z"),
                     file("c/FILES/OTHER/FILES.BBS", "X.ZIP <1a> Other\r\n")};

Tree with(Tree tree, const Tree& more) {
  tree.insert(tree.end(), more.begin(), more.end());
  return tree;
}

std::vector<Case> checkCases() {
  const std::string log =
      downloadEntry("C:\\FILES\\BAD\\LETTER.ZIP") + downloadEntry("c:\\files\\bad\\HASH.ZIP") +
      downloadEntry("C:\\FILES\\GOOD.ZIP") + downloadEntry("C:\\NOWHERE\\GONE.ZIP");
  return {
      {.name = "WholeBoardInListAndLineOrder",
       .tree = kBoard,
       .command = {.arguments = {"--check"}, .environment = kDriveC},
       .out = kBadProblems + at("C:\\FILES\\OTHER\\FILES.BBS", "c/FILES/OTHER/FILES.BBS", 1) +
              "the counter \"<1a>\" is not a number\n",
       .status = 1},
      {.name = "ListsTheLogNamesEachOnce",
       .tree = with(kBoard, {file("opus.log", log)}),
       .command = {.arguments = {"opus.log", "--check"}, .environment = kDriveC},
       .out = kBadProblems,
       .status = 1},
      // Each log in turn, each named by the operator (a host path off the
      // drives), the worst status of them.
      {.name = "EveryLogInTurn",
       .tree = with(kBoard, {file("logs/one.log", downloadEntry("C:\\FILES\\GOOD.ZIP")),
                             file("logs/two.log", downloadEntry("C:\\FILES\\BAD\\LETTER.ZIP"))}),
       .command = {.arguments = {"--check", "{root}/logs/one.log", "{root}/logs/two.log"},
                   .environment = kDriveC},
       .out = kBadProblems,
       .status = 1},
      {.name = "CleanBoard",
       .tree = {file("c/FILES/FILES.BBS", kGood), file("c/ARC/FILES.BBS", "A.ZIP <9#> x\r\n")},
       .command = {.arguments = {"--check"}, .environment = kDriveC},
       .status = 0},
      {.name = "CleanListsOfALog",
       .tree = with(kBoard, {file("opus.log", downloadEntry("C:\\FILES\\GOOD.ZIP"))}),
       .command = {.arguments = {"--check", "opus.log"}, .environment = kDriveC},
       .status = 0},
      {.name = "CurrentDirectoryWithoutDrives",
       .tree = {file("here/FILES.BBS", "A.ZIP <1.5> x\r\n")},
       .command = {.arguments = {"--check"}, .workingDirectory = "here"},
       // A name in the current directory is its own host path: said once.
       .out = "FILES.BBS line 1: the counter \"<1.5>\" is not a number\n",
       .status = 1,
       .notOnWindows = "the host path of a name in the current directory"},
      {.name = "AWeekdaysFileIsPassedOverAsARunDoes",
       .tree = with(kBoard, {file("opus.log", downloadEntry("D:\\ARC\\NEWS.MON") + log)}),
       .command = {.arguments = {"--check", "opus.log"}, .environment = kDriveC},
       .out = kBadProblems,
       .status = 1},
      {.name = "UnmappedDriveStopsAsARunDoes",
       .tree = with(kBoard, {file("opus.log", downloadEntry("D:\\ARC\\X.ZIP") + log)}),
       .command = {.arguments = {"--check", "opus.log"}, .environment = kDriveC},
       .err = "zorvik: drive D: is not mapped; set ZORVIK_DRIVE_D to its directory\r\n",
       .status = 3},
      {.name = "MissingLog",
       .tree = kBoard,
       .command = {.arguments = {"--check", "none.log"}, .environment = kDriveC},
       .err = "zorvik: cannot open the log none.log: no such file or directory\n",
       .status = 1},
      {.name = "WithStateIsAUsageError",
       .tree = with(kBoard, {file("opus.log", log)}),
       .command = {.arguments = {"--check", "--state", "s", "opus.log"}, .environment = kDriveC},
       .err = "zorvik: option '--check' cannot go with '--state'; try 'zorvik --help'\n",
       .status = 2},
      {.name = "WithDryRunIsAUsageError",
       .tree = kBoard,
       .command = {.arguments = {"-n", "--check"}, .environment = kDriveC},
       .err = "zorvik: option '--check' cannot go with '--dry-run'; try 'zorvik --help'\n",
       .status = 2},
      {.name = "WithBulletinIsAUsageError",
       .tree = kBoard,
       .command = {.arguments = {"--check", "--bulletin", "b.txt"}, .environment = kDriveC},
       .err = "zorvik: option '--check' cannot go with '--bulletin'; try 'zorvik --help'\n",
       .status = 2},
  };
}

class BoardCheck : public CaseTest {};
TEST_P(BoardCheck, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, BoardCheck, ::testing::ValuesIn(checkCases()), caseName);

// A list that cannot be read is named on standard error with the reason;
// the others are still checked.
TEST(BoardCheckUnreadable, ListIsNamedWithItsReason) {
  ZORVIK_SKIP_ON_WINDOWS("POSIX permission bits");
  const std::optional<std::vector<std::string>> startedBy = startedAsAnotherUser();
  if (!startedBy) GTEST_SKIP() << kNoOtherUser;
  Sandbox sandbox;
  sandbox.build(
      {file("c/A/FILES.BBS", "A.ZIP <x> x\r\n"), file("c/B/FILES.BBS", "B.ZIP <1> x\r\n", 0200)});
  ASSERT_EQ(::chmod(sandbox.root().c_str(), 0755), 0);  // the other user finds the board
  Outcome outcome =
      sandbox.run({.arguments = {"--check"}, .environment = kDriveC, .startedBy = *startedBy});
  EXPECT_EQ(outcome.status, 1);
  expectSameBytes("stdout", outcome.out,
                  sandbox.expand(at("C:\\A\\FILES.BBS", "c/A/FILES.BBS", 1) +
                                 "the counter \"<x>\" is not a number\n"));
  expectSameBytes("stderr", outcome.err,
                  sandbox.expand("zorvik: cannot open the list C:\\B\\FILES.BBS (" +
                                 hostPathOf("c/B/FILES.BBS") + "): Permission denied\n"));
}

}  // namespace
}  // namespace zorvik::e2e
