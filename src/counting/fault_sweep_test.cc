// The fault sweep: a run over a small board in which the k-th host operation
// fails, for every k and every kind of failure that operation can meet. After
// each run the exit status, the report, the console, every list, the files
// present and the open handles are checked against a fault-free run on the
// log's lines whose entries the failure lets count.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "counting/download_entry.h"
#include "counting/run_context.h"
#include "counting/run_driver.h"
#include "host/virtual/memory_host.h"

namespace zorvik::counting {
namespace {

using host::MemoryHost;
using Operation = MemoryHost::Operation;

const char* operationName(Operation operation) {
  switch (operation) {
    case Operation::kOpen:
      return "open";
    case Operation::kLock:
      return "lock";
    case Operation::kMetadata:
      return "metadata";
    case Operation::kCheck:
      return "check";
    case Operation::kCreate:
      return "create";
    case Operation::kRead:
      return "read";
    case Operation::kWrite:
      return "write";
    case Operation::kSync:
      return "sync";
    case Operation::kRename:
      return "rename";
    case Operation::kClose:
      return "close";
    case Operation::kConsole:
      return "console";
  }
  return "?";
}

// The board: names as the log gives them, and the files in them.
const std::string kLogName = "c:\\opus\\Opus.Log";
const std::string kGamesList = "c:\\Games\\FILES.BBS";
const std::string kUtilsList = "C:\\UTILS\\FILES.BBS";
const std::string kDocsList = "C:\\DOCS\\FILES.BBS";
const std::vector<std::string> kLists = {kGamesList, kUtilsList, kDocsList};
constexpr int kNoList = -1;
constexpr int kGamesAt = 0;
constexpr int kUtilsAt = 1;
constexpr int kDocsAt = 2;
// Whether an entry finds its lines in the list: a list that none does is
// let go unwritten at the commit.
const std::vector<bool> kWritten = {true, true, false};

// A line of the log, and the list it reaches: kNoList for a line that is
// no entry, or an entry passed over before its list is opened.
struct LogEntry {
  std::string line;
  std::string path;  // the downloaded file's; empty for a line that is no entry
  int list = kNoList;
};

std::vector<LogEntry> logEntries() {
  std::vector<LogEntry> entries;
  auto noise = [&entries](int count) {
    for (int i = 0; i < count; ++i) {
      entries.push_back(
          {"  14 Jan 23:" + std::to_string(10 + i) + ":00 OPUS Caller 42, 2400 baud\r\n", "",
           kNoList});
    }
  };
  auto entry = [&entries](std::string path, int list) {
    entries.push_back({"+ 14 Jan 23:12:45 OPUS DL   " + path + "\r\n", path, list});
  };
  noise(3);
  entry("c:\\Games\\game.zip", kGamesAt);
  noise(8);
  entry("C:\\UTILS\\ZIPPER.EXE", kUtilsAt);
  noise(8);
  entry("c:\\Games\\CHESS.ZIP", kGamesAt);
  entry("C:\\GAMES\\WEEK.MON", kNoList);  // a weekday's file
  entry("C:\\DOCS\\NONE.TXT", kNoList);   // not on the board
  noise(8);
  entry("C:\\DOCS\\README.TXT", kDocsAt);  // not in its list
  entry("C:\\NOLIST\\A.ZIP", kNoList);     // no list beside it
  noise(8);
  entry("C:\\UTILS\\PKZIP.EXE", kUtilsAt);
  entry("C:\\UTILS\\ZIPPER.EXE", kUtilsAt);
  noise(4);
  return entries;
}

const std::vector<LogEntry> kLog = logEntries();

// The log of the lines kept (all when `kept` is empty).
std::string logText(const std::vector<bool>& kept = {}) {
  std::string text;
  for (std::size_t i = 0; i < kLog.size(); ++i) {
    if (kept.empty() || kept[i]) text += kLog[i].line;
  }
  return text;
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

void addBoard(MemoryHost& host, bool inPlace, const std::string& log) {
  host.addFile(kLogName, log);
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

// The list a name designates: its index in kLists, or kNoList.
int listOf(std::string_view name) {
  for (std::size_t i = 0; i < kLists.size(); ++i) {
    if (MemoryHost::canonical(kLists[i]) == MemoryHost::canonical(name)) return static_cast<int>(i);
  }
  return kNoList;
}

// The lists in the order the log's entries first reach them.
std::vector<int> firstTouchOrder() {
  std::vector<int> order;
  for (const LogEntry& entry : kLog) {
    if (entry.list != kNoList && std::find(order.begin(), order.end(), entry.list) == order.end()) {
      order.push_back(entry.list);
    }
  }
  return order;
}

// The line of the first entry that reaches the list: where it is opened.
std::size_t firstLineOf(int list) {
  for (std::size_t i = 0; i < kLog.size(); ++i) {
    if (kLog[i].list == list) return i;
  }
  ADD_FAILURE() << "no entry reaches " << kLists[static_cast<std::size_t>(list)];
  return kLog.size();
}

// The order in which the commit is done with the lists: those no entry
// matched are let go first, then the written ones are put in place, both in
// the order they were first touched.
std::vector<int> commitOrder() {
  std::vector<int> order;
  for (bool written : {false, true}) {
    for (int list : firstTouchOrder()) {
      if (kWritten[static_cast<std::size_t>(list)] == written) order.push_back(list);
    }
  }
  return order;
}

using Lists = std::map<std::string, std::optional<std::string>>;

struct Outcome {
  int status = 0;
  std::string console;
  std::string errors;
  Lists lists;
  std::vector<std::string> fileNames;
  int openHandles = 0;
};

using Fault =
    std::function<int(const MemoryHost& host, Operation operation, std::string_view name)>;

Outcome runBoard(bool inPlace, const Fault& fault, const std::string& log = logText()) {
  MemoryHost host;
  addBoard(host, inPlace, log);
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

// Fault-free runs of the board on some of the log's lines, each made once.
class References {
 public:
  explicit References(bool inPlace) : inPlace_(inPlace) {}

  const Outcome& kept(const std::vector<bool>& lines) {
    auto found = runs_.find(lines);
    if (found != runs_.end()) return found->second;
    Outcome outcome = runBoard(
        inPlace_, [](const MemoryHost&, Operation, std::string_view) { return 0; }, logText(lines));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors, "");
    return runs_.emplace(lines, std::move(outcome)).first->second;
  }
  // On the lines before `line`.
  const Outcome& before(std::size_t line) {
    std::vector<bool> lines(kLog.size(), false);
    std::fill(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(line), true);
    return kept(lines);
  }
  // Without the entries that reach a list not among `lists`.
  const Outcome& reaching(const std::set<int>& lists) {
    std::vector<bool> lines(kLog.size());
    for (std::size_t i = 0; i < kLog.size(); ++i) {
      lines[i] = kLog[i].list == kNoList || lists.contains(kLog[i].list);
    }
    return kept(lines);
  }

 private:
  bool inPlace_;
  std::map<std::vector<bool>, Outcome> runs_;
};

// One host operation of the fault-free run, with what stood before it.
struct Step {
  Operation operation;
  std::string name;
  std::size_t consoleSize;  // console bytes written before it
  Lists lists;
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
  addBoard(original, inPlace, logText());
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
  Lists lists;
};

std::string report(int number, std::string_view word, std::string_view designation) {
  return "\r\nrun-time error F" + std::to_string(number) + ": " + std::string(word) + "(" +
         std::string(designation) + ")\r\n\r\n";
}

// The report of a failure of the operation `word` on the log or a list, then
// the line that says where and why. The memory host gives each failure it is
// made to give the fixed words of its number; a lock not had is said so.
std::string explainedReport(int number, std::string_view word, std::string_view designation,
                            bool lock = false, bool readOnly = false) {
  std::string place(designation);
  const std::string path = MemoryHost::canonical(designation);
  if (path != designation) place += " (" + path + ")";
  std::string explanation;
  if (lock) {
    explanation = place + " is locked by another run; gave up after 60 s";
  } else {
    const std::string_view doing = word == "OPEN"    ? "cannot open "
                                   : word == "READ"  ? "cannot read "
                                   : word == "WRITE" ? "cannot write "
                                                     : "cannot finish writing ";
    const std::string_view kind = listOf(designation) == kNoList ? "the log " : "the list ";
    explanation = std::string(doing) + std::string(kind) + place + ": " +
                  (readOnly ? std::string("it could be opened for reading only")
                            : std::string(host::fixedReasonOf(number)));
  }
  return report(number, word, designation) + "zorvik: " + explanation + "\n";
}

const std::string kUnknownError = "Unknown error, ship log file to sysop!  ";

Expected expectationFor(const Recording& recording, References& references, std::size_t index,
                        int number, bool inPlace) {
  const Step& step = recording.steps[index];
  const Outcome& clean = recording.outcome;
  const std::string& fullConsole = clean.console;
  const int list = listOf(step.name);
  const Expected completes{0, "", fullConsole, clean.lists};

  // The run stops with the report, after it showed and wrote what the
  // reference run does.
  auto reported = [&](const Outcome& reference, int shown, std::string_view word) {
    return Expected{
        1,
        explainedReport(shown, word, designationOf(step.name), step.operation == Operation::kLock,
                        // A list whose open for writing was refused is
                        // opened for reading only; its write is refused.
                        step.operation == Operation::kOpen && number == 6414),
        reference.console, reference.lists};
  };
  // A failure at the open, lock or read of a list: the entries before the
  // one that opens it are committed.
  const Outcome* beforeOpening = list == kNoList ? nullptr : &references.before(firstLineOf(list));
  // A failure at the commit: the first `done` lists of the commit's order
  // are in place, the rest as they were, and only the entries of lists in
  // place (or of none) are shown.
  const std::vector<int> order = commitOrder();
  auto commitFails = [&](std::size_t done, int shown, std::string_view word) {
    const auto end = order.begin() + static_cast<std::ptrdiff_t>(done);
    return reported(references.reaching(std::set<int>(order.begin(), end)), shown, word);
  };
  const auto unwrittenCount =
      static_cast<std::size_t>(std::count(kWritten.begin(), kWritten.end(), false));
  const auto position =
      static_cast<std::size_t>(std::find(order.begin(), order.end(), list) - order.begin());

  if (step.operation == Operation::kConsole) {
    // The messages come after the commit: the lists are as the step found them.
    std::size_t end = fullConsole.size();
    for (std::size_t i = index + 1; i < recording.steps.size(); ++i) {
      if (recording.steps[i].operation == Operation::kConsole) {
        end = recording.steps[i].consoleSize;
        break;
      }
    }
    if (fullConsole.substr(step.consoleSize, end - step.consoleSize) == "\r\n") {
      // A line end is written without a check: it is lost, the run goes on.
      Expected lost = completes;
      lost.console = fullConsole.substr(0, step.consoleSize) + fullConsole.substr(end);
      return lost;
    }
    std::string console = fullConsole.substr(0, step.consoleSize);
    if (!console.empty()) console += "\r\n";
    return Expected{1,
                    report(number, "WRITE", "CON") + "zorvik: cannot write to standard output: " +
                        std::string(host::fixedReasonOf(number)) + "\n",
                    console, step.lists};
  }

  if (list == kNoList) {
    // The log: opened for reading only when reading and writing is refused;
    // read once, whole, then its end found, its drives checked as it is
    // counted: a failed read is met before the first entry, or at its end
    // once every entry is counted (committed first).
    switch (step.operation) {
      case Operation::kOpen:
        return number == 6414 ? completes : reported(references.before(0), number, "OPEN");
      case Operation::kRead: {
        const auto earlierReads = std::count_if(
            recording.steps.begin(), recording.steps.begin() + static_cast<std::ptrdiff_t>(index),
            [&step](const Step& earlier) {
              return earlier.operation == Operation::kRead && earlier.name == step.name;
            });
        return reported(earlierReads < 1 ? references.before(0) : clean, 6500, "READ");
      }
      case Operation::kClose:
        return reported(clean, number, "CLOSE");
      default:
        ADD_FAILURE() << "unexpected operation on the log";
        return {};
    }
  }

  const bool written = kWritten[static_cast<std::size_t>(list)];
  switch (step.operation) {
    case Operation::kOpen:
      if (number != 6414) return reported(*beforeOpening, number, "OPEN");
      // A refused open is tried again for reading only; a list opened so
      // cannot be written, which shows when the commit writes it. One it
      // need not write is let go as it is.
      return written ? commitFails(unwrittenCount, 6421, "WRITE") : completes;
    case Operation::kLock:
      // The first list's lock is waited for, and the wait runs out. A later
      // list found busy has the lists held before it committed first; it is
      // then waited for, and had: the run does all its work.
      return list == firstTouchOrder().front() ? reported(*beforeOpening, number, "OPEN")
                                               : completes;
    case Operation::kRead:
      // The entry shows that it cannot go on; the run stops after the commit.
      return Expected{1, "", beforeOpening->console + kUnknownError + "\r\n", beforeOpening->lists};
    case Operation::kCreate:
      // A directory that refuses the new file gets the list rewritten in
      // place; any other failure leaves every list as it was.
      return number == 6414 ? completes : commitFails(unwrittenCount, number, "WRITE");
    case Operation::kWrite: {
      // In place, the contents go over the old ones as the list is put in
      // place. Through a temporary, before any list is put in place; the
      // last bytes are the close's.
      if (inPlace) return commitFails(position, number, "CLOSE");
      std::size_t last = index;
      for (std::size_t i = index + 1; i < recording.steps.size(); ++i) {
        const Step& later = recording.steps[i];
        if (later.operation == Operation::kWrite && listOf(later.name) == list) last = i;
      }
      return commitFails(unwrittenCount, number, last == index ? "CLOSE" : "WRITE");
    }
    case Operation::kMetadata:
      // A temporary gets the list's metadata and is flushed as it is
      // written, before any list is put in place.
      return commitFails(unwrittenCount, number, "CLOSE");
    case Operation::kSync:
      return commitFails(inPlace ? position : unwrittenCount, number, "CLOSE");
    case Operation::kCheck:
    case Operation::kRename:
      return commitFails(position, number, "CLOSE");
    case Operation::kClose:
      // A written list is closed once it is in place.
      return commitFails(written ? position + 1 : position, number, "CLOSE");
    case Operation::kConsole:
      break;
  }
  ADD_FAILURE() << "unexpected operation on a list";
  return {};
}

// For each list, the contents it may have whole: as the fault-free run on
// the log's first n lines leaves it, for every n.
using WholeContents = std::map<std::string, std::set<std::optional<std::string>>>;

WholeContents wholeContents(References& references) {
  WholeContents whole;
  for (std::size_t n = 0; n <= kLog.size(); ++n) {
    for (const auto& [list, contents] : references.before(n).lists) whole[list].insert(contents);
  }
  return whole;
}

void expectOutcome(const Outcome& outcome, const Expected& expected, const Recording& recording,
                   const WholeContents& whole) {
  EXPECT_EQ(outcome.status, expected.status);
  EXPECT_EQ(outcome.errors, expected.errors);
  EXPECT_EQ(outcome.console, expected.console);
  for (const std::string& list : kLists) {
    SCOPED_TRACE(list);
    const std::optional<std::string>& contents = outcome.lists.at(list);
    // Old or new, whole: as some entries of the log, in log order, leave it.
    EXPECT_TRUE(whole.at(list).contains(contents));
    // And exactly the one the entries committed give.
    EXPECT_EQ(contents, expected.lists.at(list));
  }
  EXPECT_EQ(outcome.fileNames, recording.originalNames);
  EXPECT_EQ(outcome.openHandles, 0);
}

class FaultSweepTest : public ::testing::TestWithParam<bool> {};

TEST_P(FaultSweepTest, EveryFailingOperationLeavesEveryListOldOrNew) {
  const bool inPlace = GetParam();
  const Recording recording = record(inPlace);
  const Outcome& clean = recording.outcome;
  References references(inPlace);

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
  EXPECT_EQ(references.kept(std::vector<bool>(kLog.size(), true)).console, clean.console);
  // The board's table agrees with the lists beside the entries' files.
  for (const LogEntry& entry : kLog) {
    if (entry.list == kNoList) continue;
    const ListAndName found = listAndNameOf(PathText(entry.path));
    EXPECT_EQ(listOf(text::trimBlanks(found.listPath.view())), entry.list) << entry.path;
  }
  // The last bytes of every rewrite are written by its close: no content is a
  // multiple of the buffer.
  for (const Step& step : recording.steps) {
    for (const auto& [list, contents] : step.lists) ASSERT_NE(contents->size() % 1024, 0u) << list;
  }
  // Every kind of operation is swept: a rewrite in place creates and renames nothing.
  std::set<Operation> seen;
  for (const Step& step : recording.steps) seen.insert(step.operation);
  std::set<Operation> expected = {Operation::kOpen,  Operation::kLock,   Operation::kRead,
                                  Operation::kWrite, Operation::kCheck,  Operation::kSync,
                                  Operation::kClose, Operation::kConsole};
  if (!inPlace) expected.insert({Operation::kCreate, Operation::kMetadata, Operation::kRename});
  EXPECT_EQ(seen, expected);

  // The run is one commit, as the oracle takes it: each list opened once, at
  // its first entry, in the order of the table; the log read once, whole (a
  // read and the read that finds its end), its drives checked as it is
  // counted, so that nothing is left to read ahead before the commit.
  std::vector<int> opened;
  int logReads = 0;
  for (const Step& step : recording.steps) {
    if (step.operation == Operation::kOpen && listOf(step.name) != kNoList) {
      opened.push_back(listOf(step.name));
    }
    logReads += step.operation == Operation::kRead && listOf(step.name) == kNoList;
  }
  EXPECT_EQ(opened, firstTouchOrder());
  EXPECT_EQ(logReads, 2);
  // A single commit writes each list that changed once: through a temporary,
  // its whole 1024-byte blocks at once and the rest with the close's bytes
  // (a list under 1024 bytes in one write); in place, all of it as it is put
  // in place. A list no entry matched is not written. So each rewrite still
  // takes part in the sweep with its writes.
  const std::size_t none = recording.steps.size();
  std::vector<int> writes(kLists.size(), 0);
  std::vector<std::size_t> lastWrite(kLists.size(), 0);
  std::vector<std::size_t> placing(kLists.size(), none);  // its first check
  std::size_t firstWrite = none;
  std::vector<std::size_t> letGo;
  for (std::size_t i = 0; i < recording.steps.size(); ++i) {
    const Step& step = recording.steps[i];
    const int list = listOf(step.name);
    if (list == kNoList) continue;
    const auto at = static_cast<std::size_t>(list);
    switch (step.operation) {
      case Operation::kWrite:
        ++writes[at];
        lastWrite[at] = i;
        [[fallthrough]];
      case Operation::kCreate:
        firstWrite = std::min(firstWrite, i);
        break;
      case Operation::kMetadata:
        firstWrite = std::min(firstWrite, i);
        break;
      case Operation::kCheck:
        placing[at] = std::min(placing[at], i);
        firstWrite = std::min(firstWrite, i);
        break;
      case Operation::kClose:
        if (!kWritten[at]) letGo.push_back(i);
        break;
      default:
        break;
    }
  }
  for (std::size_t list = 0; list < kLists.size(); ++list) {
    SCOPED_TRACE(kLists[list]);
    const std::size_t size = clean.lists.at(kLists[list])->size();
    EXPECT_EQ(writes[list], !kWritten[list] ? 0 : inPlace || size < 1024 ? 1 : 2);
  }
  // The lists no entry matched are let go before anything is written; then,
  // through temporaries, every one is written before any is put in place;
  // they are put in place in the order they were first touched.
  EXPECT_EQ(letGo.size(),
            static_cast<std::size_t>(std::count(kWritten.begin(), kWritten.end(), false)));
  for (std::size_t i : letGo) EXPECT_LT(i, firstWrite);
  std::size_t placedBefore = 0;
  for (int list : commitOrder()) {
    const auto at = static_cast<std::size_t>(list);
    if (!kWritten[at]) continue;
    ASSERT_LT(placing[at], none);
    if (!inPlace) {
      for (std::size_t other = 0; other < kLists.size(); ++other) {
        if (kWritten[other]) {
          EXPECT_LT(lastWrite[other], placing[at]);
        }
      }
    }
    EXPECT_GT(placing[at], placedBefore);
    placedBefore = placing[at];
  }

  const WholeContents whole = wholeContents(references);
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
      expectOutcome(outcome, expectationFor(recording, references, k - 1, kind.number, inPlace),
                    recording, whole);
    }
    if (step == nullptr) break;
  }
  EXPECT_GT(runs, static_cast<int>(recording.steps.size()));
}

// A list's close that fails once the list is in place (renamed over the old
// one, or written over it) leaves it counted: its entries are shown and
// counted in the summary, and the close is reported.
TEST(CloseAfterPlacingTest, AListInPlaceWhoseCloseFailsHasItsEntriesShown) {
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "through a temporary file");
    std::vector<bool> kept(kLog.size(), false);
    kept[firstLineOf(kGamesAt)] = true;
    const std::string log = logText(kept);
    auto run = [&](bool failing) {
      MemoryHost host;
      addBoard(host, inPlace, log);
      host.setFault([&](Operation operation, std::string_view name) {
        // The list's only close comes after it is put in place.
        return failing && operation == Operation::kClose && listOf(name) == kGamesAt ? 6421 : 0;
      });
      Outcome outcome;
      outcome.status = runZorvik(std::vector<std::string>{"zorvik", "--summary", kLogName}, host,
                                 Settings{"Sweep board", "sysop"});
      outcome.console = host.console();
      outcome.errors = host.errors();
      outcome.lists[kGamesList] = host.contents(kGamesList);
      return outcome;
    };
    const Outcome clean = run(false);
    ASSERT_NE(clean.lists.at(kGamesList), kGames);
    const Outcome failed = run(true);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.lists.at(kGamesList), clean.lists.at(kGamesList));
    EXPECT_EQ(failed.console, clean.console);
    EXPECT_EQ(failed.errors, explainedReport(6421, "CLOSE", kGamesList) + clean.errors);
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, FaultSweepTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InPlace" : "ThroughATemporaryFile";
                         });

}  // namespace
}  // namespace zorvik::counting
