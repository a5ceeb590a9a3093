// Crashes at every point of a run with a state file: a kill or a power cut
// after any file-system operation of the run, or in the middle of a write,
// each leaving what the model of host/virtual/crash_states.h allows. Runs
// with the same state file on what a crash left, until one ends with status
// 0, must leave every list exactly as one run without a crash does: every
// count once, none lost, doubled or torn.
//
// The boards: the sample board, the seeds of the whole-run fuzzer whose run
// reaches the log's end, and random boards of the fuzzer's form. The sweep's
// size is set when building (ZORVIK_CRASH_BOARDS, ZORVIK_CRASH_STATES: the
// fuzz preset's build sweeps many more) or by the environment variables of
// the same names; ZORVIK_CRASH_SEED chooses the random boards and states,
// ZORVIK_CRASH_SHOWN how many broken states a failure shows in full.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../fuzz/whole_run_check.h"
#include "counting/run_driver.h"
#include "host/virtual/crash_states.h"
#include "host/virtual/memory_host.h"

#ifndef ZORVIK_CRASH_BOARDS
#define ZORVIK_CRASH_BOARDS 40
#endif
#ifndef ZORVIK_CRASH_STATES
#define ZORVIK_CRASH_STATES 1000
#endif
#ifndef ZORVIK_CRASH_SHARDS
#define ZORVIK_CRASH_SHARDS 4
#endif

namespace zorvik::counting {
namespace {

namespace fs = std::filesystem;
using host::MemoryHost;

std::uint64_t setting(const char* name, std::uint64_t built) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : built;
}

const std::uint64_t kBoards = setting("ZORVIK_CRASH_BOARDS", ZORVIK_CRASH_BOARDS);
const std::uint64_t kStates = setting("ZORVIK_CRASH_STATES", ZORVIK_CRASH_STATES);
const std::uint64_t kSeed = setting("ZORVIK_CRASH_SEED", 1);
constexpr int kShards = ZORVIK_CRASH_SHARDS;
// Runs after a crash, each on what the one before left, until one ends with
// status 0: at most this many.
constexpr int kRuns = 3;
// Broken states shown in full, per test.
const std::uint64_t kShown = setting("ZORVIK_CRASH_SHOWN", 6);

const std::string kStateFile = "/var/lib/zorvik/board.state";

struct Board {
  std::string name;
  MemoryHost host;
  std::string log;  // its DOS name
};

int runOn(MemoryHost& host, const std::string& log) {
  const std::vector<std::string> arguments = {"zorvik", "--state", kStateFile, log};
  return runZorvik(arguments, host, Settings{"Crash board", "sysop"});
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// examples/board as drive C:.
Board sampleBoard() {
  Board board{"the sample board", {}, "C:\\OPUS\\OPUS.LOG"};
  const fs::path root = fs::path(ZORVIK_SOURCE_DIR) / "examples" / "board";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string name = "C:\\" + fs::relative(entry.path(), root).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    board.host.addFile(name, readFile(entry.path()));
  }
  return board;
}

Board wholeRunBoard(std::string name, const fuzz::WholeRunInput& input) {
  Board board{std::move(name), {}, std::string(fuzz::kLogName)};
  fuzz::addWholeRunBoard(board.host, input);
  return board;
}

std::vector<Board> fuzzSeedBoards() {
  std::vector<Board> boards;
  const fs::path seeds = fs::path(ZORVIK_SOURCE_DIR) / "fuzz" / "corpus" / "whole_run";
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(seeds)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    boards.push_back(wholeRunBoard("fuzz seed " + path.filename().string(),
                                   fuzz::splitWholeRunInput(readFile(path))));
  }
  return boards;
}

bool isList(const std::string& name) {
  return name.size() >= 10 && name.compare(name.size() - 10, 10, "\\FILES.BBS") == 0;
}

std::string quoted(std::string_view bytes) {
  std::string text;
  for (char c : bytes.substr(0, 60)) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (static_cast<unsigned char>(c) < 32) {
      text += "\\x" + std::to_string(static_cast<unsigned char>(c));
    } else {
      text += c;
    }
  }
  return "\"" + text + (bytes.size() > 60 ? "...\"" : "\"");
}

// Where a list differs from what it should hold, as its first line that differs.
std::string difference(const std::string& list, const std::optional<std::string>& got,
                       const std::optional<std::string>& expected) {
  if (!got) return list + " is missing";
  if (!expected) return list + " is there, though no run without a crash leaves it";
  std::size_t at = 0;
  int line = 1;
  while (at < got->size() && at < expected->size() && (*got)[at] == (*expected)[at]) {
    if ((*got)[at++] == '\n') ++line;
  }
  const std::size_t start = got->rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
  auto lineAt = [from](const std::string& bytes) {
    const std::size_t end = bytes.find('\n', from);
    return std::string_view(bytes).substr(from, end == std::string::npos ? end : end + 1 - from);
  };
  return list + " line " + std::to_string(line) + ": " + quoted(lineAt(*got)) +
         " where a run without a crash leaves " + quoted(lineAt(*expected));
}

struct Sweep {
  std::size_t operations = 0;
  std::size_t states = 0;
  // What went wrong after each broken state: runs that did not end with
  // status 0, or lists not as they should be.
  std::vector<std::string> unfinished;
  std::vector<std::string> miscounted;
  std::size_t broken() const { return unfinished.size() + miscounted.size(); }
  bool usable = true;  // the run without a crash reached the log's end
};

Sweep sweep(const Board& board, std::uint64_t seed) {
  Sweep result;
  const host::DiskImage before = board.host.disk();
  std::vector<std::string> lists;
  for (const auto& [name, file] : before.files) {
    if (isList(name)) lists.push_back(name);
  }

  MemoryHost reference = board.host.withDisk(before);
  if (runOn(reference, board.log) != kCompleted) {
    result.usable = false;
    return result;
  }

  MemoryHost recorded = board.host.withDisk(before);
  std::vector<host::DiskOperation> operations;
  recorded.setRecorder(
      [&operations](const host::DiskOperation& operation) { operations.push_back(operation); });
  EXPECT_EQ(runOn(recorded, board.log), kCompleted) << board.name;
  for (const std::string& list : lists) {
    EXPECT_EQ(recorded.contents(list), reference.contents(list)) << board.name << ", " << list;
  }
  result.operations = operations.size();

  std::vector<host::CrashState> states =
      host::crashStates(recorded, before, operations, kStates, seed);
  result.states = states.size();
  for (host::CrashState& state : states) {
    int status = -1;
    int runs = 0;
    std::size_t lastErrors = 0;  // where the last run's errors start
    while (status != kCompleted && runs < kRuns) {
      lastErrors = state.host.errors().size();
      status = runOn(state.host, board.log);
      ++runs;
    }
    std::string what;
    if (status != kCompleted) {
      std::string errors = state.host.errors().substr(lastErrors);
      errors.erase(std::remove(errors.begin(), errors.end(), '\r'), errors.end());
      std::replace(errors.begin(), errors.end(), '\n', ' ');
      while (!errors.empty() && errors.back() == ' ') errors.pop_back();
      what = std::to_string(runs) + " runs after it, the last ended with status " +
             std::to_string(status) + " (" + errors.substr(0, 160) + ")";
    } else {
      for (const std::string& list : lists) {
        const std::optional<std::string> got = state.host.contents(list);
        const std::optional<std::string> expected = reference.contents(list);
        if (got != expected) {
          what += (what.empty() ? "" : "; ") + difference(list, got, expected);
        }
      }
    }
    if (!what.empty()) {
      (status == kCompleted ? result.miscounted : result.unfinished)
          .push_back(state.description + ":\n    " + what);
    }
  }
  return result;
}

void expectNoneBroken(const std::vector<std::pair<std::string, Sweep>>& sweeps) {
  std::size_t states = 0;
  std::size_t broken = 0;
  std::ostringstream boards;
  std::size_t listed = 0;
  for (const auto& [name, result] : sweeps) {
    states += result.states;
    broken += result.broken();
    if (result.broken() == 0) continue;
    if (listed++ < 4 * kShown) {
      boards << "\n  " << name << ": " << result.broken() << " of " << result.states
             << " crash states (" << result.operations
             << " operations): " << result.miscounted.size()
             << " with counts not as they should be, " << result.unfinished.size()
             << " without a run that ended with status 0";
    }
  }
  if (broken == 0) return;
  if (listed > 4 * kShown) boards << "\n  and " << listed - 4 * kShown << " boards more";
  // Of each kind half of those shown, spread evenly over the boards and over
  // each board's.
  std::ostringstream examples;
  for (bool counts : {true, false}) {
    std::vector<std::pair<const std::string*, const std::string*>> all;
    for (const auto& [name, result] : sweeps) {
      for (const std::string& one : counts ? result.miscounted : result.unfinished) {
        all.emplace_back(&name, &one);
      }
    }
    const std::size_t count = std::min<std::size_t>(all.size(), (counts ? kShown + 1 : kShown) / 2);
    for (std::size_t k = 0; k < count; ++k) {
      const auto& [name, what] = all[k * all.size() / count];
      examples << "\n  " << *name << ", " << *what;
    }
  }
  ADD_FAILURE() << broken << " of " << states << " crash states broke the counts: after them,"
                << " runs with the same state file until status 0 did not leave every list"
                << " as a run without a crash does." << boards.str()
                << "\nFor example:" << examples.str();
}

TEST(CrashRunTest, TheSampleBoardCountsEveryEntryOnceWhereverACrashComes) {
  Sweep result = sweep(sampleBoard(), kSeed);
  ASSERT_TRUE(result.usable);
  // One commit of the board's lists: their temporaries, renames and
  // directory flushes and the state's records give a few dozen states.
  EXPECT_GT(result.states, 20u);
  expectNoneBroken({{"the sample board", std::move(result)}});
}

// The same board where no list's directory takes a new file: every list is
// rewritten in place, its new contents kept beside the state file first, so
// that a rerun finishes a rewrite that a crash tore.
TEST(CrashRunTest, TheSampleBoardRewrittenInPlaceCountsEveryEntryOnce) {
  Board board = sampleBoard();
  for (const std::string& name : board.host.fileNames()) {
    if (isList(name)) board.host.refuseNewFiles(name.substr(0, name.size() - 10));
  }
  Sweep result = sweep(std::move(board), kSeed);
  ASSERT_TRUE(result.usable);
  EXPECT_GT(result.states, 20u);
  expectNoneBroken({{"the sample board, rewritten in place", std::move(result)}});
}

// The fuzz seeds and the random boards, in shards that ctest runs at once.
class CrashRunShardTest : public testing::TestWithParam<int> {};

TEST_P(CrashRunShardTest, RandomBoardsCountEveryEntryOnceWhereverACrashComes) {
  const int shard = GetParam();
  std::vector<Board> boards;
  if (shard == 0) boards = fuzzSeedBoards();
  for (std::uint64_t i = static_cast<std::uint64_t>(shard); i < kBoards; i += kShards) {
    const std::uint64_t seed = kSeed * 1000003 + i;
    boards.push_back(
        wholeRunBoard("random board " + std::to_string(seed), fuzz::randomWholeRunInput(seed)));
  }
  std::vector<std::pair<std::string, Sweep>> sweeps;
  std::vector<std::string> unusable;
  for (const Board& board : boards) {
    Sweep result = sweep(board, kSeed);
    if (result.usable) {
      sweeps.emplace_back(board.name, std::move(result));
    } else {
      unusable.push_back(board.name);
    }
  }
  // Only the seed with a bad counter stops before the log's end, on purpose.
  EXPECT_EQ(unusable, shard == 0 ? std::vector<std::string>{"fuzz seed bad-counter"}
                                 : std::vector<std::string>{});
  expectNoneBroken(sweeps);
}

INSTANTIATE_TEST_SUITE_P(Shards, CrashRunShardTest, testing::Range(0, kShards),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace zorvik::counting
