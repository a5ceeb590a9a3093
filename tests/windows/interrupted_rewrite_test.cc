// zorvik.exe interrupted under wine while it writes a large list: wine hands
// a SIGINT of the process that runs zorvik.exe to its console handler as
// Ctrl-C. Held off while a commit runs, it then ends the run with status 130,
// no temporary left and every count of the commit in the list.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"

namespace zorvik::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool temporaryBeside(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().find(".zorvik-") != std::string::npos) return true;
  }
  return false;
}

int occurrences(const std::string& text, const std::string& word) {
  int count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

TEST(InterruptedRewrite, CtrlCDuringACommitEndsWithStatus130OnceItIsDone) {
  const std::string head = "GAME.ZIP    <0> A game\r\n";
  std::string list = head;
  while (list.size() < 8u << 20) {
    list += "FILLER" + std::to_string(list.size()) + ".ZIP <1> " + std::string(60, 'f') + "\r\n";
  }
  std::string log;
  for (int i = 0; i < 50; ++i) log += downloadEntry("C:\\FILES\\GAME.ZIP");
  Sandbox sandbox;
  sandbox.build({file("a.log", log), file("c/FILES/GAME.ZIP", "zip"),
                 file("c/FILES/FILES.BBS", list)});
  const fs::path folder = fs::path(sandbox.root()) / "c" / "FILES";
  const std::string drive = sandbox.expandForProgram("ZORVIK_DRIVE_C={root}/c");
  const std::string output = sandbox.root() + "/out";

  // The launcher ends in an exec of wine: the child's own process runs
  // zorvik.exe, and its status is zorvik.exe's.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
        ::chdir(sandbox.root().c_str()) != 0) {
      ::_exit(126);
    }
    ::putenv(const_cast<char*>(drive.c_str()));
    ::execl(ZORVIK_E2E_LAUNCHER, ZORVIK_E2E_LAUNCHER, ZORVIK_BINARY, "a.log",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool sent = false;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !sent && std::chrono::steady_clock::now() < deadline;) {
    if (temporaryBeside(folder)) {
      ::kill(child, SIGINT);
      sent = true;
    } else {
      std::this_thread::sleep_for(200us);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(sent) << "no rewrite was seen";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);

  // Wine closes the handles of a process (and so removes a temporary whose
  // deletion was set on its handle) a moment after its Unix process ended.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       temporaryBeside(folder) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(10ms);
  }
  auto after = sandbox.snapshot();
  // a.log, out, c, c/FILES and its two files
  EXPECT_EQ(after.size(), 6u) << "a temporary left beside the list?";
  const std::string now = after.at("c/FILES/FILES.BBS").bytes;
  const std::string counted = now.substr(0, now.find("\r\n") + 2);
  const int count = occurrences(after.at("out").bytes, "was found in");
  std::string expected = list;
  expected.replace(0, head.size(), counted);
  EXPECT_TRUE(now == expected) << "a list of " << now.size() << " bytes: " << counted;
  // The event came while the run's one commit wrote the list: it takes
  // effect once the commit and its messages are done, so the list holds
  // every count and the console shows each.
  EXPECT_EQ(count, 50);
  EXPECT_EQ(counted, "GAME.ZIP    <50> A game\r\n");
}

}  // namespace
}  // namespace zorvik::e2e
