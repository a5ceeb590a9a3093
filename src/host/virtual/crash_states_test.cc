/*
 * Checks the crash model against expectations written by hand, on a small disk with one list and
 * one log. The first test runs a table: for one crash point it builds the disks allowed there,
 * collects what one file holds on them and compares the two sets. The second asks for fewer disks
 * than the model allows and checks which are chosen and that the choice repeats. Operations name a
 * file by number too, so those numbers must agree with the starting disk.
 */
#include "host/virtual/crash_states.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::host {
namespace {

using Op = DiskOperation;

const std::string kList = "C:\\A\\FILES.BBS";
const std::string kTemporary = "C:\\A\\FILES.BBS.ZORVIK-1.TMP";
const std::string kNew = "C:\\B\\FILES.BBS";
// As long as "new", so it is what a zero-filled write of that leaves.
const std::string kZeros(3, '\0');

// The list holds "old" (file 1); files 2 and up are new.
DiskImage board() {
  DiskImage disk;
  disk.files[kList] = DiskImage::File{1, "old", false};
  // Number 5 is used by no file the cases create; the replay keeps bytes by number, so a shared
  // one would mix contents.
  disk.files["C:\\OPUS.LOG"] = DiskImage::File{5, "log", false};
  return disk;
}

struct Case {
  const char* name;
  std::vector<Op> operations;
  std::size_t done;  // the crash comes after this many operations
  // Needs a next operation that writes at least two bytes, else crashImagesAt gives no disks.
  bool torn;         // and in the middle of the next
  std::string file;  // whose contents are looked at
  // nullopt is a disk without that name, "" a file that is there but empty.
  std::set<std::optional<std::string>> contents;  // what it may hold then
};

TEST(CrashStatesTest, EachCrashPointGivesWhatTheModelAllows) {
  const std::vector<Op> rewrite = {Op::create(kTemporary, 2), Op::write(kTemporary, 2, 0, "new"),
                                   Op::flush(kTemporary, 2), Op::rename(kTemporary, kList),
                                   Op::flushDirectory(kList)};
  const std::vector<Op> unflushedRewrite = {
      Op::create(kTemporary, 2), Op::write(kTemporary, 2, 0, "new"), Op::rename(kTemporary, kList)};
  // Flushing the log commits the rename, so "old" is no longer possible, yet file 2's data stays
  // unflushed with all three fates open.
  std::vector<Op> laterFlush = unflushedRewrite;
  laterFlush.push_back(Op::flush("C:\\OPUS.LOG", 5));
  // After two operations, the list is "shorter", "old" or seven NULs without the length set, and
  // "sh", "ol" or two NULs with it.
  const std::vector<Op> inPlace = {Op::write(kList, 1, 0, "shorter"), Op::setLength(kList, 1, 2),
                                   Op::flush(kList, 1)};
  const std::vector<Case> cases = {
      {"nothing done", rewrite, 0, false, kList, {"old"}},
      {"the temporary's data flushed, before its rename", rewrite, 3, false, kList, {"old"}},
      {"a rename is not on disk before a flush", rewrite, 4, false, kList, {"old", "new"}},
      {"the directory's flush keeps the rename", rewrite, 5, false, kList, {"new"}},
      {"a file created and not flushed may be missing or empty", rewrite, 2, false, kTemporary,
       {std::nullopt, "", "new", kZeros}},
      {"a cut write keeps its first half", rewrite, 1, true, kTemporary,
       {std::nullopt, "", "n", std::string(1, '\0')}},
      {"unflushed data renamed into place is kept, zeroed or dropped", laterFlush, 4, false, kList,
       {"", "new", kZeros}},
      {"without a later flush the rename may be lost too", unflushedRewrite, 3, false, kList,
       {"old", "", "new", kZeros}},
      {"an unflushed write in place: old, new or zeroed, the length set or not", inPlace, 2, false,
       kList, {"old", "shorter", std::string(7, '\0'), "ol", "sh", std::string(2, '\0')}},
      {"a flushed write in place", inPlace, 3, false, kList, {"sh"}},
      {"an unlinked temporary may come back empty", {Op::create(kNew, 3), Op::unlink(kNew)}, 2,
       false, kNew, {std::nullopt, ""}},
      {"an own file of the same name is not the drives' file",
       {Op::create(kList, 4, Op::Space::kOwn), Op::write(kList, 4, 0, "own", Op::Space::kOwn),
        Op::flush(kList, 4, Op::Space::kOwn)},
       3, false, kList, {"old"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::set<std::optional<std::string>> seen;
    for (const DiskImage& disk : crashImagesAt(board(), test.operations, test.done, test.torn)) {
      auto file = disk.files.find(test.file);
      seen.insert(file == disk.files.end() ? std::nullopt
                                           : std::optional<std::string>(file->second.bytes));
      // The log is never written: it stays as it was.
      EXPECT_EQ(disk.files.at("C:\\OPUS.LOG").bytes, "log");
    }
    // Equal sets: a state the model wrongly allows fails as much as one it misses.
    EXPECT_EQ(seen, test.contents);
  }
}

TEST(CrashStatesTest, ManyUnflushedWritesAreSampledDeterministically) {
  // Twelve writes over the list in place, none flushed: 3^12 fates at the end.
  std::vector<Op> operations;
  for (char c = 'a'; c < 'm'; ++c) operations.push_back(Op::write(kList, 1, 0, std::string(3, c)));
  // Twelve writes give 25 crash points, 13 between operations and 12 inside a write, so each gets
  // a share of the 60, and all kept is tried first.
  const std::vector<CrashImage> images = crashImages(board(), operations, 60, 7);
  EXPECT_LE(images.size(), 60u);
  EXPECT_GE(images.size(), 45u);  // some fates give disks seen already
  std::set<std::string> contents;
  for (const CrashImage& image : images) contents.insert(image.disk.files.at(kList).bytes);
  // A kill after each write (all kept) is among them.
  for (char c = 'a'; c < 'm'; ++c) EXPECT_TRUE(contents.contains(std::string(3, c))) << c;
  // From the crash before the first write.
  EXPECT_TRUE(contents.contains("old"));
  EXPECT_TRUE(contents.contains(kZeros));
  // The same seed gives the same states; all of them are different disks.
  const std::vector<CrashImage> again = crashImages(board(), operations, 60, 7);
  // Stops here on a mismatch, since the loop indexes both lists.
  ASSERT_EQ(again.size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(again[i].description, images[i].description);
    EXPECT_EQ(again[i].disk, images[i].disk);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(images[j].disk, images[i].disk);
  }
}

}  // namespace
}  // namespace zorvik::host
