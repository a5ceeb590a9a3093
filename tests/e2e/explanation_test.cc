// The line after a failure report, end to end: each failure that a real
// tree can provoke says what was being done, where and why. (Failures that
// only an injected fault gives are told through the memory host, in the
// unit tests.)
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace zorvik::e2e {
namespace {

const std::string kGameList = "GAME.ZIP    <1> A game\r\n";

std::vector<Case> explanationCases() {
  return {
      {.name = "StateFileInADirectoryThatIsMissing",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
       .command = {.arguments = {"--state", "{root}/none/opus.state", "opus.log"},
                   .environment = kDriveC},
       .out = screen({}),
       .err = explained(report("F6416", "OPEN", "{root}/none/opus.state"),
                        "cannot open the state file {root}/none/opus.state: No such file or "
                        "directory"),
       .status = 1,
       .notOnWindows = "a host path given with '/'"},
      {.name = "CounterOnALaterLineOfTheList",
       .tree = {file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS",
                     "- Games\r\nTOOL.ZIP    <x> not this one\r\nGAME.ZIP    < 3#z> A game\r\n")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .err = explained(report("F6101", "READ", "internal"),
                        "C:\\FILES\\FILES.BBS (" + hostPathOf("c/FILES/FILES.BBS") +
                            ") line 3: the counter \"< 3#z>\" is not a number"),
       .status = 1},
      {.name = "ListReachedThroughSmallLetters",
       .tree = {file("opus.log", downloadEntry("c:\\files\\game.zip")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", "GAME.ZIP <#g> x\r\n")},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .err = explained(report("F6101", "READ", "internal"),
                        "c:\\files\\FILES.BBS (" + hostPathOf("c/FILES/FILES.BBS") +
                            ") line 1: the counter \"<#g>\" is not a number"),
       .status = 1},
  };
}

class Explanation : public CaseTest {};
TEST_P(Explanation, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, Explanation, ::testing::ValuesIn(explanationCases()), caseName);

// A list that refuses its user altogether: the open gives the system's
// reason. Root opens it anyway, so as root the run is another user's.
TEST(ExplanationAsAnotherUser, ListWithoutPermissionGivesTheSystemsReason) {
  ZORVIK_SKIP_ON_WINDOWS("POSIX permission bits");
  const std::optional<std::vector<std::string>> startedBy = startedAsAnotherUser();
  if (!startedBy) GTEST_SKIP() << kNoOtherUser;
  Sandbox sandbox;
  sandbox.build({file("opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                 file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList, 0000)});
  ASSERT_EQ(::chmod(sandbox.root().c_str(), 0755), 0);  // the other user finds the board
  Outcome outcome =
      sandbox.run({.arguments = {"opus.log"}, .environment = kDriveC, .startedBy = *startedBy});
  EXPECT_EQ(outcome.status, 1);
  expectSameBytes(
      "stderr", outcome.err,
      sandbox.expand(explained(report("F6414", "OPEN", "C:\\FILES\\FILES.BBS"),
                               "cannot open the list C:\\FILES\\FILES.BBS (" +
                                   hostPathOf("c/FILES/FILES.BBS") + "): Permission denied")));
}

}  // namespace
}  // namespace zorvik::e2e
