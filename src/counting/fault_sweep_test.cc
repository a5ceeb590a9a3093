// The fault sweep: a run over a small board in which the k-th host operation
// fails, for every k and every kind of failure that operation can meet. After
// each run the exit status, the report, the console, every list, the files
// present and the open handles are checked against the fault-free run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "counting/run_driver.h"
#include "counting/run_context.h"
#include "host/virtual/memory_host.h"

namespace zorvik::counting {
namespace {

using host::MemoryHost;
using Operation = MemoryHost::Operation;

const char* operationName(Operation operation) {
  switch (operation) {
    case Operation::kOpen: return "open";
    case Operation::kLock: return "lock";
    case Operation::kMetadata: return "metadata";
    case Operation::kCheck: return "check";
    case Operation::kCreate: return "create";
    case Operation::kRead: return "read";
    case Operation::kWrite: return "write";
    case Operation::kSync: return "sync";
    case Operation::kRename: return "rename";
    case Operation::kClose: return "close";
    case Operation::kConsole: return "console";
  }
  return "?";
}

// The board: names as the log gives them, and the files in them.
const std::string kLogName = "c:\\opus\\Opus.Log";
const std::string kGamesList = "c:\\Games\\FILES.BBS";
const std::string kUtilsList = "C:\\UTILS\\FILES.BBS";
const std::string kDocsList = "C:\\DOCS\\FILES.BBS";
const std::vector<std::string> kLists = {kGamesList, kUtilsList, kDocsList};

std::string noise(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += "  14 Jan 23:" + std::to_string(10 + i) + ":00 OPUS Caller 42, 2400 baud\r\n";
  }
  return lines;
}

std::string entry(std::string_view fileSpec) {
  return "+ 14 Jan 23:12:45 OPUS DL   " + std::string(fileSpec) + "\r\n";
}

std::string logText() {
  return noise(3) + entry("c:\\Games\\game.zip") + noise(8) + entry("C:\\UTILS\\ZIPPER.EXE") +
         noise(8) + entry("c:\\Games\\CHESS.ZIP") + entry("C:\\GAMES\\WEEK.MON") +
         entry("C:\\DOCS\\NONE.TXT") + noise(8) + entry("C:\\DOCS\\README.TXT") +
         entry("C:\\NOLIST\\A.ZIP") + noise(8) + entry("C:\\UTILS\\PKZIP.EXE") +
         entry("C:\\UTILS\\ZIPPER.EXE") + noise(4);
}

const std::string kGames =
    "-- Games for DOS --\r\ngame.zip  <41> Space game   \r\nCHESS.ZIP <9> Chess\r\n\r\nx\r\n";
const std::string kDocs = "MANUAL.TXT <2> The manual\r\n";

// A list over 1024 bytes, so that every rewrite flushes its buffer several
// times: utility lines, the two entries the log names, a long line.
std::vector<std::string> utilsLines(std::string_view zipper, std::string_view pkzip) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 70; ++i) {
    if (i == 35) {
      lines.emplace_back(zipper);
    } else if (i == 50) {
      lines.emplace_back(pkzip);
    } else if (i == 60) {
      lines.push_back("UTIL60.ZIP <3> " + std::string(90, 'L') + " end");
    } else {
      lines.push_back("UTIL" + std::to_string(i) + ".ZIP <" + std::to_string(i) +
                      "> Utility number " + std::to_string(i) + " of the collection");
    }
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(end);
  return text;
}

void addBoard(MemoryHost& host, bool inPlace) {
  host.addFile(kLogName, logText());
  host.addFile("C:\\GAMES\\GAME.ZIP", "zip");
  host.addFile("C:\\GAMES\\CHESS.ZIP", "zip");
  host.addFile("C:\\GAMES\\WEEK.MON", "zip");
  host.addFile(kGamesList, kGames);
  host.addFile("C:\\UTILS\\ZIPPER.EXE", "exe");
  host.addFile("C:\\UTILS\\PKZIP.EXE", "exe");
  // LF-only lines with blanks at their ends: the rewrite normalises them.
  host.addFile(kUtilsList,
               joined(utilsLines("ZIPPER.EXE Packs files  ", "PKZIP.EXE  <999> Zips"), " \n"));
  host.addFile("C:\\DOCS\\README.TXT", "txt");
  host.addFile(kDocsList, kDocs);
  host.addFile("C:\\NOLIST\\A.ZIP", "zip");
  if (inPlace) {
    for (const char* directory : {"C:\\GAMES", "C:\\UTILS", "C:\\DOCS"}) {
      host.refuseNewFiles(directory);
    }
  }
}

// The designation a failure report shows for a name the host was given.
std::string designationOf(std::string_view name) {
  const std::string canonical = MemoryHost::canonical(name);
  for (const std::string& given : {kLogName, kGamesList, kUtilsList, kDocsList}) {
    if (MemoryHost::canonical(given) == canonical) return given;
  }
  ADD_FAILURE() << "no designation for " << name;
  return std::string(name);
}

struct Outcome {
  int status = 0;
  std::string console;
  std::string errors;
  std::map<std::string, std::optional<std::string>> lists;
  std::vector<std::string> fileNames;
  int openHandles = 0;
};

using Fault =
    std::function<int(const MemoryHost& host, Operation operation, std::string_view name)>;

Outcome runBoard(bool inPlace, const Fault& fault) {
  MemoryHost host;
  addBoard(host, inPlace);
  host.setFault(
      [&](Operation operation, std::string_view name) { return fault(host, operation, name); });
  Outcome outcome;
  outcome.status = runZorvik(std::vector<std::string>{"zorvik", kLogName}, host,
                             Settings{"Sweep board", "sysop"});
  outcome.console = host.console();
  outcome.errors = host.errors();
  for (const std::string& list : kLists) outcome.lists[list] = host.contents(list);
  outcome.fileNames = host.fileNames();
  outcome.openHandles = host.openHandles();
  return outcome;
}

// One host operation of the fault-free run, with what stood before it.
struct Step {
  Operation operation;
  std::string name;
  std::size_t consoleSize;  // console bytes written before it
  std::map<std::string, std::optional<std::string>> lists;
};

struct Recording {
  Outcome outcome;
  std::vector<Step> steps;
  std::vector<std::string> originalNames;
};

Recording record(bool inPlace) {
  Recording recording;
  recording.outcome =
      runBoard(inPlace, [&](const MemoryHost& host, Operation operation, std::string_view name) {
        Step step{operation, std::string(name), host.console().size(), {}};
        for (const std::string& list : kLists) step.lists[list] = host.contents(list);
        recording.steps.push_back(std::move(step));
        return 0;
      });
  MemoryHost original;
  addBoard(original, inPlace);
  recording.originalNames = original.fileNames();
  return recording;
}

struct FaultKind {
  const char* name;
  int number;
  std::vector<Operation> fits;
};

const std::vector<FaultKind> kKinds = {
    {"refused",
     6421,
     {Operation::kConsole, Operation::kWrite, Operation::kMetadata, Operation::kSync,
      Operation::kCheck, Operation::kRename, Operation::kClose}},
    {"disk full, short write",
     6422,
     {Operation::kConsole, Operation::kWrite, Operation::kMetadata, Operation::kSync,
      Operation::kRename, Operation::kClose, Operation::kCreate}},
    {"read error", 6500, {Operation::kRead}},
    {"open refused", 6414, {Operation::kOpen, Operation::kLock, Operation::kCreate}},
    {"name too long", 6412, {Operation::kCreate}},
    {"no handle", 6417, {Operation::kOpen, Operation::kCreate}},
    {"no memory", 6700, {Operation::kOpen, Operation::kCreate}},
    {"gone", 6416, {Operation::kOpen}},
};

bool fits(const FaultKind& kind, Operation operation) {
  return std::find(kind.fits.begin(), kind.fits.end(), operation) != kind.fits.end();
}

// What a run must give when step `index` of the recording fails with `number`.
struct Expected {
  int status = 0;
  std::string errors;
  std::string console;
  bool completes = false;  // the failure is absorbed: the run does all its work
};

std::string report(int number, std::string_view word, std::string_view designation) {
  return "\r\nrun-time error F" + std::to_string(number) + ": " + std::string(word) + "(" +
         std::string(designation) + ")\r\n\r\n";
}

Expected expectationFor(const Recording& recording, std::size_t index, int number, bool inPlace) {
  const Step& step = recording.steps[index];
  const std::string& fullConsole = recording.outcome.console;
  const Step* next = index + 1 < recording.steps.size() ? &recording.steps[index + 1] : nullptr;
  const bool onLog = MemoryHost::canonical(step.name) == MemoryHost::canonical(kLogName);

  Expected completes{0, "", fullConsole, true};
  // The run stops at this step: the console keeps what it had, and the
  // closing step ends its last line.
  const std::string stopped = fullConsole.substr(0, step.consoleSize) + "\r\n";
  auto reported = [&](int shown, std::string_view word) {
    return Expected{1, report(shown, word, designationOf(step.name)), stopped, false};
  };

  switch (step.operation) {
    case Operation::kConsole: {
      std::size_t end = fullConsole.size();
      for (std::size_t i = index + 1; i < recording.steps.size(); ++i) {
        if (recording.steps[i].operation == Operation::kConsole) {
          end = recording.steps[i].consoleSize;
          break;
        }
      }
      if (fullConsole.substr(step.consoleSize, end - step.consoleSize) == "\r\n") {
        // A line end is written without a check: it is lost, the run goes on.
        completes.console = fullConsole.substr(0, step.consoleSize) + fullConsole.substr(end);
        return completes;
      }
      std::string console = fullConsole.substr(0, step.consoleSize);
      if (!console.empty()) console += "\r\n";
      return Expected{1, report(number, "WRITE", "CON"), console, false};
    }
    case Operation::kOpen: {
      if (number != 6414) return reported(number, "OPEN");
      // A refused open is tried again for reading only (the log is never
      // opened for writing: for writing only); a list opened so cannot be
      // written, which shows when it is rewritten.
      const Step* rewrite = nullptr;
      for (std::size_t i = index + 1; i < recording.steps.size() && rewrite == nullptr; ++i) {
        const Step& later = recording.steps[i];
        if (later.operation == Operation::kOpen) break;
        if (later.operation == Operation::kWrite &&
            MemoryHost::canonical(later.name) == MemoryHost::canonical(step.name)) {
          rewrite = &later;
        }
      }
      if (onLog || rewrite == nullptr) return completes;
      return Expected{1, report(6421, "WRITE", designationOf(step.name)),
                      fullConsole.substr(0, rewrite->consoleSize) + "\r\n", false};
    }
    case Operation::kLock:
      return reported(number, "OPEN");
    case Operation::kRead:
      if (onLog) return reported(6500, "READ");
      return Expected{1, "",
                      fullConsole.substr(0, step.consoleSize) +
                          "\r\nUnknown error, ship log file to sysop!  \r\n",
                      false};
    case Operation::kCreate:
      // A directory that refuses the new file gets the list rewritten in
      // place; any other failure is reported, the list left as it is.
      return number == 6414 ? completes : reported(number, "WRITE");
    case Operation::kWrite: {
      // The last bytes are written by the close.
      const bool last = inPlace || (next && (next->operation == Operation::kMetadata ||
                                             next->operation == Operation::kSync));
      return reported(number, last ? "CLOSE" : "WRITE");
    }
    case Operation::kMetadata:
    case Operation::kCheck:
    case Operation::kSync:
    case Operation::kRename:
    case Operation::kClose:
      return reported(number, "CLOSE");
  }
  return {};
}

void expectOutcome(const Outcome& outcome, const Expected& expected, const Recording& recording,
                   const std::map<std::string, std::optional<std::string>>& listsAtFailure) {
  EXPECT_EQ(outcome.status, expected.status);
  EXPECT_EQ(outcome.errors, expected.errors);
  EXPECT_EQ(outcome.console, expected.console);
  for (const std::string& list : kLists) {
    SCOPED_TRACE(list);
    const std::optional<std::string>& contents = outcome.lists.at(list);
    // Old or new, whole: one of the contents the list passes through.
    bool known = false;
    for (const Step& step : recording.steps) known = known || step.lists.at(list) == contents;
    EXPECT_TRUE(known || recording.outcome.lists.at(list) == contents);
    // And exactly the one it had when the run stopped.
    EXPECT_EQ(contents,
              expected.completes ? recording.outcome.lists.at(list) : listsAtFailure.at(list));
  }
  EXPECT_EQ(outcome.fileNames, recording.originalNames);
  EXPECT_EQ(outcome.openHandles, 0);
}

class FaultSweepTest : public ::testing::TestWithParam<bool> {};

TEST_P(FaultSweepTest, EveryFailingOperationLeavesEveryListOldOrNew) {
  const bool inPlace = GetParam();
  const Recording recording = record(inPlace);
  const Outcome& clean = recording.outcome;

  // The fault-free run does all the work.
  ASSERT_EQ(clean.status, 0);
  ASSERT_EQ(clean.errors, "");
  EXPECT_EQ(clean.lists.at(kGamesList),
            "-- Games for DOS --\r\ngame.zip  <42> Space game\r\nCHESS.ZIP <10> Chess\r\n"
            "  \r\nx \r\n");
  EXPECT_EQ(clean.lists.at(kUtilsList),
            joined(utilsLines("ZIPPER.EXE <2> Packs files", "PKZIP.EXE  <999> Zips")));
  EXPECT_EQ(clean.lists.at(kDocsList), kDocs);
  EXPECT_EQ(clean.fileNames, recording.originalNames);
  // The last bytes of every rewrite are written by its close: no content is a
  // multiple of the buffer.
  for (const Step& step : recording.steps) {
    for (const auto& [list, contents] : step.lists) ASSERT_NE(contents->size() % 1024, 0u) << list;
  }
  // Every kind of operation is swept: a rewrite in place creates and renames nothing.
  std::set<Operation> seen;
  int writes = 0;
  for (const Step& step : recording.steps) {
    seen.insert(step.operation);
    writes += step.operation == Operation::kWrite;
  }
  std::set<Operation> expected = {Operation::kOpen,  Operation::kLock,  Operation::kRead,
                                  Operation::kWrite, Operation::kCheck, Operation::kSync,
                                  Operation::kClose, Operation::kConsole};
  if (!inPlace) expected.insert({Operation::kCreate, Operation::kMetadata, Operation::kRename});
  EXPECT_EQ(seen, expected);
  // Each rewrite writes its whole 1024-byte blocks at once and the rest at
  // close, so every list rewrite takes part in the sweep with its writes.
  EXPECT_GE(writes, inPlace ? 5 : 8);

  int runs = 0;
  for (std::size_t k = 1;; ++k) {
    const Step* step = k <= recording.steps.size() ? &recording.steps[k - 1] : nullptr;
    for (const FaultKind& kind : kKinds) {
      if (step != nullptr && !fits(kind, step->operation)) continue;
      SCOPED_TRACE(testing::Message()
                   << "operation " << k << " (" << (step ? operationName(step->operation) : "none")
                   << " " << (step ? step->name : "") << ") fails: " << kind.name);
      std::size_t calls = 0;
      std::optional<Operation> failed;
      Outcome outcome =
          runBoard(inPlace, [&](const MemoryHost&, Operation operation, std::string_view name) {
            if (++calls != k) return 0;
            failed = operation;
            EXPECT_EQ(name, step ? step->name : "");
            return kind.number;
          });
      ++runs;
      if (step == nullptr) {
        // The run completed without reaching k: it is the fault-free run.
        EXPECT_FALSE(failed.has_value());
        EXPECT_EQ(outcome.status, clean.status);
        EXPECT_EQ(outcome.console, clean.console);
        EXPECT_EQ(outcome.lists, clean.lists);
        break;
      }
      ASSERT_EQ(failed, step->operation);
      expectOutcome(outcome, expectationFor(recording, k - 1, kind.number, inPlace), recording,
                    step->lists);
    }
    if (step == nullptr) break;
  }
  EXPECT_GT(runs, static_cast<int>(recording.steps.size()));
}

INSTANTIATE_TEST_SUITE_P(Rewrites, FaultSweepTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InPlace" : "ThroughATemporaryFile";
                         });

}  // namespace
}  // namespace zorvik::counting
