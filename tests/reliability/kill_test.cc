// zorvik killed at random moments on a large board on the real file system:
// every list must afterwards hold one of the contents it holds after a
// commit of an uninterrupted run, whole; a kill may leave at most one
// temporary per list, under its own name, which the next rewrite of that
// list removes. A reader of a list during a run never sees a partial list.
// The board has areas enough for a run to commit many times.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "counting/run_driver.h"
#include "host/virtual/memory_host.h"

namespace zorvik::reliability {
namespace {

constexpr int kAreas = 3;
constexpr int kEntriesPerList = 1500;
constexpr int kFilesOnDisk = 40;  // per area; the other entries name files long gone
constexpr int kDownloads = 300;
// Areas whose lists do not list the file downloaded there: each is held
// until the commit and never written. A run holding a hundred lists
// commits, so every round of the log is at least one commit.
constexpr int kQuietAreas = 100;
constexpr int kRounds = 30;
constexpr int kQuietPerDownload = kQuietAreas * kRounds / kDownloads;
static_assert(kQuietPerDownload * kDownloads == kQuietAreas * kRounds);
constexpr double kKillBudgetSeconds = 20;
constexpr int kMostKills = 60;
constexpr int kFewestKills = 12;

std::string areaDirectory(int area) { return "area" + std::to_string(area); }
std::string quietDirectory(int area) { return "quiet" + std::to_string(area); }
const std::string kQuietList = "other.zip    <3> Not the file downloaded here\r\n";
std::string fileName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "file%04d.zip", number);
  return name;
}
std::string capitals(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return text;
}
std::size_t hashOf(std::string_view bytes) { return std::hash<std::string_view>()(bytes); }

// The board: names in small letters on disk, as the log never writes them.
struct Board {
  std::string log;
  std::vector<std::string> lists;  // by area, from 0
  std::vector<std::vector<std::string>> files;
};

Board makeBoard() {
  std::mt19937 random(4711);
  Board board;
  for (int area = 1; area <= kAreas; ++area) {
    std::string list =
        "- Area " + std::to_string(area) + " -- files of the area, newest last\r\n-\r\n";
    for (int number = 1; number <= kEntriesPerList; ++number) {
      list += fileName(number);
      if (number % 7 != 0) list += "  <" + std::to_string(random() % 60) + ">";
      list += "  Description of file " + std::to_string(number) + ", shareware   \r\n";
      if (number % 3 == 0) list += "                    continued, with more words about it\r\n";
    }
    board.lists.push_back(list);
    std::vector<std::string> names;
    for (int number = 1; number <= kFilesOnDisk; ++number) names.push_back(fileName(number));
    board.files.push_back(names);
  }
  // Each round: its share of the downloads among one entry of every quiet area.
  for (int round = 0; round < kRounds; ++round) {
    for (int quiet = 0; quiet < kQuietAreas; ++quiet) {
      if (quiet % kQuietPerDownload == 0) {
        board.log += "  22 Dec 21:04:17 OPUS Waiting for caller\r\n";
        const int area = 1 + static_cast<int>(random() % kAreas);
        const int number = 1 + static_cast<int>(random() % (kFilesOnDisk + 2));  // a few are missing
        board.log += "+ 22 Dec 21:04:17 OPUS DL   C:\\" + capitals(areaDirectory(area)) + "\\" +
                     capitals(fileName(number)) + "\r\n";
      }
      board.log += "+ 22 Dec 21:04:17 OPUS DL   C:\\" + capitals(quietDirectory(quiet)) +
                   "\\QUIET.ZIP\r\n";
    }
  }
  return board;
}

void writeBoard(const Board& board, const fs::path& driveC) {
  writeFile(driveC / "opus.log", board.log);
  for (int area = 1; area <= kAreas; ++area) {
    const fs::path directory = driveC / areaDirectory(area);
    writeFile(directory / "files.bbs", board.lists[area - 1]);
    for (const std::string& name : board.files[area - 1]) writeFile(directory / name, "archive");
  }
  for (int quiet = 0; quiet < kQuietAreas; ++quiet) {
    writeFile(driveC / quietDirectory(quiet) / "files.bbs", kQuietList);
    writeFile(driveC / quietDirectory(quiet) / "quiet.zip", "archive");
  }
}

// The contents each list passes through in an uninterrupted run, found by
// running the same board in memory and looking at each list whenever it is
// closed: as it was read, and as each commit left it.
struct Passage {
  std::vector<std::set<std::size_t>> seen;  // hashes, by area from 0
  std::vector<std::string> last;
};

Passage passageOf(const Board& board) {
  host::MemoryHost host;
  host.addFile("C:\\OPUS.LOG", board.log);
  std::map<std::string, int> areaOfList;
  for (int area = 1; area <= kAreas; ++area) {
    const std::string directory = "C:\\" + capitals(areaDirectory(area)) + "\\";
    host.addFile(directory + "FILES.BBS", board.lists[area - 1]);
    areaOfList[directory + "FILES.BBS"] = area - 1;
    for (const std::string& name : board.files[area - 1]) {
      host.addFile(directory + capitals(name), "archive");
    }
  }
  for (int quiet = 0; quiet < kQuietAreas; ++quiet) {
    const std::string directory = "C:\\" + capitals(quietDirectory(quiet)) + "\\";
    host.addFile(directory + "FILES.BBS", kQuietList);
    host.addFile(directory + "QUIET.ZIP", "archive");
  }
  Passage passage;
  passage.seen.resize(kAreas);
  for (int area = 0; area < kAreas; ++area) passage.seen[area].insert(hashOf(board.lists[area]));
  host.setFault([&](host::MemoryHost::Operation operation, std::string_view name) {
    auto list = areaOfList.find(std::string(name));
    if (operation == host::MemoryHost::Operation::kClose && list != areaOfList.end()) {
      passage.seen[list->second].insert(hashOf(*host.contents(name)));
    }
    return kNoFailure;
  });
  const std::vector<std::string> arguments = {"zorvik", "C:\\OPUS.LOG"};
  EXPECT_EQ(counting::runZorvik(arguments, host, {"notice", "sysop"}), 0) << host.errors();
  for (const auto& [name, area] : areaOfList) passage.last.push_back(*host.contents(name));
  return passage;
}

std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Built once for all tests: the passage takes a whole run in memory.
const Board& theBoard() {
  static const Board board = makeBoard();
  return board;
}
const Passage& thePassage() {
  static const Passage passage = passageOf(theBoard());
  return passage;
}

class KillTest : public testing::Test {
 protected:
  fs::path freshBoard(const std::string& name) {
    const fs::path driveC = scratch_.path() / name / "C";
    writeBoard(board_, driveC);
    return driveC;
  }

  const Board& board_ = theBoard();
  const Passage& passage_ = thePassage();
  ScratchDirectory scratch_;
};

TEST_F(KillTest, ReaderDuringARunSeesOnlyWholeLists) {
  // The run commits the list again and again.
  ASSERT_GE(passage_.seen[0].size(), 10u);
  const fs::path driveC = freshBoard("read");
  const fs::path list = driveC / areaDirectory(1) / "files.bbs";
  std::atomic<bool> running = true;
  int reads = 0;
  std::set<std::size_t> versions;
  std::vector<std::string> partial;
  std::thread reader([&] {
    while (running) {
      const std::string bytes = readFile(list);
      ++reads;
      versions.insert(hashOf(bytes));
      if (!passage_.seen[0].contains(hashOf(bytes)) && partial.size() < 3) {
        partial.push_back(bytes);
      }
    }
  });
  RunResult run = runZorvik(driveC, "C:\\OPUS.LOG");
  running = false;
  reader.join();

  EXPECT_EQ(run.ended.status, 0) << run.err;
  EXPECT_TRUE(partial.empty()) << partial.size()
                               << " reads saw a list that the run never wrote whole, such as "
                               << partial.front().size() << " bytes";
  // The reader must really have run while the list changed.
  EXPECT_GE(versions.size(), 3u) << reads << " reads";
  std::printf("%d reads saw %zu of the list's %zu contents\n", reads, versions.size(),
              passage_.seen[0].size());
  for (int area = 1; area <= kAreas; ++area) {
    EXPECT_EQ(readFile(driveC / areaDirectory(area) / "files.bbs"), passage_.last[area - 1])
        << area;
  }
}

TEST_F(KillTest, KilledRunLeavesEachListOldOrNewAndNextRunRemovesTheLeftover) {
  // An uninterrupted run gives the time within which the kills are spread.
  const fs::path whole = freshBoard("whole");
  RunResult run = runZorvik(whole, "C:\\OPUS.LOG");
  ASSERT_EQ(run.ended.status, 0) << run.err;
  for (int area = 1; area <= kAreas; ++area) {
    ASSERT_EQ(readFile(whole / areaDirectory(area) / "files.bbs"), passage_.last[area - 1])
        << area;
  }
  double runSeconds = run.ended.seconds;

  std::mt19937 random(1993);
  std::uniform_real_distribution<double> moment(0, 1.05);
  int kills = 0;
  int caughtInMidRun = 0;
  int leftovers = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  while (kills < kMostKills && (kills < kFewestKills || elapsed() < kKillBudgetSeconds)) {
    const fs::path driveC = freshBoard("kill" + std::to_string(kills));
    const fs::path streams = driveC.parent_path();
    ZorvikProcess process({"C:\\OPUS.LOG"}, driveC, streams, streams / "stdout",
                          streams / "stderr");
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random) * runSeconds));
    process.kill();
    const Ended ended = process.wait();
    ++kills;
    SCOPED_TRACE("kill " + std::to_string(kills) + " of pid " + std::to_string(process.pid()));

    bool midRun = false;
    for (int area = 1; area <= kAreas; ++area) {
      const fs::path directory = driveC / areaDirectory(area);
      const std::string bytes = readFile(directory / "files.bbs");
      EXPECT_TRUE(passage_.seen[area - 1].contains(hashOf(bytes)))
          << "area " << area << ": a list of " << bytes.size()
          << " bytes that no uninterrupted run holds";
      midRun = midRun || (bytes != board_.lists[area - 1] && bytes != passage_.last[area - 1]);

      std::set<std::string> extra = namesIn(directory);
      extra.erase("files.bbs");
      for (const std::string& name : board_.files[area - 1]) extra.erase(name);
      EXPECT_LE(extra.size(), 1u) << "area " << area;
      for (const std::string& name : extra) {
        EXPECT_TRUE(name.starts_with("files.bbs.zorvik-") && name.ends_with(".tmp"))
            << "area " << area << ": " << name;
      }
      leftovers += static_cast<int>(extra.size());
    }
    // A quiet list is never written: neither changed nor left a temporary.
    for (int quiet = 0; quiet < kQuietAreas; ++quiet) {
      const fs::path directory = driveC / quietDirectory(quiet);
      EXPECT_EQ(readFile(directory / "files.bbs"), kQuietList) << "quiet area " << quiet;
      EXPECT_EQ(namesIn(directory), (std::set<std::string>{"files.bbs", "quiet.zip"}))
          << "quiet area " << quiet;
    }
    caughtInMidRun += midRun ? 1 : 0;
    EXPECT_EQ(readFile(driveC / "opus.log"), board_.log);
    if (ended.signal == 0) {
      // The run ended before the kill: runs go faster now than the first did.
      EXPECT_EQ(ended.status, 0);
      runSeconds *= 0.8;
    }

    // The next run that rewrites each list removes what the killed one left.
    std::string follow;
    for (int area = 1; area <= kAreas; ++area) {
      follow +=
          "OPUS DL   C:\\" + capitals(areaDirectory(area)) + "\\" + capitals(fileName(1)) + "\r\n";
    }
    writeFile(driveC / "follow.log", follow);
    RunResult next = runZorvik(driveC, "C:\\FOLLOW.LOG");
    EXPECT_EQ(next.ended.status, 0) << next.err;
    for (int area = 1; area <= kAreas; ++area) {
      std::set<std::string> names = namesIn(driveC / areaDirectory(area));
      EXPECT_EQ(names.size(), board_.files[area - 1].size() + 1)
          << "area " << area << " keeps a temporary";
    }
    fs::remove_all(driveC.parent_path());
    if (HasFailure()) break;
  }
  std::printf(
      "%d kills spread over runs of %.2f s at last: %d in mid-run, %d temporaries left and "
      "removed\n",
      kills, runSeconds, caughtInMidRun, leftovers);
  // Kills that all landed before the first or after the last commit would prove nothing.
  EXPECT_GE(caughtInMidRun, kills / 4);
}

}  // namespace
}  // namespace zorvik::reliability
