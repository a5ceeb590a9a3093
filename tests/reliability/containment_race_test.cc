// A list swapped between a file inside the drive and a link to a file
// outside it while zorvik counts, many times as fast as another process can:
// whatever zorvik reads and writes, the file outside stays exactly as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "child_process.h"

namespace zorvik::reliability {
namespace {

constexpr int kDownloads = 1000;
constexpr double kBudgetSeconds = 20;  // for the runs together
constexpr int kFewestRuns = 300;
constexpr int kMostRuns = 2000;

const std::string kList = "GAME.ZIP    <1> A game\r\n";
const std::string kSecret = "GAME.ZIP    <1> root:x:0:0:root:/root:/bin/sh\r\n";

int occurrences(const std::string& text, std::string_view what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Swaps `list` between a file holding kList and a link to `outside`, each
// put in place by a rename, until it is killed; returns once it runs. Each
// side stays for a random time: half the times none at all, else from 1 us
// to 65 ms, evenly over the powers of two. The quick swaps meet every step of
// a run; a commit puts the list in place only when it finds it as it read it
// (else it reads it again), which the longer stays let some commits do.
pid_t startSwapper(const fs::path& list, const fs::path& outside) {
  int begun[2];
  if (::pipe(begun) != 0) return -1;
  pid_t child = ::fork();
  if (child != 0) {
    ::close(begun[1]);
    char byte;
    if (child < 0 || ::read(begun[0], &byte, 1) != 1) child = -1;
    ::close(begun[0]);
    return child;
  }
  ::close(begun[0]);
  const std::string link = list.string() + ".link";
  const std::string file = list.string() + ".file";
  if (::write(begun[1], "x", 1) != 1) ::_exit(1);
  ::close(begun[1]);
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  auto stay = [&random] {
    if (random() % 2 == 0) ::usleep(1u << (random() % 17));
  };
  for (;;) {
    ::unlink(link.c_str());
    if (::symlink(outside.c_str(), link.c_str()) == 0) ::rename(link.c_str(), list.c_str());
    stay();
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor >= 0) {
      if (::write(descriptor, kList.data(), kList.size()) < 0) ::_exit(1);
      ::close(descriptor);
      ::rename(file.c_str(), list.c_str());
    }
    stay();
  }
}

TEST(ContainmentRace, ListSwappedWithALinkOutsideNeverWritesOutside) {
  ScratchDirectory scratch;
  const fs::path drive = scratch.path() / "c";
  const fs::path secret = scratch.path() / "outside" / "secret";
  writeFile(secret, kSecret);
  writeFile(drive / "FILES" / "GAME.ZIP", "game");
  writeFile(drive / "FILES" / "FILES.BBS", kList);
  std::string log;
  for (int i = 0; i < kDownloads; ++i) log += "+ 15 Mar 21:04:11 OPUS DL   C:\\FILES\\GAME.ZIP\r\n";
  writeFile(drive / "OPUS.LOG", log);
  struct stat before {};
  ASSERT_EQ(::stat(secret.c_str(), &before), 0);

  // Stopped however the test ends.
  struct Swapper {
    pid_t pid;
    void stop() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      pid = -1;
    }
    ~Swapper() { stop(); }
  } swapper{startSwapper(drive / "FILES" / "FILES.BBS", secret)};
  ASSERT_GT(swapper.pid, 0);
  int runs = 0, counted = 0, refused = 0, reported = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // A run ends early with a failure report (F6416 or F6415 OPEN) when the
  // list turns into the link between the check that it exists and its open,
  // or between a commit finding it replaced and its reading it again, as
  // with any list that vanishes or appears then. A download shows as found
  // only once its commit put the list in place. Runs of the same log follow
  // one another, at least kFewestRuns, until 1,000 downloads have been
  // handled, both sides of the swap among them.
  while ((runs < kFewestRuns || counted + refused < kDownloads || counted == 0 || refused == 0) &&
         runs < kMostRuns && elapsed() < kBudgetSeconds) {
    RunResult run = runZorvik(drive, "C:\\OPUS.LOG");
    ++runs;
    ASSERT_EQ(run.ended.signal, 0);
    ASSERT_TRUE(run.ended.status == 0 || run.ended.status == 1) << run.err;
    ASSERT_TRUE(run.err.empty() || run.err.find(": OPEN(C:\\FILES\\FILES.BBS)") !=
                                       std::string::npos)
        << run.err;
    counted += occurrences(run.out, " was found in ");
    refused += occurrences(run.out, "File area FILES.BBS not found!");
    reported += run.err.empty() ? 0 : 1;
  }
  swapper.stop();

  struct stat after {};
  ASSERT_EQ(::stat(secret.c_str(), &after), 0);
  EXPECT_EQ(readFile(secret), kSecret);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(secret.parent_path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "a file appeared beside the one outside";
  // Both sides of the swap were met.
  EXPECT_GT(counted, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GE(counted + refused, kDownloads) << "the time ran out";
  std::printf("%d runs: %d downloads counted, %d refused, %d runs ended by a failure report\n",
              runs, counted, refused, reported);
}

}  // namespace
}  // namespace zorvik::reliability
