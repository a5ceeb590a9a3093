// Names from log lines stay inside the mapped drives: a file or a list that a
// link, a host path or ".." takes out of them does not exist, and every file
// outside is left exactly as it was (the harness compares the whole tree).
// Links that end inside the mapped drives keep working, across drives too.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "harness.h"

namespace zorvik::e2e {
namespace {

const std::string kGameList = "GAME.ZIP    <7> A game\r\n";
const std::string kGameListRaised = "GAME.ZIP    <8> A game\r\n";
// Looks like a list holding the entry, so a run that reached it would write it.
const std::string kSecret = "GAME.ZIP:x:0:0:root:/root:/bin/sh\r\n";

const std::vector<std::string> kDrivesCAndD = {"ZORVIK_DRIVE_C={root}/c",
                                               "ZORVIK_DRIVE_D={root}/d"};

// Outside every drive: an area with the file and a list that names it, and
// a file that looks like a list.
Tree outside(Tree tree) {
  tree.push_back(file("outside/area/GAME.ZIP", "game"));
  tree.push_back(file("outside/area/FILES.BBS", kGameList));
  tree.push_back(file("outside/secret", kSecret, 0600));
  return tree;
}

Case refused(std::string name, Tree tree, std::string spec, int message, std::string shown,
             std::string workingDirectory = "") {
  return {.name = std::move(name),
          .tree = outside(std::move(tree)),
          .command = {.arguments = {"{root}/opus.log"},
                      .environment = kDriveC,
                      .workingDirectory = std::move(workingDirectory)},
          .out = screen(rejection(message, shown.empty() ? spec : shown)),
          .status = 0};
}

Tree logOf(std::string_view spec, Tree tree) {
  tree.push_back(file("opus.log", downloadEntry(spec)));
  return tree;
}

std::vector<Case> escapingCases() {
  const Node game = file("c/FILES/GAME.ZIP", "game");
  const std::string spec = "C:\\FILES\\GAME.ZIP";
  const std::string list = "C:\\FILES\\FILES.BBS";
  return {
      refused("ListLinkedOutside",
              logOf(spec, {game, symlink("c/FILES/FILES.BBS", "../../outside/secret")}), spec, 4,
              list),
      refused("ListLinkedOutsideByHostPath",
              logOf(spec, {game, symlink("c/FILES/FILES.BBS", "{root}/outside/secret")}), spec, 4,
              list),
      refused("ListLinkedOutsideThroughALinkInside",
              logOf(spec, {game, symlink("c/FILES/FILES.BBS", "OTHER.BBS"),
                           symlink("c/FILES/OTHER.BBS", "../LISTS/GAMES.BBS"),
                           symlink("c/LISTS/GAMES.BBS", "{root}/outside/area/FILES.BBS")}),
              spec, 4, list),
      refused("ListLinkedOutsideInOtherCase",
              logOf("c:\\files\\game.zip",
                    {game, symlink("c/FILES/files.bbs", "../../outside/area/FILES.BBS")}),
              "c:\\files\\game.zip", 4, "c:\\files\\FILES.BBS"),
      refused("ListLinkedToTheProcessMemory",
              logOf(spec, {game, symlink("c/FILES/FILES.BBS", "/proc/self/mem")}), spec, 4, list),
      refused("AreaLinkedOutside",
              logOf(spec, {symlink("c/FILES", "{root}/outside/area"), directory("c/OTHER")}), spec,
              3, ""),
      refused("AreaLinkedOutsideRelative",
              logOf(spec, {symlink("c/FILES", "../outside/area"), directory("c/OTHER")}), spec, 3,
              ""),
      refused("AreaLinkedOutsideInOtherCase",
              logOf("C:\\Files\\Game.Zip", {symlink("c/FILES", "../outside/area")}),
              "C:\\Files\\Game.Zip", 3, ""),
      refused("AreaBelowALinkedOutsideDirectory",
              logOf("C:\\BBS\\AREA\\GAME.ZIP", {symlink("c/BBS", "../outside")}),
              "C:\\BBS\\AREA\\GAME.ZIP", 3, ""),
      refused("DownloadedFileLinkedOutside",
              logOf(spec, {symlink("c/FILES/GAME.ZIP", "{root}/outside/area/GAME.ZIP"),
                           file("c/FILES/FILES.BBS", kGameList)}),
              spec, 3, ""),
      // A name without a drive starts in the current directory, outside drive C.
      refused("CurrentDirectoryNameWhoseListLinksOutside",
              logOf("AREA\\GAME.ZIP", {file("work/AREA/GAME.ZIP", "game"),
                                        symlink("work/AREA/FILES.BBS", "../../outside/secret")}),
              "AREA\\GAME.ZIP", 4, "AREA\\FILES.BBS", "work"),
      refused("CurrentDirectoryNameWhoseAreaLinksOutside",
              logOf("AREA\\GAME.ZIP", {symlink("work/AREA", "{root}/outside/area")}),
              "AREA\\GAME.ZIP", 3, "", "work"),
      // ".." first, in the middle and last: a drive's root holds it; the
      // current directory is not left.
      refused("DotDotFirstLeavesTheCurrentDirectory",
              logOf("..\\outside\\area\\GAME.ZIP", {directory("work")}),
              "..\\outside\\area\\GAME.ZIP", 3, "", "work"),
      refused("DotDotInTheMiddleLeavesTheCurrentDirectory",
              logOf("AREA\\..\\..\\outside\\area\\GAME.ZIP", {directory("work/AREA")}),
              "AREA\\..\\..\\outside\\area\\GAME.ZIP", 3, "", "work"),
      refused("DotDotLastLeavesTheCurrentDirectory",
              logOf("..\\outside\\area\\GAME.ZIP\\..", {directory("work")}),
              "..\\outside\\area\\GAME.ZIP\\..", 3, "", "work"),
      refused("DotDotOutAndBackIn",
              logOf("..\\work\\GAME.ZIP",
                    {file("work/GAME.ZIP", "game"), file("work/FILES.BBS", kGameList)}),
              "..\\work\\GAME.ZIP", 3, "", "work"),
      refused("DotDotFirstStaysAtTheDriveRoot",
              logOf("C:\\..\\outside\\area\\GAME.ZIP", {directory("c")}),
              "C:\\..\\outside\\area\\GAME.ZIP", 3, ""),
      refused("DotDotWithoutSeparatorStaysAtTheDriveRoot",
              logOf("C:..\\..\\outside\\area\\GAME.ZIP", {directory("c")}),
              "C:..\\..\\outside\\area\\GAME.ZIP", 3, ""),
      refused("DotDotInTheMiddleStaysAtTheDriveRoot",
              logOf("C:\\FILES\\..\\..\\outside\\area\\GAME.ZIP", {directory("c/FILES")}),
              "C:\\FILES\\..\\..\\outside\\area\\GAME.ZIP", 3, ""),
      refused("DotDotLastStaysAtTheDriveRoot",
              logOf("C:\\..\\outside\\area\\GAME.ZIP\\..", {directory("c")}),
              "C:\\..\\outside\\area\\GAME.ZIP\\..", 3, ""),
      // A link's own ".." is the host's: it may not climb out either.
      refused("LinkClimbsOutOfTheDrive",
              logOf(spec, {game, symlink("c/FILES/FILES.BBS", "../../c/../outside/secret")}), spec,
              4, list),
  };
}

class Escapes : public CaseTest {};
TEST_P(Escapes, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, Escapes, ::testing::ValuesIn(escapingCases()), caseName);

Case counted(std::string name, Tree tree, std::string spec, std::string list, Tree changes,
             std::vector<std::string> environment = kDrivesCAndD,
             std::string workingDirectory = "") {
  return {.name = std::move(name),
          .tree = outside(logOf(spec, std::move(tree))),
          .command = {.arguments = {"{root}/opus.log"},
                      .environment = std::move(environment),
                      .workingDirectory = std::move(workingDirectory)},
          .out = screen(found("GAME.ZIP", list)),
          .status = 0,
          .changes = std::move(changes)};
}

std::vector<Case> insideCases() {
  const std::string spec = "C:\\FILES\\GAME.ZIP";
  const std::string list = "C:\\FILES\\FILES.BBS";
  return {
      counted("AreaLinkedToAnotherMappedDrive",
              {symlink("c/FILES", "../d/GAMES"), file("d/GAMES/GAME.ZIP", "game"),
               file("d/GAMES/FILES.BBS", kGameList)},
              spec, list, {file("d/GAMES/FILES.BBS", kGameListRaised)}),
      counted("AreaLinkedToAnotherMappedDriveByHostPath",
              {symlink("c/FILES", "{root}/d/GAMES"), file("d/GAMES/GAME.ZIP", "game"),
               file("d/GAMES/FILES.BBS", kGameList)},
              spec, list, {file("d/GAMES/FILES.BBS", kGameListRaised)}),
      counted("ListLinkedToAListOnAnotherMappedDrive",
              {file("c/FILES/GAME.ZIP", "game"),
               symlink("c/FILES/FILES.BBS", "{root}/d/LISTS/games.bbs"),
               // Under wine a replaced file gets the mode of a new one.
               file("d/LISTS/games.bbs", kGameList, kOnWindows ? 0644 : 0640)},
              spec, list, {file("d/LISTS/games.bbs", kGameListRaised)}),
      counted("AreaLinkedWithinTheDrive",
              {symlink("c/FILES", "AREAS/GAMES"), file("c/AREAS/GAMES/GAME.ZIP", "game"),
               file("c/AREAS/GAMES/FILES.BBS", kGameList)},
              spec, list, {file("c/AREAS/GAMES/FILES.BBS", kGameListRaised)}),
      // The drive's directory is itself reached through a link; a link on the
      // board names the real directory.
      counted("DriveMappedThroughALink",
              {symlink("board", "c"), file("c/FILES/GAME.ZIP", "game"),
               symlink("c/FILES/FILES.BBS", "{root}/c/LISTS/games.bbs"),
               file("c/LISTS/games.bbs", kGameList)},
              spec, list, {file("c/LISTS/games.bbs", kGameListRaised)},
              {"ZORVIK_DRIVE_C={root}/board"}),
      counted("CurrentDirectoryListLinkedIntoAMappedDrive",
              {file("work/AREA/GAME.ZIP", "game"),
               symlink("work/AREA/FILES.BBS", "../../c/LISTS/work.bbs"),
               file("c/LISTS/work.bbs", kGameList)},
              "AREA\\GAME.ZIP", "AREA\\FILES.BBS", {file("c/LISTS/work.bbs", kGameListRaised)}, kDriveC,
              "work"),
  };
}

class LinksInside : public CaseTest {};
TEST_P(LinksInside, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, LinksInside, ::testing::ValuesIn(insideCases()), caseName);

// The operator names the log: it may lie anywhere, behind links too.
TEST(OperatorsLog, MayLieOutsideTheDrivesBehindALink) {
  runCase({.name = "LogLinkedOutside",
           .tree = {file("outside/logs/opus.log", downloadEntry("C:\\FILES\\GAME.ZIP")),
                    symlink("c/OPUS/OPUS.LOG", "{root}/outside/logs/opus.log"),
                    file("c/FILES/GAME.ZIP", "game"), file("c/FILES/FILES.BBS", kGameList)},
           .command = {.arguments = {"C:\\OPUS\\OPUS.LOG"}, .environment = kDriveC},
           .out = screen(found("GAME.ZIP", "C:\\FILES\\FILES.BBS")),
           .status = 0,
           .changes = {file("c/FILES/FILES.BBS", kGameListRaised)}});
}

std::string dosForm(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A host path in a log line is outside every drive, even one that names a
// file inside drive C, in either separator and any case.
TEST(HostPathInALogLine, DoesNotExist) {
  Sandbox sandbox;
  const std::string outsideGame = sandbox.root() + "/outside/area/GAME.ZIP";
  const std::string insideGame = sandbox.root() + "/c/FILES/GAME.ZIP";
  const std::vector<std::string> specs = {outsideGame, dosForm(outsideGame),
                                          dosForm(sandbox.root()) + "\\OUTSIDE\\AREA\\game.zip",
                                          insideGame};
  for (const std::string& spec : specs) {
    if (spec.size() > 64) GTEST_SKIP() << "the temporary directory's name is too long: " << spec;
  }
  // The first entry counts, so that a dry run holds the list in memory.
  std::string log = downloadEntry("C:\\FILES\\GAME.ZIP");
  Lines expected = found("GAME.ZIP", "C:\\FILES\\FILES.BBS");
  for (const std::string& spec : specs) {
    log += downloadEntry(spec);
    expected = expected + rejection(3, spec);
  }
  sandbox.build(outside({file("opus.log", log), file("c/FILES/GAME.ZIP", "game"),
                         file("c/FILES/FILES.BBS", kGameList)}));
  auto after = sandbox.snapshot();
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    std::vector<std::string> arguments = {"opus.log"};
    if (dryRun) arguments.insert(arguments.begin(), "--dry-run");
    Outcome outcome = sandbox.run({.arguments = arguments, .environment = kDriveC});
    EXPECT_EQ(outcome.status, 0);
    expectSameBytes("stdout", outcome.out, screen(expected));
    expectSameBytes("stderr", outcome.err, "");
    if (!dryRun) after["c/FILES/FILES.BBS"].bytes = kGameListRaised;
    expectTree(sandbox.snapshot(), after);
  }
}

// The attack as it was found: root runs zorvik, a local user who may write
// one upload area links its list to a file of root's.
TEST(LocalUserAttack, ListLinkedToRootsFileIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the run is root's, the link another user's";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
  Sandbox sandbox;
  sandbox.build(outside({file("opus.log", downloadEntry("C:\\FILES\\UPLOADS\\ROOT")),
                         directory("c/FILES/UPLOADS", 0777)}));
  ASSERT_EQ(::chmod(sandbox.root().c_str(), 0755), 0);  // the user must reach the area
  const std::string uploads = sandbox.root() + "/c/FILES/UPLOADS";
  ASSERT_EQ(::chown(uploads.c_str(), 1001, 1001), 0);
  const std::string command = "cd " + uploads + " && echo x > ROOT && ln -s " + sandbox.root() +
                              "/outside/secret FILES.BBS";
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/usr/bin/setpriv", "setpriv", "--reuid=1001", "--regid=1001", "--clear-groups",
            "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user's commands failed";
  const auto before = sandbox.snapshot();
  Outcome outcome = sandbox.run({.arguments = {"opus.log"}, .environment = kDriveC});
  EXPECT_EQ(outcome.status, 0);
  expectSameBytes("stdout", outcome.out, screen(rejection(4, "C:\\FILES\\UPLOADS\\FILES.BBS")));
  expectTree(sandbox.snapshot(), before);
}

}  // namespace
}  // namespace zorvik::e2e
