#include "host/posix/directory_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::host {
namespace {

class DirectoryCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvik-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  void touch(const std::string& name) { std::ofstream(directory_ + "/" + name).put('x'); }

  std::string directory_;
  DirectoryCache cache_;
};

TEST_F(DirectoryCacheTest, FindsNamesIgnoringCaseOfLettersOnly) {
  touch("game.zip");
  touch("\xe4pfel.txt");
  EXPECT_EQ(cache_.find(directory_, "GAME.ZIP"), "game.zip");
  EXPECT_EQ(cache_.find(directory_, "\xe4PFEL.TXT"), "\xe4pfel.txt");
  EXPECT_EQ(cache_.find(directory_, "\xc4PFEL.TXT"), std::nullopt);
  EXPECT_EQ(cache_.find(directory_, "MISSING.ZIP"), std::nullopt);
  EXPECT_EQ(cache_.find(directory_ + "/nowhere", "GAME.ZIP"), std::nullopt);
}

TEST_F(DirectoryCacheTest, SeveralCandidatesGiveTheSmallestInByteOrder) {
  touch("game.Zip");
  touch("Game.zip");
  touch("gAME.zip");
  EXPECT_EQ(cache_.find(directory_, "GAME.ZIP"), "Game.zip");
}

TEST_F(DirectoryCacheTest, ReadsADirectoryOnceWhileItIsUnchanged) {
  touch("a.zip");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cache_.find(directory_, "A.ZIP"), "a.zip");
  EXPECT_EQ(cache_.listingsRead(), 1);
}

TEST_F(DirectoryCacheTest, SeesAChangeMadeByAnotherProgram) {
  touch("a.zip");
  EXPECT_EQ(cache_.find(directory_, "B.ZIP"), std::nullopt);
  touch("b.zip");
  EXPECT_EQ(cache_.find(directory_, "B.ZIP"), "b.zip");
  std::filesystem::remove(directory_ + "/a.zip");
  EXPECT_EQ(cache_.find(directory_, "A.ZIP"), std::nullopt);
}

TEST_F(DirectoryCacheTest, OwnReplaceAndCreateKeepTheListing) {
  touch("files.bbs");
  EXPECT_EQ(cache_.find(directory_, "FILES.BBS"), "files.bbs");
  // A rewrite: a temporary file renamed over the list.
  touch("files.bbs.tmp");
  std::rename((directory_ + "/files.bbs.tmp").c_str(), (directory_ + "/files.bbs").c_str());
  cache_.noteOwnChange(directory_);
  touch("new.bbs");
  cache_.noteOwnChange(directory_, "new.bbs");
  EXPECT_EQ(cache_.find(directory_, "FILES.BBS"), "files.bbs");
  EXPECT_EQ(cache_.find(directory_, "NEW.BBS"), "new.bbs");
  EXPECT_EQ(cache_.listingsRead(), 1);
}

// After an own change the directory's next stamp is taken as the listing's,
// but only while it is the same directory.
TEST_F(DirectoryCacheTest, AnOwnChangeKeepsTheListingOnlyForTheSameDirectory) {
  touch("files.bbs");
  EXPECT_EQ(cache_.find(directory_, "FILES.BBS"), "files.bbs");
  cache_.noteOwnChange(directory_);
  const std::string moved = directory_ + ".moved";
  ASSERT_EQ(std::rename(directory_.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::mkdir(directory_.c_str(), 0755), 0);
  touch("other.bbs");
  EXPECT_EQ(cache_.find(directory_, "FILES.BBS"), std::nullopt);
  EXPECT_EQ(cache_.find(directory_, "OTHER.BBS"), "other.bbs");
  EXPECT_EQ(cache_.listingsRead(), 2);
  std::filesystem::remove_all(moved);
}

TEST_F(DirectoryCacheTest, AnOwnChangeDoesNotHideAnotherMadeBeforeIt) {
  touch("files.bbs");
  EXPECT_EQ(cache_.find(directory_, "STORED.ZIP"), std::nullopt);
  touch("stored.zip");  // by another process, in the same tick as what follows
  touch("files.bbs.tmp");
  std::rename((directory_ + "/files.bbs.tmp").c_str(), (directory_ + "/files.bbs").c_str());
  cache_.noteOwnChange(directory_);
  EXPECT_EQ(cache_.find(directory_, "STORED.ZIP"), "stored.zip");
}

// A listing trusted because the directory was long unchanged: after the
// program's own rewrite of a list, the directory's next stamp may hold a file
// that another process stored in the same tick, which is found all the same.
TEST_F(DirectoryCacheTest, AnOwnChangeInALongUnchangedDirectoryDoesNotHideAFileStoredAfterIt) {
  touch("files.bbs");
  // Changed an hour ago: the listing is not doubtful.
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, directory_.c_str(), hourAgo, 0), 0);
  EXPECT_EQ(cache_.find(directory_, "FILES.BBS"), "files.bbs");
  touch("files.bbs.tmp");
  std::rename((directory_ + "/files.bbs.tmp").c_str(), (directory_ + "/files.bbs").c_str());
  cache_.noteOwnChange(directory_);
  touch("Stored.Zip");  // by another process
  // The lookup that takes the directory's new stamp finds the list...
  EXPECT_EQ(cache_.find(directory_, "FILES.BBS"), "files.bbs");
  // ...and the listing stays doubtful: a miss reads the directory anew.
  EXPECT_EQ(cache_.find(directory_, "STORED.ZIP"), "Stored.Zip");
}

// A holder of the directory gives its status and checks doubtful answers
// itself: an answer it no longer finds has the directory read anew, and the
// status it gives decides whether the listing is still the directory's.
TEST_F(DirectoryCacheTest, AHolderOfTheDirectoryGivesItsStatusAndChecksDoubtfulAnswers) {
  touch("game.zip");
  struct stat status;
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  std::vector<std::string> asked;
  HeldDirectory held{&status, [&asked](const std::string& name) {
                       asked.push_back(name);
                       return false;
                     }};
  EXPECT_EQ(cache_.find(directory_, "GAME.ZIP", nullptr, held), "game.zip");
  cache_.noteOwnChange(directory_);  // the listing is doubtful from now on
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  EXPECT_EQ(cache_.find(directory_, "GAME.ZIP", nullptr, held), "game.zip");
  EXPECT_EQ(asked, std::vector<std::string>{"game.zip"});
  EXPECT_EQ(cache_.listingsRead(), 2);
  // A status of another directory is no stamp of this listing.
  struct stat other = status;
  other.st_ino += 1;
  held.status = &other;
  EXPECT_EQ(cache_.find(directory_, "GAME.ZIP", nullptr, held), "game.zip");
  EXPECT_EQ(cache_.listingsRead(), 3);
}

// Marked names (temporary files) come from the listing that the lookups
// read, whatever their case; there are none before the first lookup.
TEST_F(DirectoryCacheTest, MarkedNamesComeFromTheLookupsListing) {
  const std::vector<std::string> marked = {"FILES.BBS.run-1.tmp", "files.bbs.run-2.tmp"};
  touch("files.bbs");
  touch("game.zip");
  for (const std::string& name : marked) touch(name);
  // Changed an hour ago: the listing is not doubtful.
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, directory_.c_str(), hourAgo, 0), 0);
  struct stat status;
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  DirectoryCache cache(".run-");
  EXPECT_EQ(cache.markedNames(directory_, status), nullptr);
  EXPECT_EQ(cache.find(directory_, "GAME.ZIP"), "game.zip");
  const std::vector<std::string>* names = cache.markedNames(directory_, status);
  ASSERT_NE(names, nullptr);
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, marked);
  // A removal by this program: the listing is no longer taken as the
  // directory's for marked names.
  std::filesystem::remove(directory_ + "/FILES.BBS.run-1.tmp");
  cache.noteOwnChange(directory_);
  EXPECT_EQ(cache.markedNames(directory_, status), nullptr);
  EXPECT_EQ(cache.listingsRead(), 1);
}

// A listing of a directory changed since, or a doubtful one, gives no
// marked names.
TEST_F(DirectoryCacheTest, MarkedNamesAreNotTakenFromAListingOutOfDate) {
  touch("game.zip");
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, directory_.c_str(), hourAgo, 0), 0);
  DirectoryCache cache(".run-");
  EXPECT_EQ(cache.find(directory_, "GAME.ZIP"), "game.zip");
  touch("files.bbs.run-1.tmp");  // by another process
  struct stat status;
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  EXPECT_EQ(cache.markedNames(directory_, status), nullptr);
  // Read anew within moments of that change, the listing is doubtful.
  EXPECT_EQ(cache.find(directory_, "FILES.BBS.RUN-1.TMP"), "files.bbs.run-1.tmp");
  EXPECT_EQ(cache.listingsRead(), 2);
  EXPECT_EQ(cache.markedNames(directory_, status), nullptr);
}

TEST_F(DirectoryCacheTest, AStampInTheFutureDoesNotReadTheDirectoryAtEveryMiss) {
  touch("a.zip");
  // A year ahead, as a skewed clock or a foreign mount leaves it.
  const std::time_t ahead = ::time(nullptr) + 365 * 86400;
  const timespec future[2] = {{ahead, 0}, {ahead, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, directory_.c_str(), future, 0), 0);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(cache_.find(directory_, "MISSING" + std::to_string(i) + ".ZIP"), std::nullopt);
  }
  EXPECT_EQ(cache_.listingsRead(), 1);
  // A file stored now gives the directory another stamp: it is found.
  touch("late.zip");
  EXPECT_EQ(cache_.find(directory_, "LATE.ZIP"), "late.zip");
}

TEST_F(DirectoryCacheTest, NamesInOneCaseAndSharedNamesAreToldApart) {
  touch("game.zip");   // small letters
  touch("GAME.ZIP");   // capitals, the same folded name: the smaller wins
  touch("TOOL.ZIP");
  touch("Mixed.Zip");
  touch("readme.1st");
  EXPECT_EQ(cache_.find(directory_, "game.zip"), "GAME.ZIP");
  EXPECT_EQ(cache_.find(directory_, "tool.zip"), "TOOL.ZIP");
  EXPECT_EQ(cache_.find(directory_, "MIXED.ZIP"), "Mixed.Zip");
  EXPECT_EQ(cache_.find(directory_, "README.1ST"), "readme.1st");
  EXPECT_EQ(cache_.find(directory_, "README.1S"), std::nullopt);
}

TEST_F(DirectoryCacheTest, AnOwnAdditionThatSharesAFoldedNameKeepsTheSmallest) {
  touch("list.bbs");
  EXPECT_EQ(cache_.find(directory_, "LIST.BBS"), "list.bbs");
  touch("LIST.BBS");
  cache_.noteOwnChange(directory_, "LIST.BBS");
  EXPECT_EQ(cache_.find(directory_, "List.Bbs"), "LIST.BBS");
  touch("Files.bbs");
  cache_.noteOwnChange(directory_, "Files.bbs");
  EXPECT_EQ(cache_.find(directory_, "FILES.BBS"), "Files.bbs");
}

// What a listing tells without a look at the directory: only from a listing
// current for the status given and not doubtful, each name's entry as find
// gives it (the smallest of several), whether that entry may be a link, or
// that there is none.
TEST_F(DirectoryCacheTest, KnownAnswersComeOnlyFromACurrentListingThatIsNotDoubtful) {
  touch("GAME.ZIP");
  touch("Game.zip");
  touch("tool.arj");
  touch("Mixed.Doc");
  ASSERT_EQ(::symlink("GAME.ZIP", (directory_ + "/LINK.ZIP").c_str()), 0);
  ASSERT_EQ(::mkdir((directory_ + "/SUB").c_str(), 0755), 0);
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, directory_.c_str(), hourAgo, 0), 0);
  struct stat status;
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  EXPECT_EQ(cache_.known(directory_, "GAME.ZIP", status), std::nullopt) << "not listed yet";
  ASSERT_EQ(cache_.find(directory_, "TOOL.ARJ", nullptr, {&status, {}}), "tool.arj");

  const struct {
    std::string name;
    std::optional<std::string> entry;
    bool mayBeALink;
  } cases[] = {
      {"GAME.ZIP", "GAME.ZIP", false},
      {"TOOL.ARJ", "tool.arj", false},
      {"MIXED.DOC", "Mixed.Doc", false},
      {"LINK.ZIP", "LINK.ZIP", true},
      {"SUB", "SUB", false},
      {"GONE.ZIP", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DirectoryCache::Known> known = cache_.known(directory_, c.name, status);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->entry, c.entry);
    if (c.entry) {
      EXPECT_EQ(known->mayBeALink, c.mayBeALink);
    }
  }
  EXPECT_EQ(cache_.listingsRead(), 1);

  // Another status (the directory changed since), or the program's own change: nothing known.
  struct stat changed = status;
  changed.st_mtim.tv_sec += 1;
  EXPECT_EQ(cache_.known(directory_, "GAME.ZIP", changed), std::nullopt);
  cache_.noteOwnChange(directory_);
  EXPECT_EQ(cache_.known(directory_, "GAME.ZIP", status), std::nullopt);
}

// A listing read within moments of the directory's last change may miss a
// change in the same tick: it tells nothing without a look.
TEST_F(DirectoryCacheTest, NothingIsKnownFromAListingReadJustAfterAChange) {
  touch("game.zip");
  struct stat status;
  ASSERT_EQ(::stat(directory_.c_str(), &status), 0);
  ASSERT_EQ(cache_.find(directory_, "GAME.ZIP", nullptr, {&status, {}}), "game.zip");
  EXPECT_EQ(cache_.known(directory_, "GAME.ZIP", status), std::nullopt);
}

}  // namespace
}  // namespace zorvik::host
