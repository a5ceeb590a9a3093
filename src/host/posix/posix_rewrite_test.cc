// Lists rewritten on real files: through a temporary file that takes the
// list's mode, owner and group, or in place; leftovers of killed runs; a
// full disk.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/posix/posix_host.h"
#include "host/posix/posix_test_fixture.h"
#include "text/line_file.h"

namespace zorvik::host {
namespace {

using ::testing::ElementsAre;

// A process number that no process has: a child that has ended and been reaped.
pid_t deadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(PosixHostTest, RewriteGoesThroughATemporaryFileAndKeepsTheMode) {
  put("Files/files.bbs", "OLD1\r\nOLD2\r\n", 0640);
  PosixHost host(drives_);
  LineFiles files(host);
  LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
  files.writeLine(file, "NEW1");
  const std::string temporary = temporaryBeside("Files", "files.bbs");
  // A random part of 16 hexadecimal digits: the process number is not unique.
  EXPECT_THAT(temporary, ::testing::MatchesRegex("files\\.bbs\\.zorvik-[0-9a-f]{16}\\.tmp"));
  EXPECT_THAT(entriesOf("Files"), ElementsAre("files.bbs", temporary));
  EXPECT_EQ(contentsOf("Files/files.bbs"), "OLD1\r\nOLD2\r\n");
  files.writeLine(file, "NEW2");
  files.close(file);
  EXPECT_EQ(contentsOf("Files/files.bbs"), "NEW1\r\nNEW2\r\n");
  EXPECT_EQ(modeOf("Files/files.bbs"), 0640u);
  EXPECT_THAT(entriesOf("Files"), ElementsAre("files.bbs"));
}

TEST_F(PosixHostTest, RewriteKeepsOwnerAndGroupWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  put("Files/FILES.BBS", "OLD\r\n", 0664);
  ASSERT_EQ(::chown(at("Files/FILES.BBS").c_str(), 1234, 5678), 0);
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  struct stat status {};
  ASSERT_EQ(::stat(at("Files/FILES.BBS").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

// A directory with the set-group-ID bit gives a new file its own group: the
// list's group is set again, even where owner and group are this process's.
TEST_F(PosixHostTest, ASetGroupIdDirectoryDoesNotGiveTheListItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another group";
  put("Files/FILES.BBS", "OLD\r\n", 0664);
  ASSERT_EQ(::chown(at("Files").c_str(), 0, 5678), 0);
  ASSERT_EQ(::chmod(at("Files").c_str(), 02775), 0);
  ASSERT_EQ(::chown(at("Files/FILES.BBS").c_str(), ::geteuid(), ::getegid()), 0);
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  struct stat status {};
  ASSERT_EQ(::stat(at("Files/FILES.BBS").c_str(), &status), 0);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(status.st_gid, ::getegid());
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

// A list of this process's own gets its new file with the list's mode from
// the start, which the mask of new files or a default ACL of the directory
// may cut: whatever they leave, the rewrite ends with the list's mode.
TEST_F(PosixHostTest, TheListsModeSurvivesTheMaskOfNewFilesAndADefaultAcl) {
  struct ModeCase {
    mode_t mask;
    mode_t mode;
    const char* defaultAcl;  // for setfacl -d -m, or null
  };
  const std::vector<ModeCase> cases = {
      {022, 0644, nullptr}, {022, 0664, nullptr}, {077, 0644, nullptr},
      {0, 0666, nullptr},   {022, 0604, nullptr}, {0, 0644, "other::---"},
  };
  const mode_t maskBefore = ::umask(0);
  for (const ModeCase& modeCase : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mask " << std::oct << modeCase.mask << ", mode " << modeCase.mode);
    fs::remove_all(at("Files"));
    put("Files/FILES.BBS", "OLD\r\n", modeCase.mode);
    if (modeCase.defaultAcl != nullptr) {
      if (std::system("command -v setfacl >/dev/null") != 0) {
        ADD_FAILURE() << "setfacl is missing (acl)";
        continue;
      }
      ASSERT_EQ(
          std::system(
              ("setfacl -d -m " + std::string(modeCase.defaultAcl) + " " + at("Files")).c_str()),
          0);
    }
    ::umask(modeCase.mask);
    PosixHost host(drives_);
    rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
    ::umask(0);
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
    EXPECT_EQ(modeOf("Files/FILES.BBS"), modeCase.mode);
  }
  ::umask(maskBefore);
}

TEST_F(PosixHostTest, ListThatIsASymlinkIsRewrittenAtItsTarget) {
  put("store/real.bbs", "OLD\r\n", 0644);
  fs::create_directories(at("Files"));
  ASSERT_EQ(::symlink("../store/real.bbs", at("Files/FILES.BBS").c_str()), 0);
  PosixHost host(drives_);
  LineFiles files(host);
  LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
  files.writeLine(file, "NEW");
  EXPECT_THAT(entriesOf("store"), ElementsAre("real.bbs", temporaryBeside("store", "real.bbs")));
  files.close(file);
  EXPECT_TRUE(fs::is_symlink(at("Files/FILES.BBS")));
  EXPECT_EQ(fs::read_symlink(at("Files/FILES.BBS")), "../store/real.bbs");
  EXPECT_EQ(contentsOf("store/real.bbs"), "NEW\r\n");
  EXPECT_THAT(entriesOf("store"), ElementsAre("real.bbs"));
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

TEST_F(PosixHostTest, LeftoversGoOnlyUnderTheListsLock) {
  // A random name, and an earlier version's name with a dead process's number.
  const std::vector<std::string> leftovers = {temporaryName("FILES.BBS", deadPid()),
                                              "FILES.BBS.zorvik-0123456789abcdef.tmp"};
  put("Files/FILES.BBS", "OLD\r\n");
  for (const std::string& name : leftovers) put("Files/" + name, "left by a killed run");
  put("Files/OTHER.BBS.zorvik-0123456789abcdef.tmp", "another list's");
  // An earlier version's temporary whose process runs, and an odd name.
  put("Files/" + temporaryName("FILES.BBS", 1), "a run still going");
  put("Files/FILES.BBS.zorvik-x1.tmp", "not a temporary of this program");
  PosixHost host(drives_);
  // A rewrite without the list's lock cannot know that they are dead.
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  EXPECT_EQ(entriesOf("Files").size(), 6u);
  rewriteList(host, "C:\\FILES\\FILES.BBS", "LOCKED");
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "LOCKED\r\n");
  EXPECT_THAT(entriesOf("Files"),
              ElementsAre("FILES.BBS", "FILES.BBS.zorvik-1.tmp", "FILES.BBS.zorvik-x1.tmp",
                          "OTHER.BBS.zorvik-0123456789abcdef.tmp"));
}

// The list's directory listed before by a lookup that ignored case: the
// leftovers in it are found in that listing, and one that a killed run left
// after it (the directory changed since) is found as well.
TEST_F(PosixHostTest, LeftoversGoWhereALookupListedTheDirectoryBefore) {
  const std::string leftover = "Files/FILES.BBS.zorvik-0123456789abcdef.tmp";
  put("Files/FILES.BBS", "OLD\r\n");
  put("Files/game.zip", "");
  for (bool leftAfterTheListing : {false, true}) {
    if (!leftAfterTheListing) put(leftover, "left by a killed run");
    // Changed an hour ago: the listing is not doubtful.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("Files").c_str(), hourAgo, 0), 0);
    PosixHost host(drives_);
    EXPECT_TRUE(host.exists("C:\\FILES\\GAME.ZIP"));
    if (leftAfterTheListing) put(leftover, "left by a killed run");
    rewriteList(host, "C:\\FILES\\FILES.BBS", "NEW");
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
    EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS", "game.zip"))
        << "left after the listing: " << leftAfterTheListing;
  }
}

// A run's rewrites take one temporary name a list; where another file has
// taken it, a new name is drawn, for that rewrite and the ones after it.
TEST_F(PosixHostTest, ATemporaryNameFoundTakenIsDrawnAnew) {
  put("Files/FILES.BBS", "OLD\r\n");
  PosixHost host(drives_);
  // The temporary file of one rewrite, as it stands while the rewrite is open.
  auto rewriteSeeing = [&](const std::string& contents) {
    Opened opened = host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite);
    EXPECT_EQ(opened.failure, kNoFailure);
    int failure = -1;
    std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
    EXPECT_EQ(failure, kNoFailure);
    std::string temporary;
    for (const std::string& name : entriesOf("Files")) {
      if (name != "FILES.BBS" && contentsOf("Files/" + name).empty()) temporary = name;
    }
    if (replacement != nullptr) {
      EXPECT_EQ(replacement->write(contents), kNoFailure);
      EXPECT_EQ(replacement->commit(), kNoFailure);
    }
    EXPECT_EQ(host.close(opened.handle), kNoFailure);
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), contents);
    return temporary;
  };
  const std::string first = rewriteSeeing("FIRST\r\n");
  ASSERT_TRUE(first.starts_with("FILES.BBS.zorvik-")) << first;
  EXPECT_EQ(rewriteSeeing("SECOND\r\n"), first);
  // Another program puts a file under that name.
  put("Files/" + first, "taken");
  const std::string third = rewriteSeeing("THIRD\r\n");
  EXPECT_NE(third, first);
  EXPECT_EQ(rewriteSeeing("FOURTH\r\n"), third);
  EXPECT_EQ(contentsOf("Files/" + first), "taken");
}

TEST_F(PosixHostTest, AbandonedOrDroppedReplacementLeavesNothing) {
  put("Files/FILES.BBS", "OLD\r\n");
  PosixHost host(drives_);
  for (bool dropOnly : {false, true}) {
    Opened opened = host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite);
    ASSERT_EQ(opened.failure, kNoFailure);
    int failure = -1;
    std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
    ASSERT_EQ(failure, kNoFailure);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->write("NEW\r\n"), kNoFailure);
    if (!dropOnly) replacement->abandon();
    replacement.reset();
    EXPECT_EQ(host.close(opened.handle), kNoFailure);
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), "OLD\r\n");
    EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
  }
}

// The replacement shares the file's directory: a file closed before the
// commit (a file, not a list: a list's lock and change check need it open),
// its descriptors' numbers then taken by another directory, leaves the rename
// where the file is.
TEST_F(PosixHostTest, AReplacementKeepsItsDirectoryWhenTheFileIsClosedFirst) {
  put("Files/FILES.BBS", "OLD\r\n");
  put("Other/FILES.BBS", "OTHER\r\n");
  PosixHost host(drives_);
  Opened opened = host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite);
  ASSERT_EQ(opened.failure, kNoFailure);
  int failure = -1;
  std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->write("NEW\r\n"), kNoFailure);
  EXPECT_EQ(host.close(opened.handle), kNoFailure);
  Opened other = host.open("C:\\OTHER\\FILES.BBS", Access::kReadWrite);
  ASSERT_EQ(other.failure, kNoFailure);
  EXPECT_EQ(replacement->commit(), kNoFailure);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
  EXPECT_EQ(contentsOf("Other/FILES.BBS"), "OTHER\r\n");
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
  EXPECT_THAT(entriesOf("Other"), ElementsAre("FILES.BBS"));
  EXPECT_EQ(host.close(other.handle), kNoFailure);
}

TEST_F(PosixHostTest, InPlaceRewriteWhenTheDirectoryRefusesNewFiles) {
  put("Files/FILES.BBS", "A RATHER LONG OLD FIRST LINE\r\nOLD SECOND LINE\r\n", 0640);
  if (!refuseNewFiles("Files")) GTEST_SKIP() << "this file system cannot refuse new files";
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"SHORT"});
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "SHORT\r\n");
  std::vector<std::string> many(100, std::string(60, 'L'));
  rewrite(host, "C:\\FILES\\FILES.BBS", many);
  EXPECT_EQ(contentsOf("Files/FILES.BBS").size(), 100u * 62u);
  EXPECT_EQ(contentsOf("Files/FILES.BBS").substr(0, 64), std::string(60, 'L') + "\r\n" + "LL");
  EXPECT_EQ(modeOf("Files/FILES.BBS"), 0640u);
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

TEST_F(PosixHostTest, OtherFailuresToMakeTheTemporaryLeaveTheListAsItIs) {
  // A name that fits, but not with the temporary's suffix: ENAMETOOLONG.
  const std::string longName = std::string(240, 'L') + ".BBS";
  put("Files/" + longName, "OLD\r\n");
  PosixHost host(drives_);
  EXPECT_EQ(failureOf([&] { rewrite(host, "C:\\FILES\\" + longName, {"NEW"}); }),
            "6412 WRITE(C:\\FILES\\" + longName + ")");
  EXPECT_EQ(contentsOf("Files/" + longName), "OLD\r\n");
  EXPECT_THAT(entriesOf("Files"), ElementsAre(longName));
}

TEST_F(PosixHostTest, InPlaceRewriteInADirectoryThatTakesNoNewFile) {
  put("Files/FILES.BBS", "OLD FIRST\r\nOLD SECOND\r\n");
  // Without write bits, or for root immutable (root ignores the bits).
  if (!refuseNewFiles("Files")) GTEST_SKIP() << "no directory refusing files";
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

struct FullDiskCase {
  const char* label;
  rlim_t limit;
  std::size_t lines;  // of 40 bytes each
  bool inPlace;
  std::string expected;
};

class PosixFullDiskTest : public PosixHostTest,
                          public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(PosixFullDiskTest, FileSizeLimitIsAFullDiskAndKeepsTheOldContents) {
  const FullDiskCase& test = GetParam();
  put("Files/FILES.BBS", "OLD\r\n");
  if (test.inPlace && !refuseNewFiles("Files")) GTEST_SKIP() << "no directory refusing files";
  std::string result = inChild([&] {
    preparePosixProcess();
    rlimit limit{test.limit, test.limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    PosixHost host(drives_);
    LineFiles files(host);
    return failureOf([&] {
             LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
             for (std::size_t i = 0; i < test.lines; ++i)
               files.writeLine(file, std::string(38, 'n'));
             files.close(file);
           }) +
           (files.closeAll().empty() ? "" : " and again at the end");
  });
  EXPECT_EQ(result, test.expected);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "OLD\r\n");
  for (const std::string& name : entriesOf("Files")) {
    EXPECT_TRUE(name == "FILES.BBS" || fs::is_directory(at("Files/" + name))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PosixFullDiskTest,
    ::testing::Values(
        FullDiskCase{"AtAFullBuffer", 512, 100, false, "6422 WRITE(C:\\FILES\\FILES.BBS)"},
        FullDiskCase{"NothingStored", 0, 100, false, "6422 WRITE(C:\\FILES\\FILES.BBS)"},
        FullDiskCase{"AtTheClose", 100, 5, false, "6422 CLOSE(C:\\FILES\\FILES.BBS)"},
        FullDiskCase{"InPlace", 100, 100, true, "6422 CLOSE(C:\\FILES\\FILES.BBS)"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zorvik::host
