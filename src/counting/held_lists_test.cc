// Lists held for a commit on real files: a run that must wait for a list
// another program holds lets go of its own first, and a list reached under
// two names is held once.
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "counting/run_driver.h"
#include "host/posix/posix_host.h"

namespace zorvik::counting {
namespace {

namespace fs = std::filesystem;

std::string entry(const std::string& fileSpec) {
  return "+ 22 Dec 21:04:17 OPUS DL   " + fileSpec + "\r\n";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class HeldListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvik-held-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* area : {"GAMES", "TOOLS"}) {
      fs::create_directories(root_ + "/" + area);
      std::ofstream(root_ + "/" + area + "/" + (area[0] == 'G' ? "GAME.ZIP" : "TOOL.ZIP")) << "x";
    }
    std::ofstream(root_ + "/GAMES/FILES.BBS", std::ios::binary) << "GAME.ZIP <1> A game\r\n";
    std::ofstream(root_ + "/TOOLS/FILES.BBS", std::ios::binary) << "TOOL.ZIP <1> A tool\r\n";
    drives_.set('C', root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  int run(const std::string& log) {
    std::ofstream(root_ + "/opus.log", std::ios::binary) << log;
    host::PosixHost host(drives_);
    const std::vector<std::string> arguments = {"zorvik", root_ + "/opus.log"};
    return runZorvik(arguments, host, Settings{"NOTICE", "sysop"});
  }

  std::string root_;
  host::DriveMap drives_;
};

TEST_F(HeldListsTest, AListAnotherHoldsIsWaitedForOnlyOnceTheRunHoldsNone) {
  // Another program holds the tools' list for a while and, before it lets
  // go, looks at the games' list: the run, which reached the games' list
  // first, must have put it in place before it began to wait.
  const std::string tools = root_ + "/TOOLS/FILES.BBS";
  int ready[2], seen[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(seen), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int descriptor = ::open(tools.c_str(), O_RDWR);
    if (descriptor < 0 || ::flock(descriptor, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::usleep(400'000);
    const std::string games = slurp(root_ + "/GAMES/FILES.BBS");
    if (::write(seen[1], games.data(), games.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(seen[1]);
  EXPECT_EQ(run(entry("C:\\GAMES\\GAME.ZIP") + entry("C:\\TOOLS\\TOOL.ZIP") +
                entry("C:\\GAMES\\GAME.ZIP")),
            0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string games(64, '\0');
  games.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(seen[0], games.data(), 64))));
  EXPECT_EQ(games, "GAME.ZIP <2> A game\r\n");
  EXPECT_EQ(slurp(root_ + "/GAMES/FILES.BBS"), "GAME.ZIP <3> A game\r\n");
  EXPECT_EQ(slurp(tools), "TOOL.ZIP <2> A tool\r\n");
  for (int descriptor : {ready[0], ready[1], seen[0]}) ::close(descriptor);
}

TEST_F(HeldListsTest, AListUnderTwoNamesIsHeldOnce) {
  // The second name leads to the same file through a link: it must not wait
  // for the lock the run itself holds, and both entries count in one list.
  fs::create_directory_symlink(root_ + "/GAMES", root_ + "/ARCADE");
  EXPECT_EQ(run(entry("C:\\GAMES\\GAME.ZIP") + entry("C:\\ARCADE\\GAME.ZIP") +
                entry("C:\\GAMES\\GAME.ZIP")),
            0);
  EXPECT_EQ(slurp(root_ + "/GAMES/FILES.BBS"), "GAME.ZIP <4> A game\r\n");
}

}  // namespace
}  // namespace zorvik::counting

#endif
