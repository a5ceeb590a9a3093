// How a list is written back on the real file system: refused and failed
// writes leave it as it was and leave no temporary file, links and
// permission bits survive, leftovers of killed runs are cleared, and names
// are found whatever their case on disk.
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace zorvik::e2e {
namespace {

const std::string kList = "GAME.ZIP    <7> A game\r\n";
const std::string kListRaised = "GAME.ZIP    <8> A game\r\n";
const std::string kLog = downloadEntry("C:\\FILES\\GAME.ZIP");

// A list of more than one 1024-byte block.
std::string bigList(int raised) {
  std::string list = "GAME.ZIP    <" + std::to_string(raised) + "> A game\r\n";
  for (int number = 0; number < 40; ++number) {
    list += "-- filler line " + std::to_string(number) + " " + std::string(40, '.') + "\r\n";
  }
  return list;
}

// A list of less than two blocks whose entry stands across the end of the
// first: its rewrite is the bytes before the entry, the raised entry and the
// bytes after it, and the whole block ends inside the entry.
std::string listWithEntryAcrossFirstBlock(int raised) {
  std::string list;
  for (int number = 0; list.size() < 1010; ++number) {
    list += "-- filler line " + std::to_string(number) + "\r\n";
  }
  list += "GAME.ZIP    <" + std::to_string(raised) + "> A game\r\n";
  while (list.size() < 1500) list += "-- more filler\r\n";
  return list;
}

// RLIMIT_FSIZE would reach wine's own server too, which it ends; full disks
// on Windows are in the unit tests of the error table.
const std::string kFileSizeLimitIsPosix = "a file-size limit is a POSIX resource limit";

// A big list rewritten under a file-size limit of `limit` bytes.
Case fullDiskAfter(std::size_t limit, std::string_view operation,
                   const std::string& list = bigList(7), std::string_view named = "") {
  return {.name = "FullDiskAfter" + std::to_string(limit) + "Bytes" + std::string(named),
          .tree = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                   file("c/FILES/FILES.BBS", list)},
          .command = {.arguments = {"opus.log"}, .environment = kDriveC, .fileSizeLimit = limit},
          // A list that its commit could not put in place: its entry is not shown.
          .out = screen({}),
          .err = explained(
              report("F6422", operation, "C:\\FILES\\FILES.BBS"),
              std::string(operation == "WRITE" ? "cannot write" : "cannot finish writing") +
                  " the list C:\\FILES\\FILES.BBS (" + hostPathOf("c/FILES/FILES.BBS") +
                  "): File too large"),
          .status = 1,
          .notOnWindows = kFileSizeLimitIsPosix};
}

std::vector<Case> safeRewriteCases() {
  return {
      {.name = "ReadOnlyListIsRefusedAndUnchanged",
       .tree = {file("opus.log", kLog + downloadEntry("C:\\FILES\\GAME.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kList, 0444)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen({}),
       .err = "\r\nrun-time error F6421: WRITE(C:\\FILES\\FILES.BBS)\r\n\r\n"
              "zorvik: cannot write the list C:\\FILES\\FILES.BBS (" +
              hostPathOf("c/FILES/FILES.BBS") + "): it could be opened for reading only\n",
       .status = 1},
      {.name = "ReadOnlyListWithoutEntryIsNotWritten",
       .tree = {file("opus.log", kLog + downloadEntry("C:\\FILES\\")),
                file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", "TOOL.ZIP    <1> A tool\r\n", 0444)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(rejection(5, "C:\\FILES\\FILES.BBS") + rejection(5, "C:\\FILES\\FILES.BBS")),
       .status = 0},
      {.name = "FullDiskInFirstBlock",
       .tree = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", bigList(7))},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC, .fileSizeLimit = 512},
       .out = screen({}),
       .err = explained(report("F6422", "WRITE", "C:\\FILES\\FILES.BBS"),
                        "cannot write the list C:\\FILES\\FILES.BBS (" +
                            hostPathOf("c/FILES/FILES.BBS") + "): File too large"),
       .status = 1,
       .notOnWindows = kFileSizeLimitIsPosix},
      {.name = "FullDiskForLastBufferedBytes",
       // The whole list fits the buffer, which is written at the close.
       .tree = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", kList)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC, .fileSizeLimit = 8},
       .out = screen({}),
       .err = explained(report("F6422", "CLOSE", "C:\\FILES\\FILES.BBS"),
                        "cannot finish writing the list C:\\FILES\\FILES.BBS (" +
                            hostPathOf("c/FILES/FILES.BBS") + "): File too large"),
       .status = 1,
       .notOnWindows = kFileSizeLimitIsPosix},
      // Around the end of the whole blocks of a list of more than one: the
      // blocks are told as the write, the rest as the close.
      fullDiskAfter(bigList(8).size() / 1024 * 1024 - 1, "WRITE"),
      fullDiskAfter(bigList(8).size() / 1024 * 1024, "CLOSE"),
      fullDiskAfter(bigList(8).size() / 1024 * 1024 + 1, "CLOSE"),
      // The same where the end of the whole blocks falls inside the edited
      // line, written between the bytes before and after it.
      fullDiskAfter(1023, "WRITE", listWithEntryAcrossFirstBlock(7), "WithTheEntryAcrossIt"),
      fullDiskAfter(1024, "CLOSE", listWithEntryAcrossFirstBlock(7), "WithTheEntryAcrossIt"),
      fullDiskAfter(1025, "CLOSE", listWithEntryAcrossFirstBlock(7), "WithTheEntryAcrossIt"),
      {.name = "ListWithTheEntryAcrossTheFirstBlockIsWritten",
       .tree = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", listWithEntryAcrossFirstBlock(9))},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", listWithEntryAcrossFirstBlock(10))}},
      {.name = "ListUnderFileSizeLimitIsWritten",
       .tree = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", bigList(7))},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC, .fileSizeLimit = 1 << 20},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", bigList(8))}},
      {.name = "SymlinkedListIsRewrittenAtItsTarget",
       // The target must lie in a mapped drive: the lists' directory is drive D.
       .tree = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                // Under wine a replaced file gets the mode of a new one: the
                // permission bits are kept on Linux only (see PermissionBitsAreKept).
                file("lists/games.bbs", kList, kOnWindows ? 0644 : 0640),
                symlink("c/FILES/FILES.BBS", "../../lists/games.bbs")},
       .command = {.arguments = {"opus.log"},
                   .environment = {"ZORVIK_DRIVE_C={root}/c", "ZORVIK_DRIVE_D={root}/lists"}},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("lists/games.bbs", kListRaised)}},
      {.name = "PermissionBitsAreKept",
       .tree = {file("opus.log", kLog + downloadEntry("C:\\TOOLS\\TOOL.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kList, 0640),
                file("c/TOOLS/TOOL.ZIP", "tool"),
                file("c/TOOLS/FILES.BBS", "TOOL.ZIP    <1> A tool\r\n", 0604)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS") +
                     found("TOOL.ZIP", "C:\\TOOLS\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kListRaised, 0640),
                   file("c/TOOLS/FILES.BBS", "TOOL.ZIP    <2> A tool\r\n", 0604)},
       // The attributes, ACL and streams that ReplaceFileW keeps are in the
       // Windows host's unit tests.
       .notOnWindows = "POSIX permission bits"},
      {.name = "StaleTemporaryOfDeadRunIsRemoved",
       .tree = {file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", kList),
                file("c/FILES/FILES.BBS.zorvik-{deadpid}.tmp", "GAME.ZIP    <8> A ga", 0600),
                file("c/FILES/FILES.BBS.zorvik-{livepid}.tmp", "in use", 0600),
                file("c/FILES/FILES.BBS.zorvik-notapid.tmp", "not ours", 0600),
                file("c/TOOLS/FILES.BBS.zorvik-{deadpid}.tmp", "another list's", 0600)},
       .command = {.arguments = {"opus.log"}, .environment = kDriveC},
       .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", kListRaised)},
       .removed = {"c/FILES/FILES.BBS.zorvik-{deadpid}.tmp"},
       // There the numbers are Windows process ids; the host's unit tests
       // check live and dead ones.
       .notOnWindows = "POSIX process numbers"},
      {.name = "LowerCaseNamesOnDiskAtEveryComponent",
       .tree = {file("c/opus/opus.log", downloadEntry("C:\\FILES\\GAMES\\GAME.ZIP")),
                file("c/files/games/game.zip", "game"),
                file("c/files/games/files.bbs", "game.zip    Arcade game\r\n")},
       .command = {.arguments = {"C:\\OPUS\\OPUS.LOG"}, .environment = kDriveC},
       .out = screen(Lines{message(6)} + found("GAME.ZIP", "C:\\FILES\\GAMES\\FILES.BBS")),
       .status = 0,
       .changes = {file("c/files/games/files.bbs", "game.zip    <1> Arcade game\r\n")}},
  };
}

class SafeRewrite : public CaseTest {};
TEST_P(SafeRewrite, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, SafeRewrite, ::testing::ValuesIn(safeRewriteCases()), caseName);

// Owner and group survive the rewrite where the system allows giving them,
// which needs root.
TEST(SafeRewriteOwner, OwnerAndGroupAreKept) {
  ZORVIK_SKIP_ON_WINDOWS("POSIX owners (ReplaceFileW keeps a list's ACL there)");
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  Sandbox sandbox;
  sandbox.build({file("opus.log", kLog), file("c/FILES/GAME.ZIP", "game"),
                 file("c/FILES/FILES.BBS", kList, 0664)});
  const std::string list = sandbox.root() + "/c/FILES/FILES.BBS";
  ASSERT_EQ(::chown(list.c_str(), 1234, 5678), 0);

  Outcome outcome = sandbox.run({.arguments = {"opus.log"}, .environment = kDriveC});
  EXPECT_EQ(outcome.status, 0);
  expectSameBytes("stdout", outcome.out, screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")));
  struct stat status;
  ASSERT_EQ(::stat(list.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
  expectSameBytes("list", sandbox.snapshot().at("c/FILES/FILES.BBS").bytes, kListRaised);
}

}  // namespace
}  // namespace zorvik::e2e
