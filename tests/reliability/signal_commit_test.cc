// Signals that end a run, sent to a real process in mid-run. A signal while
// download entries wait for their commit: the run commits them, shows them
// (and its summary) and then ends by the signal itself, so that the parent
// sees it; the console and the lists tell the same count. A signal ignored
// when the run started (nohup, a background job) stays ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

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

// Long enough that a signal comes in mid-run: a commit every 16,384 entries
// (the count stops at 999, which changes nothing here: the messages are
// counted, not the field).
constexpr int kEntries = 400'000;

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(drive_ / "FILES" / "GAME.ZIP", "game");
    writeFile(drive_ / "FILES" / "FILES.BBS", "GAME.ZIP <0> A game\r\n");
    std::string log;
    for (int i = 0; i < kEntries; ++i) log += "+ 15 Mar 21:04:11 OPUS DL   C:\\FILES\\GAME.ZIP\r\n";
    writeFile(drive_ / "OPUS.LOG", log);
  }

  // Starts zorvik, sends `signal` once it is well into the log, and waits.
  Ended signalled(const std::vector<std::string>& arguments, int signal,
                  const std::vector<int>& ignored = {}) {
    // The last run's output must not pass for this one's.
    writeFile(out_, "");
    ZorvikProcess run(arguments, drive_, scratch_.path(), out_, err_, ignored);
    // Once the first commit has been shown (the log is read for its drives
    // before anything is counted), while later entries wait for theirs.
    for (int wait = 0; wait < 2000 && readFile(out_).find(" was found in ") == std::string::npos;
         ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(run.running()) << "the run ended before the signal: make the log longer";
    ::kill(run.pid(), signal);
    return run.wait();
  }

  ScratchDirectory scratch_;
  const fs::path drive_ = scratch_.path() / "c";
  const fs::path out_ = scratch_.path() / "out";
  const fs::path err_ = scratch_.path() / "err";
  const fs::path state_ = scratch_.path() / "zorvik.state";
};

TEST_F(SignalTest, ASignalBetweenCommitsCommitsWhatWaitsThenEndsTheProcessByIt) {
  // A signal that lands just after a commit, while nothing waits, ends the
  // run at once at the commit's bound; the case wanted here is one that
  // lands while entries wait, so it is tried again when it did not.
  int found = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    writeFile(drive_ / "FILES" / "FILES.BBS", "GAME.ZIP <0> A game\r\n");
    fs::remove(state_);
    const Ended ended =
        signalled({"--state", state_.string(), "--summary", "C:\\OPUS.LOG"}, SIGTERM);
    ASSERT_EQ(ended.signal, SIGTERM) << "status " << ended.status << ": " << readFile(err_);
    found = occurrences(readFile(out_), " was found in ");
    ASSERT_GT(found, 0);
    ASSERT_LT(found, kEntries) << "the run ended before the signal: make the log longer";
    if (found % 16384 != 0) break;
  }
  // The entries were committed where the signal was seen, not only at a
  // commit's bound.
  EXPECT_NE(found % 16384, 0) << found;
  // The summary came before the end, and tells what was committed.
  const std::string err = readFile(err_);
  const int capped = found - 999;
  EXPECT_NE(err.find(std::to_string(found) +
                     " download entries: 999 counted in 1 list, 0 passed "
                     "over, " +
                     std::to_string(capped) + " capped\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(err.starts_with("zorvik: ") && err.ends_with("\n")) << err;
  // Every entry shown is counted: the next run with the state file counts
  // the rest, and the console of both tells every entry once.
  ZorvikProcess rest({"--state", state_.string(), "C:\\OPUS.LOG"}, drive_, scratch_.path(), out_,
                     err_);
  ASSERT_EQ(rest.wait().status, 0) << readFile(err_);
  EXPECT_EQ(found + occurrences(readFile(out_), " was found in "), kEntries);
  EXPECT_EQ(readFile(drive_ / "FILES" / "FILES.BBS"), "GAME.ZIP <999> A game\r\n");
}

// Started with the signal ignored (SIGHUP under nohup, SIGINT for a job
// that a shell starts in the background), the run is not ended by it: every
// entry is counted and shown, and the status is 0.
TEST_F(SignalTest, ASignalIgnoredAtStartStaysIgnored) {
  for (int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    writeFile(drive_ / "FILES" / "FILES.BBS", "GAME.ZIP <0> A game\r\n");
    const Ended ended = signalled({"C:\\OPUS.LOG"}, signal, {signal});
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0) << readFile(err_);
    EXPECT_EQ(occurrences(readFile(out_), " was found in "), kEntries);
    EXPECT_EQ(readFile(drive_ / "FILES" / "FILES.BBS"), "GAME.ZIP <999> A game\r\n");
  }
}

// Only the signal ignored at start is: another one still ends the run.
TEST_F(SignalTest, AnotherSignalStillEndsARunThatIgnoresSighup) {
  const Ended ended = signalled({"C:\\OPUS.LOG"}, SIGTERM, {SIGHUP});
  EXPECT_EQ(ended.signal, SIGTERM) << "status " << ended.status;
}

}  // namespace
}  // namespace zorvik::reliability
