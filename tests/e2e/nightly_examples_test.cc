// The nightly cron line and the systemd units as the package installs them,
// with only the board's, the state's, the drive map's and the binary's places
// changed: over three nights of a growing log, with a run killed in the
// middle, every download is counted once. The cron line is the README's, it
// is shipped disabled, and the README's setup commands are all that a run as
// the board's user needs. The units pass systemd-analyze verify, and the
// service's hardening rates 2.0 or lower with systemd-analyze security.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "harness.h"

namespace zorvik::e2e {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string example(const std::string& name) {
  return readText(fs::path(ZORVIK_SOURCE_DIR) / "examples" / name);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The example's own paths, moved into the sandbox.
std::string relocated(std::string text, const std::string& root) {
  text = replaced(std::move(text), "/usr/bin/zorvik", ZORVIK_BINARY);
  text = replaced(std::move(text), "/srv/opus", root + "/srv/opus");
  text = replaced(std::move(text), "/etc/default/zorvik", root + "/etc/default/zorvik");
  text = replaced(std::move(text), "/var/lib/zorvik", root + "/var/lib/zorvik");
  return replaced(std::move(text), "/var/log", root + "/var/log");
}

// The shipped cron file's schedule line, enabled as its comment says: the #
// at its start removed. Empty when the file has no such line.
std::string enabledCronLine() {
  for (const std::string& line : linesOf(example("zorvik.cron"))) {
    if (line.size() > 2 && line[0] == '#' && line[1] >= '0' && line[1] <= '9') {
      return line.substr(1);
    }
  }
  return {};
}

// The command of a schedule line: what follows the five time fields and the
// user.
std::string cronCommand(const std::string& line) {
  std::size_t at = 0;
  for (int field = 0; field < 6; ++field) at = line.find(' ', at) + 1;
  return line.substr(at);
}

// The unit's environment (Environment= and the EnvironmentFile='s
// assignments, read from the sandbox's copy of the file) and its ExecStart=,
// as a shell command.
std::string serviceCommand(const std::string& root) {
  std::string environment, command;
  for (const std::string& line : linesOf(example("zorvik.service"))) {
    if (line.starts_with("Environment=")) environment += line.substr(12) + " ";
    if (line.starts_with("EnvironmentFile=")) {
      std::string path = line.substr(16);
      if (path.starts_with("-")) path.erase(0, 1);
      for (const std::string& assignment : linesOf(readText(relocated(path, root)))) {
        if (!assignment.empty() && assignment[0] != '#') environment += assignment + " ";
      }
    }
    if (line.starts_with("ExecStart=")) command = relocated(line.substr(10), root);
  }
  return environment + command;
}

const std::string kEntry = "+ 22 Dec 21:04:17 OPUS DL   C:\\FILES\\GAME.ZIP\r\n";

// The board, its empty log, and the drive map as the package installs it.
void buildBoard(const Sandbox& sandbox) {
  std::string list = "GAME.ZIP <0> A game\r\n";
  for (int i = 0; i < 3000; ++i) list += "OTHER" + std::to_string(i) + ".ZIP some file\r\n";
  sandbox.build({file("srv/opus/FILES/GAME.ZIP", "zip"), file("srv/opus/FILES/FILES.BBS", list),
                 file("srv/opus/OPUS/OPUS.LOG", ""),
                 file("etc/default/zorvik", relocated(example("zorvik.default"), sandbox.root())),
                 directory("var/lib/zorvik"), directory("var/log")});
}

void addNight(const std::string& root) {
  std::ofstream log(root + "/srv/opus/OPUS/OPUS.LOG", std::ios::binary | std::ios::app);
  for (int i = 0; i < 40; ++i) log << kEntry << "+ 22 Dec 21:04:18 something else\r\n";
}

std::string countOfGame(const std::string& root) {
  const std::string after = readText(root + "/srv/opus/FILES/FILES.BBS");
  return after.substr(0, after.find('>') + 1);
}

void nightsWithAKill(const Sandbox& sandbox, const std::string& command) {
  const std::string root = sandbox.root();
  ASSERT_NE(command.find(ZORVIK_BINARY), std::string::npos) << command;
  int expected = 0;
  for (int night = 1; night <= 3; ++night) {
    addNight(root);
    expected += 40;
    if (night == 2) {
      // Killed somewhere in its run; the next one goes on from there.
      pid_t pid = ::fork();
      if (pid == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        ::_exit(127);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      ::kill(-pid, SIGKILL);  // the shell and zorvik
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(::system(command.c_str()), 0) << command;
  }
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <" + std::to_string(expected) + ">");
}

#define ZORVIK_SKIP_NOT_LINUX()                                                             \
  ZORVIK_SKIP_ON_WINDOWS(                                                                   \
      "the cron line and the systemd units are for Linux (the README has a Task Scheduler " \
      "line)")

TEST(NightlyExamples, CronFileIsShippedDisabledWithTheReadmesLine) {
  ZORVIK_SKIP_NOT_LINUX();
  const std::string line = enabledCronLine();
  ASSERT_FALSE(line.empty()) << "no commented-out schedule line in examples/zorvik.cron";
  // Nothing runs until the sysop removes the #: no line but comments.
  for (const std::string& other : linesOf(example("zorvik.cron"))) {
    EXPECT_TRUE(other.empty() || other[0] == '#') << other;
  }
  const std::string readme = readText(fs::path(ZORVIK_SOURCE_DIR) / "README.md");
  EXPECT_NE(readme.find("\n" + line + "\n"), std::string::npos)
      << "the README does not show the cron line " << line;
}

TEST(NightlyExamples, CronLineCountsThreeNightsWithAKillExactlyOnce) {
  ZORVIK_SKIP_NOT_LINUX();
  Sandbox sandbox;
  buildBoard(sandbox);
  // The line sends everything to its output file.
  nightsWithAKill(sandbox, relocated(cronCommand(enabledCronLine()), sandbox.root()));
  // The cron line's output went where it says, one summary a night that
  // was not killed.
  EXPECT_NE(readText(sandbox.root() + "/var/log/zorvik.log").find("download entries"),
            std::string::npos);
}

TEST(NightlyExamples, ServiceCountsThreeNightsWithAKillExactlyOnce) {
  ZORVIK_SKIP_NOT_LINUX();
  Sandbox sandbox;
  buildBoard(sandbox);
  nightsWithAKill(sandbox, serviceCommand(sandbox.root()) + " 2>/dev/null");
}

// The output of a shell command, and its exit status.
std::string outputOf(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    output.append(block, got);
  }
  const int ended = ::pclose(pipe);
  status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
  return output;
}

// Three nights as a sysop lives them with the line as shipped: a plain one;
// one whose run stops at a bad counter, which `zorvik --check` (with the
// same drive map) names and the sysop mends, the run then done again; one
// with a second node's log added to the line. Every download once.
void nightsWithAMendAndASecondNode(const Sandbox& sandbox, const std::string& command) {
  const std::string root = sandbox.root();
  const std::string list = root + "/srv/opus/FILES/FILES.BBS";
  const std::string log = root + "/srv/opus/OPUS/OPUS.LOG";
  addNight(root);
  ASSERT_EQ(::system(command.c_str()), 0) << command;
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <40>");

  // Night 2: a line of the list spoilt by hand, and a download of its file.
  {
    std::ofstream(root + "/srv/opus/FILES/BAD.ZIP") << "zip";
    std::ofstream(list, std::ios::binary | std::ios::app) << "BAD.ZIP <1x> spoilt\r\n";
  }
  addNight(root);
  std::ofstream(log, std::ios::binary | std::ios::app)
      << "+ 23 Dec 21:04:17 OPUS DL   C:\\FILES\\BAD.ZIP\r\n"
      << kEntry;
  EXPECT_NE(::system(command.c_str()), 0) << "a bad counter did not stop the night";
  int status = 0;
  const std::string check = "sh -c 'set -a; . " + root + "/etc/default/zorvik; exec " +
                            ZORVIK_BINARY + " --check " + log + "'";
  const std::string named = outputOf(check, status);
  EXPECT_EQ(status, 1) << named;
  const std::string where = "C:\\FILES\\FILES.BBS (" + list + ") line 3002: the counter \"<1x>\"";
  ASSERT_TRUE(named.starts_with(where)) << named;
  // Mended where --check said; the night run again counts the rest.
  std::string bytes = readText(list);
  bytes.replace(bytes.find("<1x>"), 4, "<1>");
  std::ofstream(list, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(outputOf(check, status), "");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(::system(command.c_str()), 0) << command;
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <81>");
  EXPECT_NE(readText(list).find("BAD.ZIP <2> spoilt\r\n"), std::string::npos);

  // Night 3: a second node, its log added to the line after the first.
  fs::create_directories(root + "/srv/opus/NODE2");
  {
    std::ofstream node2(root + "/srv/opus/NODE2/OPUS.LOG", std::ios::binary);
    for (int i = 0; i < 10; ++i) node2 << kEntry;
  }
  addNight(root);
  const std::string both = replaced(command, log, log + " " + root + "/srv/opus/NODE2/OPUS.LOG");
  ASSERT_NE(both, command);
  ASSERT_EQ(::system(both.c_str()), 0) << both;
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <131>");
  // Run again (by hand, or a second timer): nothing counted twice.
  ASSERT_EQ(::system(both.c_str()), 0) << both;
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <131>");
}

TEST(NightlyExamples, CronLineCountsThreeNightsWithAMendAndASecondNodeExactlyOnce) {
  ZORVIK_SKIP_NOT_LINUX();
  Sandbox sandbox;
  buildBoard(sandbox);
  nightsWithAMendAndASecondNode(sandbox, relocated(cronCommand(enabledCronLine()), sandbox.root()));
  // The night that stopped says where and why in the cron line's output.
  EXPECT_NE(readText(sandbox.root() + "/var/log/zorvik.log")
                .find("line 3002: the counter \"<1x>\" is not a number"),
            std::string::npos);
}

TEST(NightlyExamples, ServiceCountsThreeNightsWithAMendAndASecondNodeExactlyOnce) {
  ZORVIK_SKIP_NOT_LINUX();
  Sandbox sandbox;
  buildBoard(sandbox);
  nightsWithAMendAndASecondNode(sandbox, serviceCommand(sandbox.root()) + " 2>/dev/null");
}

// A fresh sysop: the board belongs to its user, who runs the cron line; the
// state directory and the output file are made by the README's commands and
// nothing else. Without them the night fails (the output file cannot be
// made in a directory of root's).
TEST(NightlyExamples, ReadmeSetupIsAllTheCronLineNeedsAsTheBoardsUser) {
  ZORVIK_SKIP_NOT_LINUX();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the cron line as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
  std::vector<std::string> setup;
  for (const std::string& line : linesOf(readText(fs::path(ZORVIK_SOURCE_DIR) / "README.md"))) {
    if (line.starts_with("install ")) setup.push_back(line);
  }
  ASSERT_EQ(setup.size(), 2u) << "the README's setup: the state directory and the output file";

  Sandbox sandbox;
  const std::string root = sandbox.root();
  std::string list = "GAME.ZIP <0> A game\r\n";
  sandbox.build({file("srv/opus/FILES/GAME.ZIP", "zip"), file("srv/opus/FILES/FILES.BBS", list),
                 file("srv/opus/OPUS/OPUS.LOG", ""),
                 file("etc/default/zorvik", relocated(example("zorvik.default"), root)),
                 directory("var/log")});
  addNight(root);
  // The board's user is nobody (65534); the sandbox is root's otherwise.
  ::chmod(root.c_str(), 0755);
  ASSERT_EQ(::system(("chown -R 65534:65534 '" + root + "/srv'").c_str()), 0);
  const std::string asUser =
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c ";
  const std::string command =
      asUser + "\"" + replaced(relocated(cronCommand(enabledCronLine()), root), "\"", "\\\"") +
      "\" 2>/dev/null";

  EXPECT_NE(::system(command.c_str()), 0) << "the night ran without the setup";
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <0>");

  for (const std::string& line : setup) {
    const std::string run = replaced(relocated(line, root), "opus -g opus", "65534 -g 65534");
    ASSERT_EQ(::system(run.c_str()), 0) << run;
  }
  EXPECT_EQ(::system(command.c_str()), 0) << command;
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <40>");
  // The state directory holds the log's state file, the user's.
  int states = 0;
  for (const auto& entry : fs::directory_iterator(root + "/var/lib/zorvik")) {
    if (entry.path().extension() != ".state") continue;
    ++states;
    struct stat made {};
    ASSERT_EQ(::stat(entry.path().c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 65534u) << entry.path();
  }
  EXPECT_EQ(states, 1);
}

// The logrotate snippet on the cron line's output file: the night's lines
// move to zorvik.log.1, a new file is made for the user, and the next night
// writes there.
TEST(NightlyExamples, LogrotateSnippetRotatesTheCronLinesOutput) {
  ZORVIK_SKIP_NOT_LINUX();
  if (::system("logrotate --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "logrotate is not installed (apt-get install logrotate)";
  }
  Sandbox sandbox;
  const std::string root = sandbox.root();
  buildBoard(sandbox);
  const std::string night = relocated(cronCommand(enabledCronLine()), root);
  addNight(root);
  ASSERT_EQ(::system(night.c_str()), 0) << night;
  const std::string first = readText(root + "/var/log/zorvik.log");
  ASSERT_NE(first.find("download entries"), std::string::npos) << first;

  // The snippet's user is the board's; here the one the tests run as.
  const passwd* user = ::getpwuid(::geteuid());
  const group* users = ::getgrgid(::getegid());
  ASSERT_TRUE(user != nullptr && users != nullptr);
  std::string snippet = relocated(example("zorvik.logrotate"), root);
  snippet = replaced(snippet, "opus opus", std::string(user->pw_name) + " " + users->gr_name);
  std::ofstream(root + "/logrotate.conf") << snippet;
  const std::string rotate = "logrotate --state '" + root + "/logrotate.state' -f '" + root +
                             "/logrotate.conf' >'" + root + "/logrotate.out' 2>&1";
  ASSERT_EQ(::system(rotate.c_str()), 0) << readText(root + "/logrotate.out");
  EXPECT_EQ(readText(root + "/var/log/zorvik.log.1"), first);
  struct stat made {};
  ASSERT_EQ(::stat((root + "/var/log/zorvik.log").c_str(), &made), 0);
  EXPECT_EQ(made.st_size, 0);
  EXPECT_EQ(made.st_mode & 07777, 0640u);

  addNight(root);
  ASSERT_EQ(::system(night.c_str()), 0) << night;
  EXPECT_NE(readText(root + "/var/log/zorvik.log").find("download entries"), std::string::npos);
  EXPECT_EQ(readText(root + "/var/log/zorvik.log.1"), first);
  EXPECT_EQ(countOfGame(root), "GAME.ZIP <80>");
}

TEST(NightlyExamples, UnitsPassSystemdAnalyzeVerify) {
  ZORVIK_SKIP_NOT_LINUX();
  if (::system("systemd-analyze --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed (apt-get install systemd)";
  }
  Sandbox sandbox;
  // The unit names the installed binary; the built one stands in for it.
  for (const std::string name : {"zorvik.service", "zorvik.timer"}) {
    std::ofstream(sandbox.root() + "/" + name)
        << replaced(example(name), "/usr/bin/zorvik", ZORVIK_BINARY);
  }
  const std::string command = "cd '" + sandbox.root() +
                              "' && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "
                              "--man=no ./zorvik.service ./zorvik.timer >verify.out 2>&1";
  int status = ::system(command.c_str());
  EXPECT_EQ(status, 0) << readText(sandbox.root() + "/verify.out");
  EXPECT_EQ(readText(sandbox.root() + "/verify.out"), "");
}

// The service's overall exposure as systemd-analyze security rates it
// (0.0 the safest, 10.0 the least safe): 2.0 at most.
TEST(NightlyExamples, ServiceHardeningRatesTwoOrLower) {
  ZORVIK_SKIP_NOT_LINUX();
  if (::system("systemd-analyze security --offline=yes --help >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-analyze with security --offline is not installed (apt-get "
                    "install systemd, 252 or later)";
  }
  Sandbox sandbox;
  std::ofstream(sandbox.root() + "/zorvik.service") << example("zorvik.service");
  const std::string command = "cd '" + sandbox.root() +
                              "' && systemd-analyze security --offline=yes --no-pager "
                              "./zorvik.service >security.out 2>&1";
  ASSERT_EQ(::system(command.c_str()), 0) << readText(sandbox.root() + "/security.out");
  const std::string report = readText(sandbox.root() + "/security.out");
  const std::string marker = "Overall exposure level for zorvik.service: ";
  const std::size_t at = report.find(marker);
  ASSERT_NE(at, std::string::npos) << report;
  const double exposure = std::strtod(report.c_str() + at + marker.size(), nullptr);
  EXPECT_LE(exposure, 2.0) << report;
  // The same bound as systemd-analyze's own (in tenths).
  const std::string bounded = "cd '" + sandbox.root() +
                              "' && systemd-analyze security --offline=yes --threshold=20 "
                              "./zorvik.service >/dev/null 2>&1";
  EXPECT_EQ(::system(bounded.c_str()), 0) << report;
}

}  // namespace
}  // namespace zorvik::e2e
