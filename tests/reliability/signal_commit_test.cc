// A signal while download entries wait for their commit: the run commits
// them, shows them and ends with 128 + the signal's number, so that the
// console and the lists tell the same count.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"

namespace zorvik::reliability {
namespace {

int occurrences(const std::string& text, const std::string& word) {
  int count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

TEST(SignalCommit, ASignalBetweenCommitsCommitsWhatWaitsAndEndsWith143) {
  ScratchDirectory scratch;
  const fs::path drive = scratch.path() / "c";
  writeFile(drive / "FILES" / "GAME.ZIP", "game");
  writeFile(drive / "FILES" / "FILES.BBS", "GAME.ZIP <0> A game\r\n");
  // Long enough that the signal comes in mid-run: a commit every 4,096
  // entries (the count stops at 999, which changes nothing here: the
  // messages are counted, not the field).
  std::string log;
  constexpr int kEntries = 400'000;
  for (int i = 0; i < kEntries; ++i) log += "+ 15 Mar 21:04:11 OPUS DL   C:\\FILES\\GAME.ZIP\r\n";
  writeFile(drive / "OPUS.LOG", log);
  const fs::path out = scratch.path() / "out";
  const fs::path err = scratch.path() / "err";
  const fs::path state = scratch.path() / "zorvik.state";
  ZorvikProcess run({"--state", state.string(), "C:\\OPUS.LOG"}, drive, scratch.path(), out, err);
  // Once the first commit has been shown (the log is read for its drives
  // before anything is counted), while later entries wait for theirs.
  for (int wait = 0; wait < 2000 && readFile(out).find(" was found in ") == std::string::npos;
       ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(run.pid(), SIGTERM);
  const Ended ended = run.wait();
  ASSERT_EQ(ended.signal, 0) << "ended by the signal itself, before a commit";
  ASSERT_EQ(ended.status, 143) << readFile(err);
  const std::string shown = readFile(out);
  const int found = occurrences(shown, " was found in ");
  ASSERT_GT(found, 0);
  ASSERT_LT(found, kEntries) << "the run ended before the signal: make the log longer";
  // The entries were committed where the signal was seen, not only at a
  // commit's bound.
  EXPECT_NE(found % 4096, 0) << found;
  // Every entry shown is counted: the next run with the state file counts
  // the rest, and the console of both tells every entry once.
  ZorvikProcess rest({"--state", state.string(), "C:\\OPUS.LOG"}, drive, scratch.path(), out,
                     err);
  ASSERT_EQ(rest.wait().status, 0) << readFile(err);
  EXPECT_EQ(found + occurrences(readFile(out), " was found in "), kEntries);
  EXPECT_EQ(readFile(drive / "FILES" / "FILES.BBS"), "GAME.ZIP <999> A game\r\n");
}

}  // namespace
}  // namespace zorvik::reliability
