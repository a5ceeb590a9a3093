/*
 * Tests the overlay over a MemoryHost, through helpers that open, act and close as a caller would.
 * Each test then compares what the overlay has noted in changes() with what the base holds or
 * held. The first keeps the writes in memory, the second passes them on, and the third makes the
 * base's rename fail.
 */
#include "host/virtual/overlay_host.h"

#include <gtest/gtest.h>

#include <string>

#include "host/virtual/memory_host.h"

namespace zorvik::host {
namespace {

std::string readAll(Host& host, std::string_view name) {
  Opened opened = host.open(name, Access::kReadWrite);
  EXPECT_EQ(opened.failure, kNoFailure) << name;
  std::string bytes;
  char block[7];
  // The loop ends at a count of 0. Contents longer than seven bytes take several reads, so the
  // host has to keep its place between them.
  for (ReadResult read; (read = host.read(opened.handle, block)).count > 0;) {
    bytes.append(block, read.count);
  }
  host.close(opened.handle);
  return bytes;
}

void rewrite(Host& host, std::string_view name, std::string_view bytes) {
  Opened opened = host.open(name, Access::kReadWrite);
  int failure = kNoFailure;
  auto replacement = host.replace(opened.handle, failure);
  ASSERT_TRUE(replacement);
  EXPECT_EQ(replacement->write(bytes), kNoFailure);
  EXPECT_EQ(replacement->commit(), kNoFailure);
  host.close(opened.handle);
}

TEST(OverlayHostTest, KeptInMemoryLaterReadsSeeRewritesTheBaseNever) {
  MemoryHost base;
  base.addFile("C:\\A\\FILES.BBS", "old\r\n");
  OverlayHost overlay(base, OverlayHost::Writes::kKeptInMemory);
  const auto before = overlay.identify("C:\\A\\FILES.BBS");
  rewrite(overlay, "c:\\a\\files.bbs", "new\r\n");
  // The test spells the name in three ways; they must lead to one host path, or this read would
  // find the base's old bytes.
  EXPECT_EQ(readAll(overlay, "C:/A/FILES.BBS"), "new\r\n");
  rewrite(overlay, "C:\\A\\FILES.BBS", "newer\r\n");
  EXPECT_NE(overlay.identify("C:\\A\\FILES.BBS"), before);
  EXPECT_EQ(base.contents("C:\\A\\FILES.BBS"), "old\r\n");
  EXPECT_EQ(base.fileNames().size(), 1u);
  // The second rewrite joins the first one's entry: the contents before stay the base's, those
  // after move on to the newer ones.
  ASSERT_EQ(overlay.changes().size(), 1u);
  EXPECT_EQ(overlay.changes()[0].hostPath, "C:\\A\\FILES.BBS");
  EXPECT_EQ(overlay.changes()[0].before, "old\r\n");
  EXPECT_EQ(overlay.changes()[0].after, "newer\r\n");
  // The program's own files stay in memory too; a lock costs nothing.
  int failure = -1;
  EXPECT_TRUE(overlay.lock("/state.lock", failure));
  EXPECT_EQ(overlay.writeWhole("/state", "s", false), kNoFailure);
  std::string bytes;
  bool missing = true;
  EXPECT_EQ(overlay.readWhole("/state", bytes, missing), kNoFailure);
  EXPECT_EQ(bytes, "s");
  EXPECT_FALSE(base.ownFile("/state"));
  EXPECT_EQ(base.locksHeld(), 0);
  EXPECT_EQ(base.openHandles(), 0);
}

TEST(OverlayHostTest, PassedOnWritesReachTheBaseAndAreNoted) {
  MemoryHost base;
  base.addFile("C:\\A\\FILES.BBS", "old\r\n");
  base.addFile("C:\\B\\FILES.BBS", "b\r\n");
  OverlayHost overlay(base, OverlayHost::Writes::kPassedOn);
  rewrite(overlay, "C:\\B\\FILES.BBS", "b2\r\n");
  rewrite(overlay, "C:\\A\\FILES.BBS", "new\r\n");
  // B is rewritten again after A, yet keeps its place at the front and its first old contents.
  rewrite(overlay, "C:\\B\\FILES.BBS", "b3\r\n");
  EXPECT_EQ(base.contents("C:\\A\\FILES.BBS"), "new\r\n");
  ASSERT_EQ(overlay.changes().size(), 2u);
  EXPECT_EQ(overlay.changes()[0].hostPath, "C:\\B\\FILES.BBS");
  EXPECT_EQ(overlay.changes()[0].before, "b\r\n");
  EXPECT_EQ(overlay.changes()[0].after, "b3\r\n");
  EXPECT_EQ(base.openHandles(), 0);
}

TEST(OverlayHostTest, FailedCommitLeavesTheNotedContentsAsTheyWere) {
  MemoryHost base;
  base.addFile("C:\\A\\FILES.BBS", "old\r\n");
  // Writes still succeed; the failure comes in the commit, when the new bytes are already
  // gathered.
  base.setFault([](MemoryHost::Operation operation, std::string_view) {
    return operation == MemoryHost::Operation::kRename ? static_cast<int>(kDiskFull) : 0;
  });
  OverlayHost overlay(base, OverlayHost::Writes::kPassedOn);
  Opened opened = overlay.open("C:\\A\\FILES.BBS", Access::kReadWrite);
  int failure = kNoFailure;
  auto replacement = overlay.replace(opened.handle, failure);
  ASSERT_TRUE(replacement);
  replacement->write("new\r\n");
  EXPECT_EQ(replacement->commit(), kDiskFull);
  overlay.close(opened.handle);
  // replace() noted the file before anything failed, so its entry stays, with the old contents on
  // both sides.
  ASSERT_EQ(overlay.changes().size(), 1u);
  EXPECT_EQ(overlay.changes()[0].after, overlay.changes()[0].before);
}

}  // namespace
}  // namespace zorvik::host
