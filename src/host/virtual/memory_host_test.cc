/*
 * Checks the disk operations a MemoryHost reports, and that its file numbers hold across a rewrite
 * and a rebuild. The first test runs a table: each case gets a fresh board(), a recorder and one
 * action, and the recorded words must match in full and in order. The second commits a rewrite and
 * builds another host from the disk image. The expected numbers rest on board() adding two files,
 * so the first file a case makes is file 3.
 */
#include "host/virtual/memory_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/virtual/crash_states.h"

namespace zorvik::host {
namespace {

const std::string kList = "C:\\A\\FILES.BBS";
const std::string kTemporary = "C:\\A\\FILES.BBS.zorvik-1.tmp";

// The list is file 1, the own file /own (three bytes) file 2.
MemoryHost board() {
  MemoryHost host;
  host.addFile(kList, "old\r\n");
  host.addOwnFile("/own", "abc");
  return host;
}

// The caller owns the rewrite: a commit puts the new bytes under the list's name, while letting it
// go uncommitted removes the temporary again.
std::unique_ptr<Replacement> replacing(MemoryHost& host) {
  int failure = kNoFailure;
  auto replacement = host.replace(host.open(kList, Access::kReadWrite).handle, failure);
  EXPECT_EQ(failure, kNoFailure);
  return replacement;
}

struct Case {
  const char* name;
  std::function<void(MemoryHost&)> act;
  std::vector<std::string> recorded;  // each operation in words
};

TEST(MemoryHostRecorderTest, RecordsWhatAFileSystemSees) {
  const std::string created = "create " + kTemporary + " (file 3)";
  const std::string flushed = "flush " + kTemporary + " (file 3)";
  const std::string renamed = "rename " + kTemporary + " to " + kList;
  const std::string directory = "flush the directory of " + kList;
  const std::vector<Case> cases = {
      {"a rewrite through a temporary",
       [](MemoryHost& host) {
         // The temporary is flushed before the rename, so the list's name never leads to bytes not
         // yet on disk; the directory is flushed last, which makes the rename itself last.
         auto replacement = replacing(host);
         EXPECT_EQ(replacement->write("new\r\n"), kNoFailure);
         EXPECT_EQ(replacement->commit(), kNoFailure);
       },
       {created, "write 5 bytes at 0 of " + kTemporary + " (file 3)", flushed, renamed, directory}},
      {"prepared, then more written: flushed at both",
       [](MemoryHost& host) {
         auto replacement = replacing(host);
         replacement->write("new\r\n");
         // This flushes the first 5 bytes. The 6 written afterwards start at offset 5 and are not
         // covered, so commit has to flush again before it renames.
         EXPECT_EQ(replacement->prepare(), kNoFailure);
         replacement->write("more\r\n");
         EXPECT_EQ(replacement->commit(), kNoFailure);
       },
       {created, "write 5 bytes at 0 of " + kTemporary + " (file 3)", flushed,
        "write 6 bytes at 5 of " + kTemporary + " (file 3)", flushed, renamed, directory}},
      {"a rewrite given up",
       [](MemoryHost& host) { replacing(host)->write("new\r\n"); },
       {created, "write 5 bytes at 0 of " + kTemporary + " (file 3)", "remove " + kTemporary}},
      {"a failed write: the half it stored",
       [](MemoryHost& host) {
         auto replacement = replacing(host);
         // The fault hits writes alone, so the temporary can still be made and removed. Half of
         // five bytes, rounded down, is the 2 in the record.
         host.setFault([](MemoryHost::Operation operation, std::string_view) {
           return operation == MemoryHost::Operation::kWrite ? kDiskFull : kNoFailure;
         });
         EXPECT_EQ(replacement->write("new\r\n"), kDiskFull);
       },
       {created, "write 2 bytes at 0 of " + kTemporary + " (file 3)", "remove " + kTemporary}},
      {"a rewrite in place",
       [](MemoryHost& host) {
         // With no new file allowed here, the bytes go over the list itself, which keeps number 1,
         // and nothing is renamed. Setting the length cuts off any tail of longer old contents.
         host.refuseNewFiles("C:\\A");
         auto replacement = replacing(host);
         replacement->write("new\r\n");
         replacement->prepare();
         EXPECT_EQ(replacement->commit(), kNoFailure);
       },
       {"write 5 bytes at 0 of " + kList + " (file 1)",
        "set the length of " + kList + " (file 1) to 5", "flush " + kList + " (file 1)"}},
      {"an own file put in place to last",
       [](MemoryHost& host) { host.writeWhole("/new", "data", true); },
       {"create /new.tmp (file 3)", "write 4 bytes at 0 of /new.tmp (file 3)",
        "flush /new.tmp (file 3)", "rename /new.tmp to /new", "flush the directory of /new"}},
      {"a new own file not to last",
       [](MemoryHost& host) { host.writeWhole("/new", "data", false); },
       {"create /new.tmp (file 3)", "write 4 bytes at 0 of /new.tmp (file 3)",
        "rename /new.tmp to /new"}},
      {"an own file of the same length, written over where it stands",
       [](MemoryHost& host) { host.writeWhole("/own", "xyz", false); },
       {"write 3 bytes at 0 of /own (file 2)"}},
      {"a write at an offset of an own file",
       [](MemoryHost& host) { EXPECT_EQ(host.writeAt("/own", 5, "de"), kNoFailure); },
       {"write 2 bytes at 5 of /own (file 2)", "flush /own (file 2)"}},
      {"a lock file made once",
       [](MemoryHost& host) {
         int failure = kNoFailure;
         auto first = host.lock("/own.lock", failure);
         // Releasing the lock leaves its file behind, so the second lock has none to make and adds
         // nothing to the record.
         first.reset();
         auto second = host.lock("/own.lock", failure);
       },
       {"create /own.lock (file 3)"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    MemoryHost host = board();
    std::vector<std::string> recorded;
    // Set after board(), so that adding the two files is not recorded.
    host.setRecorder(
        [&recorded](const DiskOperation& operation) { recorded.push_back(describe(operation)); });
    test.act(host);
    EXPECT_EQ(recorded, test.recorded);
  }
}

TEST(MemoryHostRecorderTest, ADiskKeepsItsFilesNumbers) {
  MemoryHost host = board();
  host.setRecorder([](const DiskOperation&) {});
  auto replacement = replacing(host);
  replacement->write("new\r\n");
  const std::optional<FileIdentity> after = replacement->identityAfterCommit();
  ASSERT_EQ(replacement->commit(), kNoFailure);
  EXPECT_EQ(host.identify(kList), after);
  const DiskImage disk = host.disk();
  // The list now has number 3, that of the temporary renamed over it; number 1 has no file any
  // more.
  EXPECT_EQ(disk.files.at(kList), (DiskImage::File{3, "new\r\n", false}));
  EXPECT_EQ(disk.ownFiles.at("/own"), (DiskImage::File{2, "abc", false}));

  // A host made from the disk has the same files, the same identities, and
  // numbers its new files after all that the first one gave.
  MemoryHost again = host.withDisk(disk);
  EXPECT_EQ(again.disk(), disk);
  EXPECT_EQ(again.identify(kList), after);
  again.addFile("C:\\A\\NEW.ZIP", "zip");
  // Numbers 1 to 3 have been given, so the next is 4, although 1 is free again.
  EXPECT_EQ(again.identify("C:\\A\\NEW.ZIP")->inode, 4u);
  EXPECT_EQ(again.console(), "");
}

}  // namespace
}  // namespace zorvik::host
