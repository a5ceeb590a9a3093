// --quiet drops the console's transcript of the entries, not what the sysop
// must see to know why a run stopped: the usage text, message 1 (no log)
// and message 8 (a list line that cannot be read) go to standard error
// under it, as the console would have shown them. Each case runs with and
// without --quiet.
#include "harness.h"

namespace zorvik::e2e {
namespace {

const std::string kUsage =
    "ZORVIK command line was NOT given.  To run, you\r\n"
    "must give a valid FILESPEC on the command line!\r\n"
    "\r\n"
    "Example:  ZORVIK d:\\temp\\opus.log\r\n"
    "\r\n";

struct QuietCase {
  std::string name{};
  Tree tree{};
  std::vector<std::string> arguments{};  // --quiet is added in front, or not
  std::vector<std::string> environment{};
  Lines transcript{};     // standard output without --quiet, after the banner
  std::string notices{};  // what --quiet moves to standard error
  std::string err{};      // standard error either way, after the notices
  int status = 0;
  Tree changes{};
  std::string notOnWindows{};
};

std::vector<Case> quietCases() {
  const std::string summaryOfNone =
      summary("opus.log", "0 download entries: 0 counted in 0 lists, 0 passed over, 0 capped");
  const std::vector<QuietCase> table = {
      {.name = "NoLog",
       .arguments = {"-n"},
       .transcript = {"ZORVIK command line was NOT given.  To run, you",
                      "must give a valid FILESPEC on the command line!", "",
                      "Example:  ZORVIK d:\\temp\\opus.log", ""},
       .notices = kUsage,
       .status = 2},
      {.name = "LogMissing",
       .arguments = {"--summary", "opus.log"},
       .environment = kDriveC,
       .transcript = {message(1)},
       .notices = message(1) + "\r\n",
       .err = summaryOfNone,
       .status = 1},
      {.name = "ListLineUnreadable",
       // An entry counted and shown first; then a list that cannot be read
       // (the process's own directory in /proc mapped as a drive, so that
       // the list may lead there). Message 8 comes out after the commit of
       // the entry before it, before the summary.
       .tree = {file("opus.log", downloadEntry("C:\\TOOLS\\TOOL.ZIP") +
                                     downloadEntry("C:\\FILES\\GAME.ZIP") +
                                     downloadEntry("C:\\TOOLS\\TOOL.ZIP")),
                file("c/FILES/GAME.ZIP", "game"), symlink("c/FILES/FILES.BBS", "/proc/self/mem"),
                file("c/TOOLS/TOOL.ZIP", "tool"),
                file("c/TOOLS/FILES.BBS", "TOOL.ZIP    <1> t\r\n")},
       .arguments = {"opus.log", "--summary"},
       .environment = {"ZORVIK_DRIVE_C={root}/c", "ZORVIK_DRIVE_P=/proc/self"},
       .transcript = found("TOOL.ZIP", "C:\\TOOLS\\FILES.BBS") + Lines{message(8)},
       .notices = message(8) + "\r\n",
       .err =
           summary("opus.log", "2 download entries: 1 counted in 1 list, 0 passed over, 0 capped"),
       .status = 1,
       .changes = {file("c/TOOLS/FILES.BBS", "TOOL.ZIP    <2> t\r\n")},
       .notOnWindows = "no /proc"},
      {.name = "NormalRun",
       .tree = {file("opus.log",
                     downloadEntry("C:\\FILES\\GAME.ZIP") + downloadEntry("C:\\FILES\\GONE.ZIP")),
                file("c/FILES/GAME.ZIP", "game"),
                file("c/FILES/FILES.BBS", "GAME.ZIP    <7> A game\r\n")},
       .arguments = {"opus.log"},
       .environment = kDriveC,
       .transcript =
           found("GAME.ZIP", "C:\\FILES\\FILES.BBS") + rejection(3, "C:\\FILES\\GONE.ZIP"),
       .status = 0,
       .changes = {file("c/FILES/FILES.BBS", "GAME.ZIP    <8> A game\r\n")}},
  };
  std::vector<Case> cases;
  for (const QuietCase& row : table) {
    for (bool quiet : {false, true}) {
      Case testCase{.name = row.name + (quiet ? "Quiet" : "Loud"),
                    .tree = row.tree,
                    .command = {.arguments = row.arguments, .environment = row.environment},
                    .out = quiet ? "" : screen(row.transcript),
                    .err = (quiet ? row.notices : "") + row.err,
                    .status = row.status,
                    .changes = row.changes,
                    .notOnWindows = row.notOnWindows};
      if (quiet) testCase.command.arguments.insert(testCase.command.arguments.begin(), "-q");
      cases.push_back(std::move(testCase));
    }
  }
  return cases;
}

class Quiet : public CaseTest {};
TEST_P(Quiet, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, Quiet, ::testing::ValuesIn(quietCases()), caseName);

}  // namespace
}  // namespace zorvik::e2e
