// Where --state keeps how far each log was counted: a file, or a directory
// with one for each log; what is refused before anything is read or written.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "harness.h"

namespace zorvik::e2e {
namespace {

namespace fs = std::filesystem;

const Tree kBoard = {
    file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", "GAME.ZIP <0> A game\r\n"),
    file("node1.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
    file("node2.log", downloadEntry("C:\\FILES\\GAME.ZIP") + downloadEntry("C:\\FILES\\GAME.ZIP")),
    directory("states")};

Tree with(Tree tree, const Tree& more) {
  tree.insert(tree.end(), more.begin(), more.end());
  return tree;
}

// Each is refused with status 2 before the banner: nothing is read, nothing
// written (no lock file either).
std::vector<Case> refusedCases() {
  auto refused = [](std::string name, std::vector<std::string> arguments, std::string err,
                    std::string notOnWindows = {}) {
    return Case{.name = std::move(name),
                .tree = kBoard,
                .command = {.arguments = std::move(arguments), .environment = kDriveC},
                .err = "zorvik: " + err + "\n",
                .status = 2,
                .notOnWindows = std::move(notOnWindows)};
  };
  return {
      refused("AnEmptyName", {"--state=", "node1.log"},
              "--state needs a file, or a directory ending in /"),
      refused("AnEmptyNameApart", {"--state", "", "node1.log"},
              "--state needs a file, or a directory ending in /"),
      refused("ADevice", {"--state", "/dev/null", "node1.log"},
              "--state /dev/null is not a regular file", "no /dev/null"),
      refused("ADirectoryWithoutItsSeparator", {"--state", "states", "node1.log"},
              "--state states is a directory; give it as states/ to keep a state file for each "
              "log in it"),
      refused("ADirectoryThatIsNotThere", {"--state", "nowhere/", "node1.log"},
              "--state nowhere/: there is no such directory"),
      refused("AFileThatIsADirectoryGivenAsOne", {"--state", "node1.log/", "node1.log"},
              "--state node1.log/: there is no such directory"),
      refused("OneFileForSeveralLogs", {"--state", "zorvik.state", "node1.log", "node2.log"},
              "--state zorvik.state keeps the state of one log; for several logs give a "
              "directory (--state DIR/)"),
      refused("ADeviceAsTheLog", {"--state", "zorvik.state", "node1.log", "CON"},
              "--state needs a log file; CON cannot be read again from where a run stopped"),
  };
}

class StateRefused : public CaseTest {};
TEST_P(StateRefused, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, StateRefused, ::testing::ValuesIn(refusedCases()), caseName);

// The name of a log's state file in the directory: its absolute path
// without the first separator, separators as '-', other bytes than letters,
// digits, '.' and '_' as %XX, and ".state".
std::string stateNameOf(const std::string& logPath) {
  std::string name;
  const std::size_t first = logPath.starts_with('/') ? 1 : 0;
  for (std::size_t i = first; i < logPath.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(logPath[i]);
    if (c == '/' || c == '\\') {
      name += '-';
    } else if (std::isalnum(c) || c == '.' || c == '_') {
      name += static_cast<char>(c);
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      name += '%';
      name += kDigits[c >> 4];
      name += kDigits[c & 0xF];
    }
  }
  return name + ".state";
}

class StateDirectory : public ::testing::Test {
 protected:
  void SetUp() override { sandbox_.build(kBoard); }
  Outcome run(std::vector<std::string> logs) {
    std::vector<std::string> arguments = {"--state", "states/", "--summary", "-q"};
    arguments.insert(arguments.end(), logs.begin(), logs.end());
    return sandbox_.run({.arguments = arguments, .environment = kDriveC});
  }
  std::string list() { return sandbox_.snapshot().at("c/FILES/FILES.BBS").bytes; }
  void append(const std::string& log, const std::string& bytes) {
    std::ofstream(sandbox_.root() + "/" + log, std::ios::binary | std::ios::app) << bytes;
  }
  Sandbox sandbox_;
};

// One state file for each log, named from its path: each log is counted
// once, however often, and a log added later starts at its beginning.
TEST_F(StateDirectory, KeepsOneStateFileForEachLog) {
  Outcome first = run({"node1.log", "node2.log"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(
      first.err,
      summary("node1.log", "1 download entry: 1 counted in 1 list, 0 passed over, 0 capped") +
          summary("node2.log", "2 download entries: 2 counted in 1 list, 0 passed over, 0 capped"));
  EXPECT_EQ(list(), "GAME.ZIP <3> A game\r\n");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(sandbox_.root() + "/states")) {
    names.insert(entry.path().filename().string());
  }
  // The log's path as the program has it (on Windows with its drive).
  const std::string separator = kOnWindows ? "\\" : "/";
  const std::string root = sandbox_.expandForProgram("{root}") + separator;
  const std::string one = stateNameOf(root + "node1.log");
  const std::string two = stateNameOf(root + "node2.log");
  EXPECT_EQ(names, (std::set<std::string>{one, one + ".lock", two, two + ".lock"}));
  // Each record names its own log.
  const auto snapshot = sandbox_.snapshot();
  EXPECT_NE(snapshot.at("states/" + one).bytes.find(separator + "node1.log\n"), std::string::npos);
  EXPECT_NE(snapshot.at("states/" + two).bytes.find(separator + "node2.log\n"), std::string::npos);

  append("node2.log", downloadEntry("C:\\FILES\\GAME.ZIP"));
  Outcome second = run({"node1.log", "node2.log"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(list(), "GAME.ZIP <4> A game\r\n");
  // The same logs named otherwise (from another directory) are the same logs.
  Outcome again = sandbox_.run({.arguments = {"--state", "../states/", "-q", "../node1.log"},
                                .environment = {"ZORVIK_DRIVE_C={root}/c"},
                                .workingDirectory = "c"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(list(), "GAME.ZIP <4> A game\r\n");
}

// A state file reached through a link is written where the link leads; the
// link stays.
TEST(StateLink, TheStateFileIsWrittenAtTheLinksTarget) {
  if (kOnWindows) GTEST_SKIP() << "not on Windows: no links";
  Sandbox sandbox;
  sandbox.build(with(kBoard, {directory("var"), symlink("zorvik.state", "var/node1.state")}));
  for (int night = 1; night <= 2; ++night) {
    Outcome outcome = sandbox.run(
        {.arguments = {"--state", "zorvik.state", "-q", "node1.log"}, .environment = kDriveC});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  const auto snapshot = sandbox.snapshot();
  EXPECT_EQ(snapshot.at("zorvik.state").kind, Node::Kind::kSymlink);
  EXPECT_TRUE(snapshot.at("var/node1.state").bytes.starts_with("zorvik-state 2\n"));
  // Counted once: the second night found the first one's record.
  EXPECT_EQ(snapshot.at("c/FILES/FILES.BBS").bytes, "GAME.ZIP <1> A game\r\n");
}

// Without a date fixed for tests, the summary shows the local date and time.
TEST(Summary, BeginsWithTheDateAndTimeAndNamesTheLog) {
  Sandbox sandbox;
  sandbox.build(kBoard);
  Outcome outcome =
      sandbox.run({.arguments = {"--summary", "-q", "node1.log"},
                   .environment = {"ZORVIK_DRIVE_C={root}/c", "ZORVIK_SUMMARY_DATE="}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(std::regex_match(
      outcome.err, std::regex("zorvik: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                              "node1[.]log: 1 download entry: 1 counted in 1 list, 0 passed "
                              "over, 0 capped\n")))
      << outcome.err;
}

}  // namespace
}  // namespace zorvik::e2e
