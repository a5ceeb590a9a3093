// The log is the operator's choice and may be any path the system opens:
// /dev/stdin, /proc/self/fd/N and a shell's <(...) included, each counted as
// the log file itself is. With --state a log that is not a regular file (a
// pipe, a device, a directory) cannot be read on from where a run stopped:
// status 2, one line, nothing read or written.
#include "harness.h"

namespace zorvik::e2e {
namespace {

const std::string kLog = downloadEntry("C:\\FILES\\GAME.ZIP") +
                         downloadEntry("C:\\FILES\\GONE.ZIP") +
                         downloadEntry("C:\\FILES\\GAME.ZIP");
const Tree kBoard = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                     file("c/FILES/FILES.BBS", "GAME.ZIP    <7> A game\r\n")};
const std::string kCounted =
    screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS") + rejection(3, "C:\\FILES\\GONE.ZIP") +
           found("GAME.ZIP", "C:\\FILES\\FILES.BBS"));
const Tree kRaised = {file("c/FILES/FILES.BBS", "GAME.ZIP    <9> A game\r\n")};

// zorvik started by bash, the words `redirection` after its own.
std::vector<std::string> byBash(const std::string& redirection) {
  return {"/bin/bash", "-c", "exec \"$@\" " + redirection, "bash"};
}

struct LogPath {
  std::string name;
  std::vector<std::string> arguments;  // the log's name last, when it is an argument
  std::vector<std::string> startedBy{};
  std::optional<std::string> standardInput{};
  bool regular = false;  // what the name opens is the regular file opus.log
  std::string notOnWindows = "no /dev/stdin, /proc or bash there";
};

std::vector<Case> logPathCases() {
  const std::vector<LogPath> paths = {
      {.name = "LogFile", .arguments = {"opus.log"}, .regular = true, .notOnWindows = ""},
      {.name = "DevStdinFromAPipe", .arguments = {"/dev/stdin"}, .standardInput = kLog},
      {.name = "DevStdinFromTheFile",
       .arguments = {"/dev/stdin"},
       .startedBy = byBash("<opus.log"),
       .regular = true},
      {.name = "ProcessSubstitution", .arguments = {}, .startedBy = byBash("<(/bin/cat opus.log)")},
      {.name = "ProcSelfFdFromAPipe",
       .arguments = {"/proc/self/fd/3"},
       .startedBy = byBash("3< <(/bin/cat opus.log)")},
      {.name = "ProcSelfFdFromTheFile",
       .arguments = {"/proc/self/fd/3"},
       .startedBy = byBash("3<opus.log"),
       .regular = true},
  };
  std::vector<Case> cases;
  for (const LogPath& path : paths) {
    cases.push_back({.name = path.name,
                     .tree = kBoard,
                     .command = {.arguments = path.arguments,
                                 .environment = kDriveC,
                                 .standardInput = path.standardInput,
                                 .startedBy = path.startedBy},
                     .out = kCounted,
                     .changes = kRaised,
                     .notOnWindows = path.notOnWindows});
    // With a state file: counted (and the state file written) only where
    // the name opens the regular file.
    Case withState{.name = path.name + "WithState",
                   .tree = kBoard,
                   .command = {.arguments = path.arguments,
                               .environment = kDriveC,
                               .standardInput = path.standardInput,
                               .startedBy = path.startedBy},
                   .notOnWindows = path.notOnWindows};
    withState.command.arguments.insert(withState.command.arguments.begin(),
                                       {"--state", "zorvik.state"});
    if (path.regular) {
      withState.out = kCounted;
      withState.changes = kRaised;
    } else {
      withState.err = "zorvik: --state needs a log file; " +
                      (path.arguments.empty() ? std::string("/dev/fd/63") : path.arguments.back()) +
                      " is not a regular file\n";
      withState.status = 2;
    }
    cases.push_back(std::move(withState));
  }
  return cases;
}

class LogPaths : public CaseTest {};
TEST_P(LogPaths, Run) {
  const Case& testCase = GetParam();
  if (!testCase.name.ends_with("WithState") || testCase.status != 0) {
    runCase(testCase);
    return;
  }
  if (!testCase.notOnWindows.empty()) ZORVIK_SKIP_ON_WINDOWS(testCase.notOnWindows);
  // The state file's bytes are not this test's: it is only checked that one
  // was written beside the raised list.
  Sandbox sandbox;
  sandbox.build(testCase.tree);
  const Outcome outcome = sandbox.run(testCase.command);
  expectSameBytes("stdout", outcome.out, testCase.out);
  expectSameBytes("stderr", outcome.err, testCase.err);
  EXPECT_EQ(outcome.status, 0);
  const auto after = sandbox.snapshot();
  EXPECT_TRUE(after.contains("zorvik.state"));
  EXPECT_EQ(after.at("c/FILES/FILES.BBS").bytes, kRaised.front().bytes);
}
INSTANTIATE_TEST_SUITE_P(E2E, LogPaths, ::testing::ValuesIn(logPathCases()), caseName);

// Other logs that are no regular file, with a state file.
std::vector<Case> stateRefusalCases() {
  return {
      {.name = "ADirectory",
       .tree = {directory("logs")},
       .command = {.arguments = {"--state", "zorvik.state", "logs"}},
       .err = "zorvik: --state needs a log file; logs is not a regular file\n",
       .status = 2},
      {.name = "ACharacterDevice",
       .tree = {},
       .command = {.arguments = {"--state", "zorvik.state", "/dev/zero"}},
       .err = "zorvik: --state needs a log file; /dev/zero is not a regular file\n",
       .status = 2,
       .notOnWindows = "no /dev/zero there"},
      {.name = "ALinkToADirectory",
       .tree = {directory("c/OPUS"), symlink("opus.log", "c/OPUS")},
       .command = {.arguments = {"--state", "zorvik.state", "opus.log"}},
       .err = "zorvik: --state needs a log file; opus.log is not a regular file\n",
       .status = 2,
       .notOnWindows = "links"},
  };
}

class StateRefusals : public CaseTest {};
TEST_P(StateRefusals, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, StateRefusals, ::testing::ValuesIn(stateRefusalCases()), caseName);

}  // namespace
}  // namespace zorvik::e2e
