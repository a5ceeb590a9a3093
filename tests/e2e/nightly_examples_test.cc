// The nightly cron line and the systemd units in examples/, taken as written
// with only the board's, the state's and the binary's places changed: over
// three nights of a growing log, with a run killed in the middle, every
// download is counted once. The units pass systemd-analyze verify.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
  text = replaced(std::move(text), "/var/lib/zorvik", root + "/var/lib/zorvik");
  return replaced(std::move(text), "/var/log", root + "/var/log");
}

// The command of the example's only schedule line (after the five time
// fields and the user), or the unit's Environment= and ExecStart= as a
// shell command.
std::string cronCommand() {
  std::istringstream lines(readText(fs::path(ZORVIK_SOURCE_DIR) / "examples/zorvik.cron"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t at = 0;
    for (int field = 0; field < 6; ++field) at = line.find(' ', at) + 1;
    return line.substr(at);
  }
  return {};
}

std::string serviceCommand() {
  std::istringstream lines(readText(fs::path(ZORVIK_SOURCE_DIR) / "examples/zorvik.service"));
  std::string environment, command;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Environment=")) environment += line.substr(12) + " ";
    if (line.starts_with("ExecStart=")) command = line.substr(10);
  }
  return environment + command;
}

const std::string kEntry = "+ 22 Dec 21:04:17 OPUS DL   C:\\FILES\\GAME.ZIP\r\n";

void nightsWithAKill(const std::string& exampleCommand) {
  Sandbox sandbox;
  const std::string root = sandbox.root();
  std::string list = "GAME.ZIP <0> A game\r\n";
  for (int i = 0; i < 3000; ++i) list += "OTHER" + std::to_string(i) + ".ZIP some file\r\n";
  sandbox.build({file("srv/opus/FILES/GAME.ZIP", "zip"), file("srv/opus/FILES/FILES.BBS", list),
                 file("srv/opus/OPUS/OPUS.LOG", ""), directory("var/lib/zorvik"),
                 directory("var/log")});
  const std::string command = relocated(exampleCommand, root) + " 2>/dev/null";
  ASSERT_NE(command.find(ZORVIK_BINARY), std::string::npos) << command;
  int expected = 0;
  for (int night = 1; night <= 3; ++night) {
    {
      std::ofstream log(root + "/srv/opus/OPUS/OPUS.LOG", std::ios::binary | std::ios::app);
      for (int i = 0; i < 40; ++i) log << kEntry << "+ 22 Dec 21:04:18 something else\r\n";
    }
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
  const std::string after = readText(root + "/srv/opus/FILES/FILES.BBS");
  EXPECT_TRUE(after.starts_with("GAME.ZIP <" + std::to_string(expected) + "> A game\r\n"))
      << after.substr(0, 40);
}

TEST(NightlyExamples, CronLineCountsThreeNightsWithAKillExactlyOnce) {
  ZORVIK_SKIP_ON_WINDOWS(
      "the cron line and the systemd units are for Linux (the README has a Task Scheduler line)");
  nightsWithAKill(cronCommand());
}

TEST(NightlyExamples, ServiceCountsThreeNightsWithAKillExactlyOnce) {
  ZORVIK_SKIP_ON_WINDOWS(
      "the cron line and the systemd units are for Linux (the README has a Task Scheduler line)");
  nightsWithAKill(serviceCommand());
}

TEST(NightlyExamples, UnitsPassSystemdAnalyzeVerify) {
  ZORVIK_SKIP_ON_WINDOWS(
      "the cron line and the systemd units are for Linux (the README has a Task Scheduler line)");
  if (::system("systemd-analyze --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  Sandbox sandbox;
  // The unit names the installed binary; the built one stands in for it.
  for (const std::string name : {"zorvik.service", "zorvik.timer"}) {
    std::string unit = readText(fs::path(ZORVIK_SOURCE_DIR) / "examples" / name);
    std::ofstream(sandbox.root() + "/" + name) << replaced(unit, "/usr/bin/zorvik", ZORVIK_BINARY);
  }
  const std::string command = "cd '" + sandbox.root() +
                              "' && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify "
                              "--man=no ./zorvik.service ./zorvik.timer >verify.out 2>&1";
  int status = ::system(command.c_str());
  EXPECT_EQ(status, 0) << readText(sandbox.root() + "/verify.out");
  EXPECT_EQ(readText(sandbox.root() + "/verify.out"), "");
}

}  // namespace
}  // namespace zorvik::e2e
