// Counting with a state file, killed with SIGKILL at random moments: reruns
// until one ends with status 0 count every download entry exactly once. And
// a second run with the same state file waits for the first.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"

namespace zorvik::reliability {
namespace {

constexpr int kAreas = 3;
constexpr int kFilesPerArea = 4;
constexpr int kEntriesPerFile = 25;  // 300 download entries in all
constexpr int kTrials = 20;
constexpr int kMostRunsPerTrial = 200;

std::string fileName(int area, int number) {
  return "A" + std::to_string(area) + "F" + std::to_string(number) + ".ZIP";
}

void makeBoard(const fs::path& driveC, std::mt19937& random) {
  std::vector<std::string> entries;
  for (int area = 0; area < kAreas; ++area) {
    std::string list = "- Area " + std::to_string(area) + "\r\n";
    for (int number = 0; number < kFilesPerArea; ++number) {
      writeFile(driveC / ("AREA" + std::to_string(area)) / fileName(area, number), "zip");
      list += fileName(area, number) + " <0> file\r\n";
      for (int i = 0; i < kEntriesPerFile; ++i) {
        entries.push_back("+ 22 Dec 21:04:17 OPUS DL   C:\\AREA" + std::to_string(area) + "\\" +
                          fileName(area, number) + "\r\n");
      }
    }
    // Long lists, so that a kill meets rewrites often.
    for (int filler = 0; filler < 400; ++filler) list += "  more text about the area\r\n";
    writeFile(driveC / ("AREA" + std::to_string(area)) / "FILES.BBS", list);
  }
  std::shuffle(entries.begin(), entries.end(), random);
  std::string log;
  for (const std::string& entry : entries) log += entry + "+ 22 Dec 21:04:18 other line\r\n";
  writeFile(driveC / "OPUS.LOG", log);
}

int countOf(const std::string& list, const std::string& name) {
  std::size_t at = list.find(name + " <");
  if (at == std::string::npos) return -1;
  return std::stoi(list.substr(at + name.size() + 2));
}

TEST(StateKillTest, KilledRunsThenRerunsCountEveryEntryExactlyOnce) {
  std::mt19937 random(20261222);
  ScratchDirectory scratch;
  const fs::path driveC = scratch.path() / "c";
  const fs::path out = scratch.path() / "out";
  const fs::path err = scratch.path() / "err";
  const std::vector<std::string> arguments = {"--state", (scratch.path() / "state").string(),
                                              "C:\\OPUS.LOG"};
  // How long a whole run takes, to spread the kills over it.
  makeBoard(driveC, random);
  ZorvikProcess timing(arguments, driveC, scratch.path(), out, err);
  Ended whole = timing.wait();
  ASSERT_EQ(whole.status, 0) << readFile(err);
  auto runMicros = static_cast<int>(whole.seconds * 1e6) + 1;

  int kills = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    fs::remove_all(driveC);
    fs::remove(scratch.path() / "state");
    makeBoard(driveC, random);
    int runs = 0;
    for (;; ++runs) {
      ASSERT_LT(runs, kMostRunsPerTrial) << "trial " << trial << " never ended with status 0";
      ZorvikProcess process(arguments, driveC, scratch.path(), out, err);
      // Most runs are killed early in what is left of the log (a resumed run
      // has less to do); every fourth is left to finish so that each trial ends.
      if (runs % 4 != 3) {
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, runMicros / 3)(random)));
        process.kill();
      }
      Ended ended = process.wait();
      if (ended.signal == SIGKILL) {
        ++kills;
      } else if (runs % 4 != 3) {
        // The run ended before its kill: the timing run was slow (a busy
        // machine), so later kills aim earlier.
        runMicros = std::max(runMicros / 2, 200);
      }
      if (ended.signal == 0) {
        ASSERT_EQ(ended.status, 0) << readFile(err);
        break;
      }
    }
    for (int area = 0; area < kAreas; ++area) {
      const std::string list = readFile(driveC / ("AREA" + std::to_string(area)) / "FILES.BBS");
      for (int number = 0; number < kFilesPerArea; ++number) {
        ASSERT_EQ(countOf(list, fileName(area, number)), kEntriesPerFile)
            << "trial " << trial << ", " << fileName(area, number) << ", after " << runs
            << " killed runs";
      }
    }
  }
  EXPECT_GE(kills, kTrials) << "too few runs were killed for the test to mean anything";
}

TEST(StateKillTest, SecondRunWithTheSameStateFileWaitsForTheFirst) {
  ScratchDirectory scratch;
  const fs::path driveC = scratch.path() / "c";
  writeFile(driveC / "F" / "GAME.ZIP", "zip");
  writeFile(driveC / "F" / "FILES.BBS", "GAME.ZIP <1> x\r\n");
  writeFile(driveC / "OPUS.LOG", "+ 22 Dec 21:04:17 OPUS DL   C:\\F\\GAME.ZIP\r\n");
  const fs::path state = scratch.path() / "state";
  // This process stands for the first run: it holds the lock.
  writeFile(scratch.path() / "state.lock", "");
  // Not inherited by the child, or the child would hold the lock itself.
  int lock = ::open((scratch.path() / "state.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  ZorvikProcess second({"--state", state.string(), "C:\\OPUS.LOG"}, driveC, scratch.path(),
                       scratch.path() / "out", scratch.path() / "err");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(second.pid(), &status, WNOHANG), 0) << "the second run did not wait";
  EXPECT_EQ(readFile(driveC / "F" / "FILES.BBS"), "GAME.ZIP <1> x\r\n");
  ::close(lock);
  Ended ended = second.wait();
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(readFile(driveC / "F" / "FILES.BBS"), "GAME.ZIP <2> x\r\n");
}

}  // namespace
}  // namespace zorvik::reliability
