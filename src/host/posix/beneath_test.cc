/*
 * Checks how a walk resolves names that ignore letter case, through symbolic links, while confined
 * to the drives c and d or free to go anywhere. Each test builds a real directory tree under /tmp,
 * sends the walk through it from an open descriptor of c, and compares the resulting place or
 * error as a short text. The system calls run through a scripted layer that can act as if openat2
 * did not exist or fail one chosen call, which lets the same tests cover both ways of walking.
 * Calls and directory listings are shared by the walks of one test, so an earlier walk can affect
 * how many calls a later one makes.
 */
#include "host/posix/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::host {
namespace {

namespace fs = std::filesystem;

// The calls of the system, except that openat2 may be missing and the
// `failAt`-th call of all fails with `error`.
class ScriptedCalls : public WalkCalls {
 public:
  bool beneathMissing = false;
  // Zero never fails a call, since the count is already 1 when the first call is compared with it.
  int failAt = 0;
  int error = 0;
  // Counts calls of every kind together, and nothing here resets it: a test sets it to 0 before a
  // walk when call numbers must start from 1.
  int calls = 0;

  int openAt(int directory, const char* name, int flags) override {
    if (fails()) return -1;
    return WalkCalls::openAt(directory, name, flags);
  }
  int openBeneath(int directory, const char* path, int flags) override {
    if (fails()) return -1;
    // Comes after the failure check so that an openat2 reported as missing still takes a call
    // number and can be given another error in its place.
    if (beneathMissing) {
      errno = ENOSYS;
      return -1;
    }
    return WalkCalls::openBeneath(directory, path, flags);
  }
  ssize_t readLinkAt(int descriptor, char* into, std::size_t size) override {
    if (fails()) return -1;
    return WalkCalls::readLinkAt(descriptor, into, size);
  }
  int statOf(int descriptor, struct stat* status) override {
    if (fails()) return -1;
    return WalkCalls::statOf(descriptor, status);
  }
  int statAt(int directory, const char* name, struct stat* status) override {
    if (fails()) return -1;
    return WalkCalls::statAt(directory, name, status);
  }

 private:
  // Sets errno itself because the callers return only -1, as a failed system call would. Only the
  // one call whose number matches fails; the calls after it go through again.
  bool fails() {
    if (++calls != failAt) return false;
    errno = error;
    return true;
  }
};

// The count also takes in the entries "." and ".." and the descriptor of the listing itself. These
// are the same each time, so two counts can be compared, but one alone is not the number of open
// files.
int openDescriptors() {
  int count = 0;
  DIR* listing = ::opendir("/proc/self/fd");
  while (listing != nullptr && ::readdir(listing) != nullptr) ++count;
  if (listing != nullptr) ::closedir(listing);
  return count;
}

// A board of two drives, c and d, beside a directory outside them.
class WalkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvik-walk-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    put("c/Files/game.zip");
    put("c/Files/FILES.BBS");
    put("c/Lists/games.bbs");
    put("d/Games/chess.zip");
    put("outside/area/FILES.BBS");
    put("outside/secret");
    link("c/Files/ToList.bbs", "../Lists/games.bbs");
    link("c/Files/ToD", root_ + "/d/Games");
    // Relative targets start from the directory that holds the link: from c/Files, two steps up is
    // the root of the tree, so this leads from one drive to the other through a directory outside
    // both.
    link("c/Files/UpToD", "../../d/Games/chess.zip");
    link("c/Files/Out", "../../outside/secret");
    link("c/Files/OutByHostPath", root_ + "/outside/secret");
    // Passes through outside on its way but ends in c, which a confined walk must still accept.
    link("c/Files/OutAndBack", "../../outside/../c/Lists/games.bbs");
    link("c/Files/OutArea", root_ + "/outside/area");
    link("c/Files/Loop1", "Loop2");
    link("c/Files/Loop2", "Loop1");
    link("c/Files/Dangling", "gone.bbs");
    // /proc/self/root is a link the kernel resolves itself to the root of the process, so this
    // reaches the secret by a jump rather than by a plain path.
    link("c/Files/Magic", "/proc/self/root" + root_ + "/outside/secret");
    calls_.beneathMissing = GetParam();
    c_ = Descriptor(::open(at("c").c_str(), O_PATH | O_DIRECTORY));
    for (const char* drive : {"c", "d"}) {
      struct stat status {};
      ::stat(at(drive).c_str(), &status);
      // A root is known by device and inode rather than by path, so it is recognised by whatever
      // links or ".." steps the walk arrives.
      confinement_.roots.emplace_back(status.st_dev, status.st_ino);
    }
    confinement_.confined = true;
  }
  // remove_all removes a symbolic link itself and does not go into its target, so the links that
  // leave the drives or loop do no harm here.
  void TearDown() override { fs::remove_all(root_); }

  std::string at(std::string_view relative) const { return root_ + "/" + std::string(relative); }
  void put(std::string_view relative) {
    fs::create_directories(fs::path(at(relative)).parent_path());
    std::ofstream(at(relative)) << relative;
  }
  // Creates no parent directories, unlike put, so the files of a directory must be put before
  // links are made in it.
  void link(std::string_view relative, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), at(relative).c_str()), 0);
  }

  Place walk(const std::vector<std::string>& components, bool confined = true,
             bool followLast = true) {
    Confinement confinement = confinement_;
    confinement.confined = confined;
    return Walk(calls_, listings_)
        .to(WalkStart{c_.get(), at("c")}, components, confinement, followLast);
  }

  // What the walk gave, as a test reads it: the place's host path, "+" when
  // it exists, or the error.
  std::string outcome(const Place& place) {
    if (place.error != 0) return std::string("error ") + ::strerrordesc_np(place.error);
    // Cuts off the root and the slash after it: root_ + "/c/Files/game.zip" reads
    // "c/Files/game.zip +". The rest is not normalised, so expected texts keep steps such as
    // "c/../d".
    return place.path().substr(root_.size() + 1) + (place.exists() ? " +" : " missing");
  }

  std::string root_;
  ScriptedCalls calls_;
  DirectoryCache listings_;
  Descriptor c_;
  Confinement confinement_;
};

struct WalkCase {
  std::vector<std::string> components;
  std::string confined;    // what a walk confined to drives c and d gives
  std::string unconfined;  // and one that may go anywhere
};

TEST_P(WalkTest, NamesLeadInsideOrNowhere) {
  const std::string outside = "error Invalid cross-device link";
  const std::vector<WalkCase> cases = {
      {{"FILES", "GAME.ZIP"}, "c/Files/game.zip +", "c/Files/game.zip +"},
      {{"Files", "FILES.BBS"}, "c/Files/FILES.BBS +", "c/Files/FILES.BBS +"},
      {{"FILES", "NEW.BBS"}, "c/Files/NEW.BBS missing", "c/Files/NEW.BBS missing"},
      {{"NODIR", "X", "Y"}, "error No such file or directory", "error No such file or directory"},
      {{"FILES", "GAME.ZIP", "X"}, "error Not a directory", "error Not a directory"},
      {{}, "c/. +", "c/. +"},
      {{"FILES"}, "c/Files +", "c/Files +"},
      {{"FILES", "TOLIST.BBS"}, "c/Lists/games.bbs +", "c/Lists/games.bbs +"},
      {{"FILES", "TOD", "CHESS.ZIP"}, "d/Games/chess.zip +", "d/Games/chess.zip +"},
      {{"FILES", "UPTOD"}, "c/../d/Games/chess.zip +", "c/../d/Games/chess.zip +"},
      {{"FILES", "OUT"}, outside, "c/../outside/secret +"},
      {{"FILES", "OUTBYHOSTPATH"}, outside, "outside/secret +"},
      {{"FILES", "OUTANDBACK"}, "c/../c/Lists/games.bbs +", "c/../c/Lists/games.bbs +"},
      {{"FILES", "OUTAREA", "FILES.BBS"}, outside, "outside/area/FILES.BBS +"},
      {{"FILES", "OUTAREA", "NEW.BBS"}, outside, "outside/area/NEW.BBS missing"},
      {{"FILES", "MAGIC"}, outside, "outside/secret +"},
      {{"FILES", "LOOP1"}, "error Too many levels of symbolic links",
       "error Too many levels of symbolic links"},
      {{"FILES", "DANGLING"}, "c/Files/gone.bbs missing", "c/Files/gone.bbs missing"},
      {{"..", "outside", "secret"}, outside, "c/../outside/secret +"},
  };
  // Once more with every directory long unchanged, so that a listing current
  // for a directory answers names in capitals before any look: the same
  // answers.
  for (bool longUnchanged : {false, true}) {
    SCOPED_TRACE(longUnchanged ? "directories long unchanged" : "directories just made");
    if (longUnchanged) {
      // An hour is well past the two seconds within which a listing counts as doubtful. The new
      // time also changes each directory's stamp, so listings kept from the first pass are read
      // anew.
      const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
      for (const char* directory :
           {"c", "c/Files", "c/Lists", "d", "d/Games", "outside", "outside/area"}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, at(directory).c_str(), hourAgo, 0), 0);
      }
    }
    for (const WalkCase& test : cases) {
      std::string name;
      for (const std::string& component : test.components) name += component + "\\";
      EXPECT_EQ(outcome(walk(test.components)), test.confined) << name;
      EXPECT_EQ(outcome(walk(test.components, false)), test.unconfined) << name;
    }
  }
}

TEST_P(WalkTest, PlaceIsTheDirectoryThatHoldsTheTarget) {
  Place place = walk({"FILES", "TOLIST.BBS"});
  ASSERT_TRUE(place.exists());
  EXPECT_EQ(place.name, "games.bbs");
  struct stat directory {}, expected {};
  ASSERT_EQ(::fstat(place.directory.get(), &directory), 0);
  ASSERT_EQ(::stat(at("c/Lists").c_str(), &expected), 0);
  EXPECT_EQ(directory.st_ino, expected.st_ino);
  struct stat target {};
  ASSERT_EQ(::stat(at("c/Lists/games.bbs").c_str(), &target), 0);
  EXPECT_EQ(place.status.st_ino, target.st_ino);
}

TEST_P(WalkTest, LastLinkIsKeptWhenNotFollowed) {
  // The link's target lies outside the drives, but the link itself stands in c/Files, so a
  // confined walk that does not follow it succeeds.
  Place place = walk({"FILES", "OUT"}, true, false);
  ASSERT_TRUE(place.exists());
  EXPECT_EQ(place.name, "Out");
  EXPECT_TRUE(S_ISLNK(place.status.st_mode));
}

// A chain of links, each to the next, is followed up to the walk's limit,
// as the last name and as a directory on the way. The names in capitals
// keep the kernel from opening the directories at once: the walk follows
// every link itself.
TEST_P(WalkTest, ChainsOfLinksAreFollowedUpToTheLimitAndNoFurther) {
  // `first`, then `first`-2 and so on: `length` links in c/Files, the last to `target`.
  auto chain = [this](const std::string& first, int length, const std::string& target) {
    // The first link has no number: chain("A", 3, "game.zip") makes A to A-2, A-2 to A-3 and A-3
    // to game.zip, three links to follow.
    for (int i = 1; i <= length; ++i) {
      const std::string next = i == length ? target : first + "-" + std::to_string(i + 1);
      link("c/Files/" + first + (i == 1 ? "" : "-" + std::to_string(i)), next);
    }
  };
  chain("Last40", Walk::kMaxLinks, "game.zip");
  chain("Last41", Walk::kMaxLinks + 1, "game.zip");
  chain("Dir40", Walk::kMaxLinks, "../Lists");
  chain("Dir41", Walk::kMaxLinks + 1, "../Lists");
  const std::string loop = "error Too many levels of symbolic links";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"FILES", "LAST40"}, "c/Files/game.zip +"},
      {{"FILES", "LAST41"}, loop},
      {{"FILES", "DIR40", "GAMES.BBS"}, "c/Lists/games.bbs +"},
      {{"FILES", "DIR41", "GAMES.BBS"}, loop},
  };
  for (const auto& [components, expected] : cases) {
    EXPECT_EQ(outcome(walk(components)), expected) << components[1];
    EXPECT_EQ(outcome(walk(components, false)), expected) << components[1] << " unconfined";
  }
}

// Every call of a walk failing in turn, with each kind of error: the walk
// fails or finds what it finds without the failure, never leads elsewhere,
// and leaves no descriptor open.
TEST_P(WalkTest, EveryFailingCallFailsTheWalkOrChangesNothing) {
  const std::vector<std::vector<std::string>> names = {
      {"FILES", "GAME.ZIP"}, {"files", "tolist.bbs"}, {"FILES", "TOD", "CHESS.ZIP"},
      {"FILES", "OUT"},      {"FILES", "OUTAREA", "FILES.BBS"}, {"..", "outside", "secret"}};
  int swept = 0;
  for (const auto& name : names) {
    const std::string clean = outcome(walk(name));
    calls_.calls = 0;
    (void)walk(name);
    // Counted on a second walk, because the first may have filled the listings and so made other
    // calls than the repeated walks will.
    const int total = calls_.calls;
    ASSERT_GT(total, 0);
    for (int k = 1; k <= total; ++k) {
      for (int error : {EACCES, EMFILE, ENOMEM, EIO, ENOSYS}) {
        const int before = openDescriptors();
        calls_.calls = 0;
        calls_.failAt = k;
        calls_.error = error;
        // The place is a temporary that is gone at the end of this statement, so a descriptor it
        // held must be closed before the count below.
        std::string got = outcome(walk(name));
        // The next name's clean walk starts without resetting the count, so a failure left set
        // could strike it.
        calls_.failAt = 0;
        ++swept;
        EXPECT_EQ(openDescriptors(), before) << "call " << k;
        if (got == clean) continue;
        // A failed openat2 only sends the walk the long way.
        EXPECT_EQ(got.rfind("error ", 0), 0u) << "call " << k << " of " << name.back() << ": "
                                              << got << " instead of " << clean;
        EXPECT_EQ(got.find("outside/"), std::string::npos);
      }
    }
  }
  // Guards against a sweep that tests almost nothing: with five errors for each call, passing 100
  // takes at least 21 calls over the names.
  EXPECT_GT(swept, 100);
}

TEST(ConfinementTest, AdmitsOnlyItsRoots) {
  Confinement confinement{true, {{1, 2}, {3, 4}}};
  struct stat status {};
  status.st_dev = 3;
  status.st_ino = 4;
  EXPECT_TRUE(confinement.admits(status));
  // Device 3 and inode 2 each occur in a root, but not in the same one: the pair must match as a
  // whole.
  status.st_ino = 2;
  EXPECT_FALSE(confinement.admits(status));
}

INSTANTIATE_TEST_SUITE_P(Kernel, WalkTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithoutOpenat2" : "WithOpenat2";
                         });

}  // namespace
}  // namespace zorvik::host
