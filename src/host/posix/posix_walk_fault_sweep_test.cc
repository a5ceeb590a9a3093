// The walk of names beneath the drives on the real file system, with every
// system call of every walk failing in turn: a run over a small board with a
// list linked out of drive C, an area linked to drive D and names in other
// case. (The counting layer's fault sweep over every host operation is in
// src/counting/fault_sweep_test.cc.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "counting/run_driver.h"
#include "host/posix/beneath.h"
#include "host/posix/posix_host.h"

namespace zorvik::counting {
namespace {

std::string entry(std::string_view fileSpec) {
  return "+ 14 Jan 23:12:45 OPUS DL   " + std::string(fileSpec) + "\r\n";
}

// Run once for every call of every walk failing in turn with each kind of
// error. A failed walk makes a name not exist, or its open fail with a
// report; it never leads out of the drives, and every list stays old or new.
namespace fs = std::filesystem;

class FailingWalkCalls : public host::WalkCalls {
 public:
  int calls = 0;
  int failAt = 0;
  int error = 0;
  bool failedBeneath = false;  // the failing call was openat2

  int openAt(int directory, const char* name, int flags) override {
    return fails(false) ? -1 : WalkCalls::openAt(directory, name, flags);
  }
  int openBeneath(int directory, const char* path, int flags) override {
    return fails(true) ? -1 : WalkCalls::openBeneath(directory, path, flags);
  }
  ssize_t readLinkAt(int descriptor, char* into, std::size_t size) override {
    return fails(false) ? -1 : WalkCalls::readLinkAt(descriptor, into, size);
  }
  int statOf(int descriptor, struct stat* status) override {
    return fails(false) ? -1 : WalkCalls::statOf(descriptor, status);
  }
  int statAt(int directory, const char* name, struct stat* status) override {
    return fails(false) ? -1 : WalkCalls::statAt(directory, name, status);
  }

 private:
  bool fails(bool beneath) {
    if (++calls != failAt) return false;
    failedBeneath = beneath;
    errno = error;
    return true;
  }
};

// The real system, its console kept in memory.
class CapturedPosixHost : public host::PosixHost {
 public:
  using PosixHost::PosixHost;
  int writeConsole(std::string_view bytes) override {
    console.append(bytes);
    return kNoFailure;
  }
  int writeConsoleLines(std::span<const host::ConsoleLine> lines, std::size_t& done) override {
    return Host::writeConsoleLines(lines, done);  // each through writeConsole
  }
  void writeError(std::string_view bytes) override { errors.append(bytes); }
  std::string console;
  std::string errors;
};

std::string wholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void putFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct PosixOutcome {
  int status = 0;
  std::string console;
  std::string errors;
  std::string games;
  std::string area;
  std::string outside;
  std::set<std::string> names;
};

class WalkFaultSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    // In memory where there is a tmpfs: the many rewrites need no disk.
    std::string pattern =
        std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/zorvik-sweep-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void build() {
    fs::remove_all(root_ / "board");
    const fs::path board = root_ / "board";
    putFile(board / "c/OPUS/OPUS.LOG", entry("C:\\GAMES\\GAME.ZIP") + entry("C:\\OUT\\GAME.ZIP") +
                                           entry("C:\\CROSS\\CHESS.ZIP") +
                                           entry("c:\\games\\game.zip"));
    putFile(board / "c/Games/game.zip", "zip");
    putFile(board / "c/Games/files.bbs", "GAME.ZIP  <4> A game\r\n");
    putFile(board / "c/OUT/GAME.ZIP", "zip");
    fs::create_symlink("../../outside/list", board / "c/OUT/FILES.BBS");
    putFile(board / "d/AREA/CHESS.ZIP", "zip");
    putFile(board / "d/AREA/FILES.BBS", "CHESS.ZIP <1> Chess\r\n");
    fs::create_symlink("../d/AREA", board / "c/CROSS");
    putFile(board / "outside/list", kOutside);
  }

  PosixOutcome run(host::WalkCalls& calls) {
    build();
    const fs::path board = root_ / "board";
    host::DriveMap drives;
    drives.set('C', (board / "c").string());
    drives.set('D', (board / "d").string());
    CapturedPosixHost host(drives, host::PosixHost::kLockWait, calls);
    PosixOutcome outcome;
    outcome.status = runZorvik(std::vector<std::string>{"zorvik", "C:\\OPUS\\OPUS.LOG"}, host,
                               Settings{"Sweep board", "sysop"});
    outcome.console = host.console;
    outcome.errors = host.errors;
    outcome.games = wholeFile(board / "c/Games/files.bbs");
    outcome.area = wholeFile(board / "d/AREA/FILES.BBS");
    outcome.outside = wholeFile(board / "outside/list");
    for (const auto& entry : fs::recursive_directory_iterator(board)) {
      outcome.names.insert(entry.path().lexically_relative(board).string());
    }
    return outcome;
  }

  const std::string kOutside = "GAME.ZIP  <1> not the board's\r\n";
  fs::path root_;
};

TEST_F(WalkFaultSweep, EveryFailingWalkCallStaysInsideAndLeavesListsOldOrNew) {
  FailingWalkCalls counting;
  const PosixOutcome clean = run(counting);
  const int total = counting.calls;
  ASSERT_EQ(clean.status, 0) << clean.errors;
  EXPECT_EQ(clean.games, "GAME.ZIP  <6> A game\r\n");
  EXPECT_EQ(clean.area, "CHESS.ZIP <2> Chess\r\n");
  EXPECT_NE(clean.console.find("File area FILES.BBS not found!" + std::string(11, ' ') +
                               "C:\\OUT\\FILES.BBS"),
            std::string::npos);
  ASSERT_GT(total, 20);

  const std::set<std::string> games = {"GAME.ZIP  <4> A game\r\n", "GAME.ZIP  <5> A game\r\n",
                                       "GAME.ZIP  <6> A game\r\n"};
  const std::set<std::string> area = {"CHESS.ZIP <1> Chess\r\n", "CHESS.ZIP <2> Chess\r\n"};
  int failedOpens = 0, passedOver = 0;
  for (int k = 1; k <= total; ++k) {
    for (int error : {ENOENT, EACCES, EMFILE, ENOMEM, ELOOP, ENOSYS}) {
      SCOPED_TRACE(testing::Message() << "walk call " << k << " fails with errno " << error);
      FailingWalkCalls failing;
      failing.failAt = k;
      failing.error = error;
      const PosixOutcome outcome = run(failing);
      ASSERT_GE(failing.calls, k) << "the call was not reached";
      EXPECT_EQ(outcome.outside, kOutside);
      EXPECT_TRUE(games.contains(outcome.games)) << outcome.games;
      EXPECT_TRUE(area.contains(outcome.area)) << outcome.area;
      EXPECT_EQ(outcome.names, clean.names) << "a file left or gone";
      EXPECT_EQ(outcome.console.find(" was found in C:\\OUT\\FILES.BBS"), std::string::npos);
      if (failing.failedBeneath && error == ENOSYS) {
        // A kernel without openat2: the walk goes component by component.
        EXPECT_EQ(outcome.console, clean.console);
        EXPECT_EQ(outcome.games, clean.games);
      }
      if (outcome.status == 0) {
        EXPECT_EQ(outcome.errors, "");
        passedOver += outcome.console != clean.console;
      } else {
        // A failure reported, or the log not found (message 1), or a list
        // that could be opened only for writing not read (message 8): the
        // opens fall back to other access when one is refused.
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.errors.find("run-time error F") != std::string::npos ||
                    (outcome.errors.empty() &&
                     (outcome.console.find("Opus LOG drive, path/filespec not found!") !=
                          std::string::npos ||
                      outcome.console.find("Unknown error, ship log file") != std::string::npos)))
            << outcome.errors;
        ++failedOpens;
      }
    }
  }
  // Both ways a failed walk shows were met.
  EXPECT_GT(failedOpens, 0);
  EXPECT_GT(passedOver, 0);
}

}  // namespace
}  // namespace zorvik::counting
