// How the POSIX host finds DOS names: drives, case, the current directory, and
// names kept inside the drives once confined, whatever links lead elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/posix/posix_host.h"
#include "host/posix/posix_test_fixture.h"
#include "host/virtual/overlay_host.h"
#include "text/line_file.h"

namespace zorvik::host {
namespace {

using ::testing::ElementsAre;

TEST_F(PosixHostTest, DriveLettersOfEitherCaseAndUnmappedDrives) {
  put("Files/GAME.ZIP", "zip");
  PosixHost host(drives_);
  EXPECT_EQ(host.resolve("C:\\Files\\GAME.ZIP"), at("Files/GAME.ZIP"));
  EXPECT_EQ(host.resolve("c:/Files/GAME.ZIP"), at("Files/GAME.ZIP"));
  EXPECT_EQ(host.resolve("C:GAME.ZIP"), at("GAME.ZIP"));
  EXPECT_EQ(host.resolve("C:\\..\\..\\Files"), at("Files")) << "a DOS name stays in its drive";
  EXPECT_TRUE(host.exists("c:\\files\\game.zip"));
  EXPECT_TRUE(host.exists("C:"));
  EXPECT_EQ(host.resolve("D:\\Files\\GAME.ZIP"), std::nullopt);
  EXPECT_FALSE(host.exists("D:\\Files\\GAME.ZIP"));
  EXPECT_FALSE(host.exists("D:"));
  EXPECT_EQ(host.open("D:\\Files\\GAME.ZIP", Access::kReadOnly).failure, kNotFound);
  EXPECT_EQ(host.create("D:\\NEW.BBS").failure, kNotFound);
}

TEST_F(PosixHostTest, EveryComponentIsFoundIgnoringCase) {
  put("Files/Area1/game.zip", "zip");
  PosixHost host(drives_);
  EXPECT_EQ(host.resolve("C:\\FILES\\AREA1\\GAME.ZIP"), at("Files/Area1/game.zip"));
  EXPECT_TRUE(host.exists("C:\\FILES\\AREA1\\GAME.ZIP"));
  Opened opened = host.open("C:\\FILES\\AREA1\\GAME.ZIP", Access::kReadOnly);
  ASSERT_EQ(opened.failure, kNoFailure);
  char bytes[8];
  ReadResult read = host.read(opened.handle, bytes);
  EXPECT_EQ(std::string(bytes, read.count), "zip");
  EXPECT_EQ(host.close(opened.handle), kNoFailure);
  // A missing component is kept as written, and so is everything after it.
  EXPECT_EQ(host.resolve("C:\\FILES\\NEW\\GAME.ZIP"), at("Files/NEW/GAME.ZIP"));
  // A host absolute name is folded the same way.
  std::string hostName = at("FILES/AREA1/GAME.ZIP");
  EXPECT_EQ(host.resolve(hostName), at("Files/Area1/game.zip"));
}

TEST_F(PosixHostTest, SeveralCaseVariantsGiveTheSmallestAndExactWins) {
  put("dup/game.Zip", "1");
  put("dup/Game.zip", "2");
  put("dup/gAME.zip", "3");
  put("exact/GAME.ZIP", "capitals");
  put("exact/game.zip", "small");
  PosixHost host(drives_);
  EXPECT_EQ(host.resolve("C:\\DUP\\GAME.ZIP"), at("dup/Game.zip"));
  EXPECT_EQ(host.resolve("C:\\exact\\game.zip"), at("exact/game.zip"));
  EXPECT_EQ(host.resolve("C:\\exact\\Game.Zip"), at("exact/GAME.ZIP"));
}

TEST_F(PosixHostTest, RelativeNamesStartInTheCurrentDirectory) {
  put("Files/Area1/game.zip", "zip");
  std::string result = inChild([&] {
    if (::chdir(at("Files").c_str()) != 0) return std::string("no chdir");
    PosixHost host(drives_);
    return host.resolve("AREA1\\GAME.ZIP").value_or("none") + "|" +
           host.resolve("..\\FILES\\area1").value_or("none") + "|" +
           host.resolve("").value_or("none") + "|" +
           (host.exists("area1\\game.zip") ? "exists" : "missing");
  });
  EXPECT_EQ(result, "Area1/game.zip|../Files/Area1|.|exists");
}

// Once confined, names must stay on the drives; the log's name, given before,
// was free to lead anywhere.
TEST_F(PosixHostTest, ConfinedNamesLeadNowhereOutsideTheDrives) {
  put("c/Files/FILES.BBS", "IN\r\n");
  put("outside/secret", "SECRET\r\n");
  ASSERT_EQ(::symlink("../../outside/secret", at("c/Files/OUT.BBS").c_str()), 0);
  ASSERT_EQ(::symlink(at("outside").c_str(), at("c/Away").c_str()), 0);
  drives_.set('C', at("c"));
  PosixHost host(drives_);
  const std::string hostPath = at("outside/secret");
  EXPECT_TRUE(host.exists(hostPath));
  EXPECT_TRUE(host.exists("C:\\FILES\\OUT.BBS"));
  host.confineToDrives();
  EXPECT_TRUE(host.exists("C:\\FILES\\FILES.BBS"));
  for (const std::string& name : {hostPath, std::string("C:\\FILES\\OUT.BBS"),
                                  std::string("C:\\AWAY\\SECRET"), std::string("c:\\away")}) {
    EXPECT_FALSE(host.exists(name)) << name;
    EXPECT_EQ(host.open(name, Access::kReadWrite).failure, kNotFound) << name;
    EXPECT_EQ(host.open(name, Access::kReadOnly).failure, kNotFound) << name;
  }
  EXPECT_EQ(host.create("C:\\AWAY\\NEW.BBS").failure, kNotFound);
  EXPECT_EQ(host.create(at("outside/new")).failure, kNotFound);
  EXPECT_THAT(entriesOf("outside"), ElementsAre("secret"));
  EXPECT_EQ(contentsOf("outside/secret"), "SECRET\r\n");
}

// A drive whose directory is not there at the first lookup is looked for
// again at the next: once it is there, its names, and names of other drives
// that lead into it, are inside the drives.
TEST_F(PosixHostTest, ADriveThatAppearsDuringTheRunIsInsideTheDrivesFromThen) {
  put("c/Files/FILES.BBS", "IN\r\n");
  ASSERT_EQ(::symlink("../d/Area", at("c/ToD").c_str()), 0);
  drives_.set('C', at("c"));
  drives_.set('D', at("d"));
  PosixHost host(drives_);
  host.confineToDrives();
  EXPECT_TRUE(host.exists("C:\\FILES\\FILES.BBS"));
  EXPECT_FALSE(host.exists("C:\\TOD\\GAME.ZIP"));
  EXPECT_FALSE(host.exists("D:\\AREA\\GAME.ZIP"));
  put("d/Area/GAME.ZIP", "");
  EXPECT_TRUE(host.exists("D:\\AREA\\GAME.ZIP"));
  EXPECT_TRUE(host.exists("C:\\TOD\\GAME.ZIP"));
}

// The list is swapped for a link to a file outside after it was opened: the
// rewrite goes through the directory that was checked and replaces the link,
// never the file it points to.
TEST_F(PosixHostTest, ListSwappedForALinkAfterItsOpenIsRewrittenInItsOwnDirectory) {
  put("c/Files/FILES.BBS", "OLD\r\n");
  put("outside/secret", "SECRET\r\n");
  drives_.set('C', at("c"));
  {
    PosixHost host(drives_);
    host.confineToDrives();
    LineFiles files(host);
    LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
    ASSERT_EQ(::symlink(at("outside/secret").c_str(), at("c/Files/swap").c_str()), 0);
    ASSERT_EQ(::rename(at("c/Files/swap").c_str(), at("c/Files/FILES.BBS").c_str()), 0);
    files.writeLine(file, "NEW");
    files.close(file);
    EXPECT_EQ(contentsOf("outside/secret"), "SECRET\r\n");
    EXPECT_THAT(entriesOf("outside"), ElementsAre("secret"));
    EXPECT_FALSE(fs::is_symlink(at("c/Files/FILES.BBS")));
    EXPECT_EQ(contentsOf("c/Files/FILES.BBS"), "NEW\r\n");
  }
}

// A directory walked for one name serves the next names in it. The area is
// swapped for a link to a directory outside before any of the lookups of two
// entries, each committed on its own (the file, the list, the list's
// rewrite, then the commit lets go of the directories): a lookup through the
// held directory stays in it (the old area, still inside), a later one walks
// anew and finds nothing; nothing outside is ever read or written.
TEST_F(PosixHostTest, AreaSwappedForALinkOutsideBetweenLookupsLeadsNowhereOutside) {
  for (int swapBefore = 0; swapBefore <= 6; ++swapBefore) {
    SCOPED_TRACE(testing::Message() << "swapped before lookup " << swapBefore);
    putAreaAndOneOutside();
    PosixHost host(drives_);
    host.confineToDrives();
    int lookups = 0;
    auto next = [&] {
      if (lookups++ != swapBefore) return;
      ASSERT_EQ(::rename(at("c/Area").c_str(), at("c/Old").c_str()), 0);
      ASSERT_EQ(::symlink(at("outside/area").c_str(), at("c/Area").c_str()), 0);
    };
    int rewrites = 0;
    for (int entry = 0; entry < 2; ++entry) {
      next();
      const bool file = host.exists("C:\\AREA\\GAME.ZIP");
      next();
      const bool list = host.exists("C:\\AREA\\FILES.BBS");
      next();
      Opened opened = host.openList("C:\\AREA\\FILES.BBS", Access::kReadWrite);
      // The entry's directory was walked at its first lookup.
      const bool walkedBeforeTheSwap = swapBefore > 3 * entry;
      EXPECT_EQ(file, walkedBeforeTheSwap) << "entry " << entry;
      EXPECT_EQ(list, walkedBeforeTheSwap) << "entry " << entry;
      if (opened.failure != kNoFailure) {
        EXPECT_EQ(opened.failure, kNotFound);
        EXPECT_FALSE(walkedBeforeTheSwap) << "entry " << entry;
        continue;
      }
      char block[64];
      ReadResult read = host.read(opened.handle, block);
      EXPECT_EQ(std::string(block, read.count), "OLD\r\n");
      int failure = kNoFailure;
      std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
      ASSERT_NE(replacement, nullptr);
      EXPECT_EQ(replacement->write("OLD\r\n"), kNoFailure);
      EXPECT_EQ(replacement->commit(), kNoFailure);
      EXPECT_EQ(host.close(opened.handle), kNoFailure);
      ++rewrites;
      host.letGoOfDirectories();
    }
    EXPECT_EQ(rewrites, (swapBefore > 0) + (swapBefore > 3));
    EXPECT_EQ(contentsOf("outside/area/FILES.BBS"), "SECRET\r\n");
    EXPECT_THAT(entriesOf("outside/area"), ElementsAre("FILES.BBS", "GAME.ZIP"));
  }
}

// Counts the walk's system calls, for the tests of what a held directory saves.
class CountingWalkCalls : public WalkCalls {
 public:
  int walks = 0;  // directories opened beneath a drive's root
  int looks = 0;  // names looked at in a directory
  int openBeneath(int directory, const char* path, int flags) override {
    ++walks;
    return WalkCalls::openBeneath(directory, path, flags);
  }
  int statAt(int directory, const char* name, struct stat* status) override {
    ++looks;
    return WalkCalls::statAt(directory, name, status);
  }
};

// Sets a directory's times to a moment long past (its status changes, and a
// listing of it is not doubtful).
void agedDirectory(const std::string& path, int secondsAgo) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= secondsAgo;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The existence checks of later download entries in a directory walked once
// are answered in it, held open, until the run lets go of it (at a commit)
// or its status shows a change: one walk for many entries, and a listing
// current for it answers names in capitals without a look at each.
TEST_F(PosixHostTest, ADirectoryHeldForLaterChecksIsWalkedAgainAfterACommitOrAChange) {
  put("Files/GAME.ZIP", "zip");
  put("Files/tool.arj", "arj");
  agedDirectory(at("Files"), 60);
  CountingWalkCalls calls;
  PosixHost host(drives_, PosixHost::kLockWait, calls);
  host.confineToDrives();
  for (int entry = 0; entry < 6; ++entry) {
    EXPECT_TRUE(host.exists("C:\\FILES\\GAME.ZIP"));
    EXPECT_TRUE(host.exists("C:\\FILES\\TOOL.ARJ"));
    EXPECT_FALSE(host.exists("C:\\FILES\\GONE.ZIP"));
  }
  EXPECT_EQ(calls.walks, 1);
  // A name in capitals is looked at only until the directory has been
  // listed: from then on the listing answers.
  const int looksOnceListed = calls.looks;
  EXPECT_TRUE(host.exists("C:\\FILES\\TOOL.ARJ"));
  EXPECT_FALSE(host.exists("C:\\FILES\\GONE.ZIP"));
  EXPECT_EQ(calls.looks, looksOnceListed);

  host.letGoOfDirectories();
  EXPECT_TRUE(host.exists("C:\\FILES\\GAME.ZIP"));
  EXPECT_EQ(calls.walks, 2);

  // Another program adds a file: the directory's status changes.
  put("Files/NEW.ZIP", "zip");
  agedDirectory(at("Files"), 30);
  for (int entry = 0; entry < 3; ++entry) EXPECT_TRUE(host.exists("C:\\FILES\\NEW.ZIP"));
  EXPECT_EQ(calls.walks, 3);
  fs::remove(at("Files/NEW.ZIP"));
  agedDirectory(at("Files"), 20);
  for (int entry = 0; entry < 3; ++entry) EXPECT_FALSE(host.exists("C:\\FILES\\NEW.ZIP"));
  EXPECT_EQ(calls.walks, 4);
}

// A name whose drive's root cannot be opened leads nowhere, however often it
// is asked, and never to the directory held for the name checked before it.
TEST_F(PosixHostTest, ANameOnADriveWithoutARootIsNeverAnsweredInAnotherHeldDirectory) {
  put("c/Files/GAME.ZIP", "zip");
  agedDirectory(at("c/Files"), 60);
  for (const std::string& dRoot : {at("gone"), std::string()}) {
    SCOPED_TRACE(dRoot.empty() ? "D: set to nothing" : "D: a directory that is not there");
    drives_.set('C', at("c"));
    drives_.set('D', dRoot);
    PosixHost host(drives_);
    host.confineToDrives();
    for (int entry = 0; entry < 3; ++entry) {
      EXPECT_TRUE(host.exists("C:\\FILES\\GAME.ZIP")) << "entry " << entry;
      EXPECT_FALSE(host.exists("D:\\FILES\\GAME.ZIP")) << "entry " << entry;
      EXPECT_FALSE(host.exists("D:\\FILES\\GAME.ZIP")) << "entry " << entry;
    }
  }
}

// The overlay of --diff lets go of them at a commit too.
TEST_F(PosixHostTest, AnOverlayPassesTheLetGoOn) {
  put("Files/GAME.ZIP", "zip");
  agedDirectory(at("Files"), 60);
  CountingWalkCalls calls;
  PosixHost host(drives_, PosixHost::kLockWait, calls);
  OverlayHost overlay(host, OverlayHost::Writes::kPassedOn);
  overlay.confineToDrives();
  for (int entry = 0; entry < 4; ++entry) EXPECT_TRUE(overlay.exists("C:\\FILES\\GAME.ZIP"));
  EXPECT_EQ(calls.walks, 1);
  overlay.letGoOfDirectories();
  EXPECT_TRUE(overlay.exists("C:\\FILES\\GAME.ZIP"));
  EXPECT_EQ(calls.walks, 2);
}

// A held directory answers as a walk would: a name as written in small
// letters is taken before another that differs in case, and a file that is
// a link is followed, and leads nowhere when it leaves the drives.
TEST_F(PosixHostTest, AHeldDirectoryFollowsLinksAndKeepsTheNamesWrittenFirst) {
  put("c/Files/GAME.ZIP", "zip");
  put("c/Files/tool.arj", "arj");
  put("outside/secret.zip", "SECRET");
  ASSERT_EQ(::symlink(at("outside/secret.zip").c_str(), at("c/Files/LEAK.ZIP").c_str()), 0);
  ASSERT_EQ(::symlink("GAME.ZIP", at("c/Files/SAME.ZIP").c_str()), 0);
  agedDirectory(at("c/Files"), 60);
  drives_.set('C', at("c"));
  PosixHost host(drives_);
  host.confineToDrives();
  for (int entry = 0; entry < 4; ++entry) {
    EXPECT_TRUE(host.exists("C:\\FILES\\GAME.ZIP"));
    EXPECT_TRUE(host.exists("C:\\FILES\\game.zip"));
    EXPECT_TRUE(host.exists("C:\\FILES\\Tool.Arj"));
    EXPECT_FALSE(host.exists("C:\\FILES\\LEAK.ZIP")) << "entry " << entry;
    EXPECT_TRUE(host.exists("C:\\FILES\\SAME.ZIP")) << "entry " << entry;
    // A last part that is no name is walked whole, whatever is held.
    EXPECT_TRUE(host.exists("C:\\FILES\\")) << "entry " << entry;
    EXPECT_TRUE(host.exists("C:\\FILES\\.")) << "entry " << entry;
    EXPECT_TRUE(host.exists("C:\\FILES\\..")) << "entry " << entry;
    EXPECT_TRUE(host.exists("C:\\FILES\\GAME.ZIP\\..")) << "entry " << entry;  // C:\\FILES
    EXPECT_TRUE(host.exists("C:\\FILES\\..\\FILES\\GAME.ZIP")) << "entry " << entry;
  }
}

// The area is swapped for a link to a directory outside between two entries
// of one commit: the second entry's checks are answered in the directory
// held since the first (the old area, still inside), or, once its status
// shows the change, walked anew, finding nothing; nothing outside is read or
// written either way.
TEST_F(PosixHostTest, AreaSwappedForALinkOutsideWithinACommitLeadsNowhereOutside) {
  for (bool changeSeen : {false, true}) {
    SCOPED_TRACE(changeSeen ? "the change seen" : "the change not seen");
    putAreaAndOneOutside();
    agedDirectory(at("c/Area"), 60);
    PosixHost host(drives_);
    host.confineToDrives();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(host.exists("C:\\AREA\\GAME.ZIP"));
    struct stat before;
    ASSERT_EQ(::stat(at("c/Area").c_str(), &before), 0);
    ASSERT_EQ(::rename(at("c/Area").c_str(), at("c/Old").c_str()), 0);
    ASSERT_EQ(::symlink(at("outside/area").c_str(), at("c/Area").c_str()), 0);
    // The rename may fall in the tick of the times it had: both are tried.
    timespec times[2] = {before.st_atim, before.st_mtim};
    if (changeSeen) times[1].tv_sec -= 10;
    ASSERT_EQ(::utimensat(AT_FDCWD, at("c/Old").c_str(), times, 0), 0);
    const bool file = host.exists("C:\\AREA\\GAME.ZIP");
    const bool list = host.exists("C:\\AREA\\FILES.BBS");
    if (changeSeen) {
      EXPECT_FALSE(file);
      EXPECT_FALSE(list);
    }
    EXPECT_EQ(file, list);
    Opened opened = host.openList("C:\\AREA\\FILES.BBS", Access::kReadWrite);
    EXPECT_EQ(opened.failure, kNotFound) << "the list's open walks anew";
    host.letGoOfDirectories();
    EXPECT_FALSE(host.exists("C:\\AREA\\GAME.ZIP"));
    EXPECT_EQ(contentsOf("outside/area/FILES.BBS"), "SECRET\r\n");
    EXPECT_EQ(contentsOf("c/Old/FILES.BBS"), "OLD\r\n");
  }
}

}  // namespace
}  // namespace zorvik::host
