#include "counting/run_driver.h"

#include <chrono>
#include <new>
#include <optional>
#include <string_view>

#include "counting/board_check.h"
#include "counting/bulletin.h"
#include "counting/command_line.h"
#include "counting/count_state.h"
#include "counting/download_entry.h"
#include "counting/local_date.h"
#include "counting/options.h"
#include "counting/unified_diff.h"
#include "host/dos_name.h"
#include "host/failure_reason.h"
#include "host/virtual/overlay_host.h"
#include "text/failure.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kBanner = "ZORVIK - The Velmontra version 0.92";

void printUsage(text::Console& console) {
  console.printNotice({"ZORVIK command line was NOT given.  To run, you"});
  console.printNotice({"must give a valid FILESPEC on the command line!"});
  console.printNotice({});
  console.printNotice({"Example:  ZORVIK d:\\temp\\opus.log"});
  console.printNotice({});
}

// Where counting goes on from, with --state: one state file, or a
// directory that keeps one for each log (its path ends in a separator).
struct StateSetting {
  std::optional<std::string> path;
  bool directory = false;
};

bool endsInSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// The --state setting checked before anything is read or written; what is
// wrong with it, or nothing. A state file reached through a link is
// written where the link leads.
std::string checkStateSetting(host::Host& host, const std::string& given,
                              const std::vector<std::string>& logs, StateSetting& setting) {
  if (given.empty()) return "--state needs a file, or a directory ending in /";
  // A log counted on from where a run stopped must be a file that is there
  // again at the next run: no device, pipe or directory.
  for (const std::string& log : logs) {
    const std::string name(text::trimBlanks(log));
    if (host::deviceOf(name) != host::Device::kNone) {
      return "--state needs a log file; " + name + " cannot be read again from where a run stopped";
    }
    if (host.kindOf(name) == host::FileKind::kOther) {
      return "--state needs a log file; " + name + " is not a regular file";
    }
  }
  const host::OwnFileKind kind = host.ownFileKind(given);
  if (endsInSeparator(given)) {
    if (kind != host::OwnFileKind::kDirectory) {
      return "--state " + given + ": there is no such directory";
    }
    setting.path = given;
    setting.directory = true;
    return {};
  }
  if (kind == host::OwnFileKind::kDirectory) {
    return "--state " + given + " is a directory; give it as " + given +
           "/ to keep a state file for each log in it";
  }
  if (kind == host::OwnFileKind::kOther) {
    return "--state " + given + " is not a regular file";
  }
  if (logs.size() > 1) {
    return "--state " + given +
           " keeps the state of one log; for several logs give a directory (--state DIR/)";
  }
  setting.path = host.linkTarget(given);
  return {};
}

// With a state file: the lock taken, the record read, and the log read on
// from where the last run got.
void resume(RunContext& run, text::LineFile& log, const std::string& logPath) {
  CountState& state = *run.state;
  const std::string wait = host::waitText(run.host.lockWait());
  int loaded = state.load([&] {
    // Who holds it, where the holder wrote its number in the lock file.
    std::string holder;
    bool missing = false;
    if (run.host.readWhole(state.path() + ".lock", holder, missing) == kNoFailure) {
      holder = std::string(text::trimBlanks(holder.substr(0, holder.find('\n'))));
    }
    run.host.writeError("zorvik: process " + std::to_string(run.host.processNumber()) +
                        " waits for the state file " + state.path() + ", which " +
                        (holder.empty() ? std::string("another run") : "process " + holder) +
                        " holds; gives up after " + wait + "\n");
  });
  if (loaded == -1) {
    throw ConfigurationError("zorvik: " + state.path() + " is not a state file of zorvik\r\n");
  }
  if (loaded == kListBusy) {
    throw text::RunFailure(kOpenRefused, text::Operation::kOpen, state.path())
        .explain("the state file " + state.path() + " is locked by another run; gave up after " +
                 wait);
  }
  if (loaded != kNoFailure) throw state.failure(loaded);
  std::optional<host::FileIdentity> identity = run.files.identify(log);
  std::string head;
  if (!identity) {
    host::noteFailureReason(kReadFailed, "its size cannot be told");
    throw run.files.failureOf(log, kReadFailed, text::Operation::kRead);
  }
  if (run.files.readHeadAndSeek(log, kCheckLength, head, 0) != kNoFailure) {
    throw run.files.failureOf(log, kReadFailed, text::Operation::kRead);
  }
  LogIdentity logIdentity;
  logIdentity.device = identity->device;
  logIdentity.inode = identity->inode;
  logIdentity.name = logPath;
  std::uint64_t start = 0;
  int started = state.start(logIdentity, head, identity->size, start);
  if (started == kStateOfAnotherLog) {
    throw ConfigurationError("zorvik: " + state.path() + " is the state file of " +
                             state.recordedLog() + ", not of " + logPath +
                             "; give each log its own (--state DIR/ keeps one for each)\r\n");
  }
  if (started != kNoFailure) throw state.failure(started);
  if (run.files.readHeadAndSeek(log, 0, head, start) != kNoFailure) {
    throw run.files.failureOf(log, kReadFailed, text::Operation::kRead);
  }
  run.batch.resumeAt(start);
}

// Before anything is written: the drives that the log's download entries
// name from `start` on, each of which must be mapped (the run stops at the
// first that is not, as it would at its entry). The log is then read from
// `start` again. A line that cannot be read ends the look ahead: the
// counting meets the failure at that line, as it would without it. Run
// before a log's first commit, for the lines the counting has not read.
void checkDrivesAhead(RunContext& run, text::LineFile& log, std::uint64_t start) {
  LogLine logLine;
  for (;;) {
    // A read that fails is met again where the counting gets to it.
    if (run.files.readLine(log, logLine) != 0) break;
    // A last line still being written waits for the next run.
    if (run.state != nullptr && !run.files.lastLineEnded(log)) break;
    checkDrivesOf(run.host, logLine);
  }
  std::string head;
  if (run.files.readHeadAndSeek(log, 0, head, start) != kNoFailure) {
    throw run.files.failureOf(log, kReadFailed, text::Operation::kRead);
  }
}

// Whether the log is now shorter than what has been read of it: cut short
// (copytruncate) while it was read.
bool cutShort(RunContext& run, text::LineFile& log) {
  std::optional<host::FileIdentity> now = run.files.identify(log);
  return now && now->size < run.files.offset(log);
}

// Reads the log line by line and hands each line on, until its end or until
// a line's handling stops the run. With `stateSetting`, the state file (or
// the directory of one for each log) counting goes on from. `opened` gets
// the log once it is open.
int countDownloads(RunContext& run, std::string_view logName, const StateSetting& stateSetting,
                   std::optional<CountState>& state, text::LineFile*& opened) {
  if (!run.files.fileExists(logName)) {
    run.console.printNotice({run.messages[MessageTable::kLogNotFound]});
    return kStopped;
  }
  text::LineFile& log = run.files.openLog(logName);
  opened = &log;
  // The operator named the log, so its name is looked up before the names
  // that come from the log's lines (a list of the state file's included),
  // each of which must lead into the drives.
  const bool device = host::deviceOf(logName) != host::Device::kNone;
  std::string logPath = device ? std::string() : run.host.hostPath(log.name());
  if (!logPath.empty()) logPath = run.host.absolutePath(logPath);
  run.host.confineToDrives();
  if (stateSetting.path) {
    const std::string path = stateSetting.directory ? *stateSetting.path + stateFileNameFor(logPath)
                                                    : *stateSetting.path;
    run.state = &state.emplace(run.host, path);
    resume(run, log, logPath);
  }
  // A log that can be read again has the drives of its entries checked
  // before anything is written: by the counting itself up to its first
  // commit, and for the lines still unread then by a look ahead.
  const bool regular =
      !logPath.empty() && run.host.ownFileKind(logPath) == host::OwnFileKind::kRegular;
  if (regular) {
    run.checkDrivesAhead = [&run, &log] { checkDrivesAhead(run, log, run.files.offset(log)); };
  }
  // Messages are kept until the commit that puts their entries' lists in place.
  run.console.keepIn(&run.batch.currentMessages());
  // While entries wait for their commit, a signal is only noted: the run
  // commits them and ends. Not for a device, whose reads may wait for ever.
  const bool defers = !device;
  LogLine logLine;
  for (;;) {
    const std::uint64_t readBefore = run.files.bytesRead(log);
    const int entriesBefore = run.statistics.entries;
    int status = run.files.readLine(log, logLine);
    if (status == -1 || (status == 0 && run.state != nullptr && !run.files.lastLineEnded(log))) {
      // A last line without its line end may still be being written: with
      // a state file it waits for the next run. Every line read had its
      // drives checked.
      run.checkDrivesAhead = nullptr;
      if (regular && cutShort(run, log)) {
        commitBatch(run);
        run.console.keepIn(nullptr);
        run.host.writeError(
            "zorvik: " + log.name() + " (" + logPath +
            ") was cut short while it was read (rotated by copytruncate?): counted up to byte " +
            std::to_string(run.batch.committedEnd()) + "; count the rest from the rotated copy\n");
        return kStopped;
      }
      return kCompleted;
    }
    if (status != 0) {
      // What is left of the log cannot be read for its drives either.
      run.checkDrivesAhead = nullptr;
      throw run.files.failureOf(log, status, text::Operation::kRead);
    }
    run.lineEnd = run.files.offset(log);
    run.batch.startLine();
    bool goesOn = false;
    try {
      goesOn = handleLogLine(run, logLine);
    } catch (const ConfigurationError&) {
      // A drive met at its entry before the first commit: as if it had been
      // found before the first.
      if (run.checkDrivesAhead) {
        run.checkDrivesAhead = nullptr;
        discardUncommitted(run);
      }
      throw;
    } catch (...) {
      // Any other end of the run: the drives of the rest of the log first.
      checkDrivesBeforeCommit(run);
      throw;
    }
    // A line whose handling stopped the run is left for the next one.
    run.batch.endLine(goesOn ? run.lineEnd : run.batch.handledEnd());
    if (!goesOn) return kStopped;
    if (run.host.deferredSignal() != 0) return kCompleted;
    const bool lineDidWork =
        run.statistics.entries != entriesBefore || run.files.bytesRead(log) != readBefore;
    if (run.batch.due(lineDidWork)) commitBatch(run);
    run.host.deferSignals(defers && !run.batch.empty());
  }
}

// The report's fixed bytes, then the line that says where and why.
void writeReport(host::Host& host, const text::RunFailure& failure) {
  host.writeError(text::failureReport(failure) + text::explanationLine(failure));
}

std::string counted(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The local date and time, as "2026-12-25 00:05:01"; ZORVIK_SUMMARY_DATE,
// when set, stands there instead (for tests).
std::string summaryDate() { return localDate("ZORVIK_SUMMARY_DATE", "%Y-%m-%d %H:%M:%S"); }

// What became of one log's entries: "zorvik: ", the date and time, the log
// as named (when there is one), then the outcomes.
std::string summaryLine(std::string_view logName, const RunStatistics& statistics) {
  // Appended piece by piece (GCC's -Wrestrict misreads a literal + string).
  std::string line = "zorvik: ";
  line += summaryDate();
  const std::string_view log = text::trimBlanks(logName);
  if (!log.empty()) {
    line += ' ';
    line += log;
  }
  line += ": ";
  line += counted(statistics.entries, "download entry", "download entries");
  line += ": ";
  line += std::to_string(statistics.counted);
  line += " counted in ";
  line += counted(static_cast<int>(statistics.lists.size()), "list", "lists");
  line += ", ";
  line += std::to_string(statistics.passedOver);
  line += " passed over, ";
  line += std::to_string(statistics.capped);
  line += " capped\n";
  return line;
}

// The logs of a run, one after the other; what each did, for the summary.
struct LogRuns {
  std::vector<std::string> names;  // as typed
  std::vector<std::string> summaries;
  std::string current;  // the log being counted
};

int runToEnd(RunContext& run, const Settings& settings, bool bulletin,
             const StateSetting& stateSetting, std::optional<CountState>& state, LogRuns& logs) {
  run.console.printLine({kBanner});
  run.console.printLine({settings.noticeLine});
  run.console.printLine({});
  if (logs.names.empty()) {
    // A bulletin alone: nothing to count.
    if (bulletin) return kCompleted;
    printUsage(run.console);
    return kUsage;
  }
  // Each log as its own run would count it, committed before the next one;
  // the first that does not end well ends the run.
  for (std::size_t i = 0; i < logs.names.size(); ++i) {
    logs.current = logs.names[i];
    // Each log's name is the operator's; the names its lines give are not.
    run.host.confineToDrives(false);
    run.statistics = {};
    if (run.committed) run.committed();
    run.batch.resumeAt(0);
    text::LineFile* log = nullptr;
    const int status = countDownloads(run, logs.current, stateSetting, state, log);
    commitBatch(run);
    run.checkDrivesAhead = nullptr;
    // A log before another is closed once its entries are in, so that any
    // number of logs can be counted; the last one, as a single log, is
    // closed by the closing step.
    if (log != nullptr && i + 1 < logs.names.size()) run.files.close(*log);
    // The next log's first lines are printed as they come, until its
    // entries are kept for their commit.
    run.console.keepIn(nullptr);
    run.host.deferSignals(false);
    logs.summaries.push_back(summaryLine(logs.current, run.statistics));
    logs.current.clear();
    run.state = nullptr;
    state.reset();
    if (status != kCompleted || run.host.deferredSignal() != 0) return status;
  }
  return kCompleted;
}

// Where the bulletin goes: an existing file is opened (and locked) before
// the run, while its name is still the operator's to choose, and rewritten
// as a list is; a new one is made whole at the end by the host.
struct BulletinTarget {
  text::LineFile* file = nullptr;
  std::string newPath;  // the host path of a file that does not exist yet
};

BulletinTarget openBulletin(host::Host& host, text::LineFiles& files, const std::string& name) {
  BulletinTarget target;
  if (files.fileExists(name)) {
    target.file = files.openList(name);
    if (target.file != nullptr) {
      std::string_view old;
      if (files.readRest(*target.file, old) != kNoFailure) {
        throw files.failureOf(*target.file, kReadFailed, text::Operation::kRead);
      }
      return target;
    }
  }
  target.newPath = host.hostPath(text::trimBlanks(name));
  if (target.newPath.empty()) {
    throw text::RunFailure(kNotFound, text::Operation::kOpen, name)
        .explain("cannot write the bulletin " + std::string(text::trimBlanks(name)) +
                 ": it leads out of the mapped drives");
  }
  return target;
}

// Reads the board's lists and writes the bulletin (in a dry run gives it in
// `shown`, for standard output after the console's last line). Gives the run's status: 1 when a
// list was left out.
int makeBulletin(RunContext& run, host::Host& realHost, const Options& options,
                 text::LineFiles& out, BulletinTarget& target, std::string& shown) {
  BulletinLayout layout;
  layout.top = options.top;
  layout.topPerArea = options.topPerArea;
  layout.ansi = options.ansi;
  layout.date = bulletinDate();
  BulletinTally tally(layout);
  run.host.confineToDrives();
  const bool whole = tallyBoard(run.host, run.files, tally);
  const std::string bulletin = tally.render();
  if (options.dryRun) {
    shown = bulletin;
  } else if (target.file != nullptr) {
    const std::string_view pieces[] = {bulletin};
    out.writeLastPieces(*target.file, pieces);
    out.prepareRewrite(*target.file);
    int status;
    // Bytes another program added meanwhile give way to the bulletin.
    while ((status = out.finishRewrite(*target.file)) == kListGrew) {
      std::string_view added;
      if (out.readRest(*target.file, added) != kNoFailure) {
        throw out.failureOf(*target.file, kReadFailed, text::Operation::kRead);
      }
    }
    target.file = nullptr;
    if (status == kListReplaced) {
      realHost.writeError("zorvik: " + *options.bulletinFile +
                          " was replaced meanwhile; the bulletin is not written\n");
      return kStopped;
    }
  } else {
    host::clearFailureReason();
    if (int failure = realHost.writeWhole(target.newPath, bulletin, true)) {
      throw text::RunFailure(failure, text::Operation::kWrite, *options.bulletinFile)
          .explain("cannot write the bulletin " + target.newPath + ": " +
                   realHost.reasonOf(failure));
    }
  }
  return whole ? kCompleted : kStopped;
}

}  // namespace

int runZorvik(std::span<const std::string> arguments, host::Host& host, const Settings& settings) {
  return runZorvikToEnd(arguments, host, settings).status;
}

RunEnd runZorvikToEnd(std::span<const std::string> arguments, host::Host& realHost,
                      const Settings& settings) {
  const ParsedCommandLine parsed = parseCommandLine(arguments);
  const Options& options = parsed.options;
  if (!parsed.error.empty()) {
    realHost.writeError(parsed.error + "\n");
    return {kUsage};
  }
  if (options.help) {
    realHost.writeConsole(helpText(settings.supportAddress));
    return {kCompleted};
  }
  if (options.version) {
    realHost.writeConsole(versionText());
    return {kCompleted};
  }
  // The logs' names, each its whole argument however long: a host path cut
  // short would name a log that does not exist.
  LogRuns logs;
  const CommandLine commandLine(parsed.words);
  for (std::int16_t n = 1; n < commandLine.argumentCount(); ++n) {
    std::string name(commandLine.word(n).size(), ' ');
    commandLine.argument(n, name);
    logs.names.push_back(std::move(name));
  }
  if (options.check) {
    if (logs.names.empty()) return {checkBoard(realHost, std::nullopt)};
    // Every log's lists; the worst status of them.
    int worst = kCompleted;
    for (const std::string& name : logs.names) {
      const int checked = checkBoard(realHost, name);
      if (checked > worst) worst = checked;
    }
    return {worst};
  }
  StateSetting stateSetting;
  if (options.stateFile) {
    std::string problem = checkStateSetting(realHost, *options.stateFile, logs.names, stateSetting);
    if (!problem.empty()) {
      realHost.writeError("zorvik: " + problem + "\n");
      return {kUsage};
    }
  }

  // A dry run keeps its rewrites in memory; a diff needs them noted.
  std::optional<host::OverlayHost> overlay;
  if (options.dryRun || options.diff) {
    overlay.emplace(realHost, options.dryRun ? host::OverlayHost::Writes::kKeptInMemory
                                             : host::OverlayHost::Writes::kPassedOn);
  }
  host::Host& host = overlay ? static_cast<host::Host&>(*overlay) : realHost;
  RunContext run(host, settings);
  if (options.quiet) run.console.silence();
  std::optional<CountState> state;

  int status;
  int endingSignal = 0;
  // Should a signal end the run at once, the summary of what was committed
  // is written by the signal's handler.
  if (options.summary) {
    run.committed = [&run, &realHost, &logs] {
      std::string words;
      for (const std::string& line : logs.summaries) words += line;
      // The log being counted; before the first, the first with nothing done.
      if (!logs.current.empty()) {
        words += summaryLine(logs.current, run.statistics);
      } else if (logs.summaries.empty()) {
        words +=
            summaryLine(logs.names.empty() ? std::string() : logs.names.front(), run.statistics);
      }
      realHost.noteLastWords(words);
    };
    run.committed();
  }
  std::vector<text::RunFailure> later;
  // The bulletin is written past the overlay: it is no list of the board.
  text::LineFiles bulletinFiles(realHost);
  bulletinFiles.callListsThe("the bulletin");
  std::string shownBulletin;
  try {
    BulletinTarget target;
    if (options.bulletinFile && !options.dryRun) {
      target = openBulletin(realHost, bulletinFiles, *options.bulletinFile);
    }
    status = runToEnd(run, settings, options.bulletinFile.has_value(), stateSetting, state, logs);
    commitBatch(run);
    run.console.keepIn(nullptr);
    host.deferSignals(false);
    // A signal noted while entries waited ends the run now that they are in.
    if (int signal = host.deferredSignal()) {
      endingSignal = signal;
      status = 128 + signal;
    }
    if (options.bulletinFile && status == kCompleted) {
      status = makeBulletin(run, realHost, options, bulletinFiles, target, shownBulletin);
    }
  } catch (const ConfigurationError& error) {
    later = settleBatch(run);
    host.writeError(error.line());
    status = kConfiguration;
  } catch (const text::RunFailure& failure) {
    later = settleBatch(run);
    writeReport(host, failure);
    status = kStopped;
  } catch (const std::bad_alloc&) {
    // A list too large to hold: reported like any other failure, so that the
    // closing step still runs and no rewrite is left half done.
    later = settleBatch(run);
    writeReport(host, text::RunFailure(kNoMemory, text::Operation::kRead, "internal")
                          .explain("no memory is left to hold the lists being counted"));
    status = kStopped;
  }
  for (const text::RunFailure& failure : later) writeReport(host, failure);
  // The closing step: every file still open is closed, each failure met
  // reported, and the console's last line ended.
  for (const text::RunFailure& failure : run.files.closeAll()) {
    writeReport(host, failure);
    status = kStopped;
  }
  for (const text::RunFailure& failure : bulletinFiles.closeAll()) {
    writeReport(host, failure);
    status = kStopped;
  }
  run.console.endLastLine();
  if (!shownBulletin.empty()) realHost.writeConsole(shownBulletin);
  if (options.diff) {
    for (const host::OverlayHost::Change& change : overlay->changes()) {
      realHost.writeConsole(unifiedDiff(change.hostPath, change.before, change.after));
    }
  }
  if (options.summary) {
    // The log whose counting a failure ended says what was done of it.
    if (!logs.current.empty()) logs.summaries.push_back(summaryLine(logs.current, run.statistics));
    if (logs.names.empty()) logs.summaries.push_back(summaryLine({}, run.statistics));
    for (const std::string& line : logs.summaries) realHost.writeError(line);
  }
  return {status, endingSignal};
}

}  // namespace zorvik::counting
