// Two zorvik.exe runs at once on one board, under wine: the lock between
// runs (LockFileEx) and the change check keep every count.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "harness.h"

namespace zorvik::e2e {
namespace {

TEST(ConcurrentRuns, EveryDownloadOfBothLogsIsCounted) {
  constexpr int kEntries = 25;
  std::string log;
  // Both logs name the same file 25 times, so both runs have to rewrite the same line of the list.
  for (int i = 0; i < kEntries; ++i) log += downloadEntry("C:\\FILES\\GAME.ZIP");
  Sandbox sandbox;
  sandbox.build(
      {file("first.log", log), file("second.log", log), file("c/FILES/GAME.ZIP", "game"),
       file("c/FILES/FILES.BBS", "GAME.ZIP    <1> A game\r\nTOOL.ZIP    <7> A tool\r\n")});
  Outcome first, second;
  std::thread other(
      [&] { second = sandbox.run({.arguments = {"second.log"}, .environment = kDriveC}); });
  first = sandbox.run({.arguments = {"first.log"}, .environment = kDriveC});
  // The other thread writes second, so it may be read only after this join.
  other.join();

  Lines found;
  // The local variable hides the function of the same name, hence the e2e:: qualifier. Each run
  // reports its own 25 entries, whichever run commits first.
  for (int i = 0; i < kEntries; ++i) found = found + e2e::found("GAME.ZIP", "C:\\FILES\\FILES.BBS");
  for (const Outcome* outcome : {&first, &second}) {
    EXPECT_EQ(outcome->status, 0);
    expectSameBytes("stdout", outcome->out, screen(found));
    expectSameBytes("stderr", outcome->err, "");
  }
  auto after = sandbox.snapshot();
  // The count starts at 1 and each run adds 25, giving <51>; a lost update would leave it lower,
  // such as <26>. No log names TOOL.ZIP, so it keeps <7>.
  expectSameBytes("list", after.at("c/FILES/FILES.BBS").bytes,
                  "GAME.ZIP    <" + std::to_string(1 + 2 * kEntries) +
                      "> A game\r\nTOOL.ZIP    <7> A tool\r\n");
  // The six are the two logs, c, c/FILES and the two files in it.
  EXPECT_EQ(after.size(), 6u) << "a temporary left beside the list?";
}

}  // namespace
}  // namespace zorvik::e2e
