#include "counting/run_driver.h"

#include <new>
#include <optional>
#include <string_view>

#include "counting/bulletin.h"
#include "counting/command_line.h"
#include "counting/count_state.h"
#include "counting/download_entry.h"
#include "counting/options.h"
#include "counting/unified_diff.h"
#include "host/dos_name.h"
#include "host/virtual/overlay_host.h"
#include "text/failure.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kBanner = "ZORVIK - The Velmontra version 0.92";

void printUsage(text::Console& console) {
  console.printLine({"ZORVIK command line was NOT given.  To run, you"});
  console.printLine({"must give a valid FILESPEC on the command line!"});
  console.printLine({});
  console.printLine({"Example:  ZORVIK d:\\temp\\opus.log"});
  console.printLine({});
}

// With a state file: the lock taken, the record read, and the log read on
// from where the last run got.
void resume(RunContext& run, text::LineFile& log, const std::string& logPath) {
  CountState& state = *run.state;
  int loaded = state.load();
  if (loaded == -1) {
    throw ConfigurationError("zorvik: " + state.path() + " is not a state file of zorvik\r\n");
  }
  if (loaded != kNoFailure) throw text::RunFailure(loaded, text::Operation::kOpen, state.path());
  std::optional<host::FileIdentity> identity = run.files.identify(log);
  std::string head;
  if (!identity || run.files.readHeadAndSeek(log, kCheckLength, head, 0) != kNoFailure) {
    throw text::RunFailure(kReadFailed, text::Operation::kRead, log.name());
  }
  LogIdentity logIdentity;
  logIdentity.device = identity->device;
  logIdentity.inode = identity->inode;
  logIdentity.name = logPath;
  std::uint64_t start = 0;
  if (int failure = state.start(logIdentity, head, identity->size, start)) {
    throw text::RunFailure(failure, text::Operation::kWrite, state.path());
  }
  if (run.files.readHeadAndSeek(log, 0, head, start) != kNoFailure) {
    throw text::RunFailure(kReadFailed, text::Operation::kRead, log.name());
  }
  run.batch.resumeAt(start);
}

// Reads the log line by line and hands each line on, until its end or until
// a line's handling stops the run.
int countDownloads(RunContext& run, std::string_view logName) {
  if (!run.files.fileExists(logName)) {
    run.console.printLine({run.messages[MessageTable::kLogNotFound]});
    return kStopped;
  }
  text::LineFile& log = run.files.openLog(logName);
  // The operator named the log, so its name is looked up before the names
  // that come from the log's lines (a list of the state file's included),
  // each of which must lead into the drives.
  const std::string logPath = run.state != nullptr ? run.host.hostPath(log.name()) : std::string();
  run.host.confineToDrives();
  if (run.state != nullptr) resume(run, log, logPath);
  // Messages are kept until the commit that puts their entries' lists in place.
  run.console.keepIn(&run.batch.current().messages);
  // While entries wait for their commit, a signal is only noted: the run
  // commits them and ends. Not for a device, whose reads may wait for ever.
  const bool defers = host::deviceOf(logName) == host::Device::kNone;
  LogLine logLine;
  for (;;) {
    int status = run.files.readLine(log, logLine);
    if (status == -1) return kCompleted;
    if (status != 0) throw text::RunFailure(status, text::Operation::kRead, log.name());
    // A last line without its line end may still be being written: with a
    // state file it waits for the next run.
    if (run.state != nullptr && !run.files.lastLineEnded(log)) return kCompleted;
    run.lineEnd = run.files.offset(log);
    run.batch.startLine();
    const bool goesOn = handleLogLine(run, logLine);
    // A line whose handling stopped the run is left for the next one.
    run.batch.endLine(goesOn ? run.lineEnd : run.batch.handledEnd());
    if (!goesOn) return kStopped;
    if (run.host.deferredSignal() != 0) return kCompleted;
    if (run.batch.due()) commitBatch(run);
    run.host.deferSignals(defers && !run.batch.empty());
  }
}

// After a failure that ends the run: what was done before the line that
// met it is committed and shown, then what that line showed. Gives the
// failures met on the way, to be reported after the one that ended the run.
std::vector<text::RunFailure> settle(RunContext& run) {
  std::vector<text::RunFailure> failures;
  run.batch.dropCurrent();
  try {
    commitBatch(run);
  } catch (const text::RunFailure& failure) {
    failures.push_back(failure);
  }
  std::string shown = std::move(run.batch.current().messages);
  run.console.keepIn(nullptr);
  try {
    run.console.printKept(shown);
  } catch (const text::RunFailure& failure) {
    failures.push_back(failure);
  }
  return failures;
}

// The report's fixed bytes, then the line that says where and why.
void writeReport(host::Host& host, const text::RunFailure& failure) {
  host.writeError(text::failureReport(failure) + text::explanationLine(failure));
}

std::string counted(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string summaryLine(const RunStatistics& statistics) {
  return "zorvik: " + counted(statistics.entries, "download entry", "download entries") + ": " +
         std::to_string(statistics.counted) + " counted in " +
         counted(static_cast<int>(statistics.lists.size()), "list", "lists") + ", " +
         std::to_string(statistics.passedOver) + " passed over, " +
         std::to_string(statistics.capped) + " capped\n";
}

int runToEnd(const CommandLine& commandLine, RunContext& run, const Settings& settings,
             bool bulletin) {
  run.console.printLine({kBanner});
  run.console.printLine({settings.noticeLine});
  run.console.printLine({});
  if (commandLine.argumentCount() < 2) {
    // A bulletin alone: nothing to count.
    if (bulletin) return kCompleted;
    printUsage(run.console);
    return kUsage;
  }
  // The log's name is the whole first argument, however long: a host path
  // cut short would name a log that does not exist.
  std::string logName(commandLine.word(1).size(), ' ');
  commandLine.argument(1, logName);
  return countDownloads(run, logName);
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
        throw text::RunFailure(kReadFailed, text::Operation::kRead, target.file->name());
      }
      return target;
    }
  }
  target.newPath = host.hostPath(text::trimBlanks(name));
  if (target.newPath.empty()) throw text::RunFailure(kNotFound, text::Operation::kOpen, name);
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
        throw text::RunFailure(kReadFailed, text::Operation::kRead, target.file->name());
      }
    }
    target.file = nullptr;
    if (status == kListReplaced) {
      realHost.writeError("zorvik: " + *options.bulletinFile +
                          " was replaced meanwhile; the bulletin is not written\n");
      return kStopped;
    }
  } else if (int failure = realHost.writeWhole(target.newPath, bulletin, true)) {
    throw text::RunFailure(failure, text::Operation::kWrite, *options.bulletinFile);
  }
  return whole ? kCompleted : kStopped;
}

}  // namespace

int runZorvik(std::span<const std::string> arguments, host::Host& realHost,
              const Settings& settings) {
  const ParsedCommandLine parsed = parseCommandLine(arguments);
  const Options& options = parsed.options;
  if (!parsed.error.empty()) {
    realHost.writeError(parsed.error + "\n");
    return kUsage;
  }
  if (options.help) {
    realHost.writeConsole(helpText(settings.supportAddress));
    return kCompleted;
  }
  if (options.version) {
    realHost.writeConsole(versionText());
    return kCompleted;
  }
  if (options.stateFile && parsed.words.size() >= 2 &&
      host::deviceOf(text::trimBlanks(parsed.words[1])) != host::Device::kNone) {
    realHost.writeError("zorvik: --state needs a log file; " +
                        std::string(text::trimBlanks(parsed.words[1])) +
                        " cannot be read again from where a run stopped\n");
    return kUsage;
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
  if (options.stateFile) run.state = &state.emplace(host, *options.stateFile);

  int status;
  std::vector<text::RunFailure> later;
  // The bulletin is written past the overlay: it is no list of the board.
  text::LineFiles bulletinFiles(realHost);
  std::string shownBulletin;
  try {
    BulletinTarget target;
    if (options.bulletinFile && !options.dryRun) {
      target = openBulletin(realHost, bulletinFiles, *options.bulletinFile);
    }
    status = runToEnd(CommandLine(parsed.words), run, settings, options.bulletinFile.has_value());
    commitBatch(run);
    run.console.keepIn(nullptr);
    host.deferSignals(false);
    // A signal noted while entries waited ends the run now that they are in.
    if (int signal = host.deferredSignal()) status = 128 + signal;
    if (options.bulletinFile && status == kCompleted) {
      status = makeBulletin(run, realHost, options, bulletinFiles, target, shownBulletin);
    }
  } catch (const ConfigurationError& error) {
    later = settle(run);
    host.writeError(error.line());
    status = kConfiguration;
  } catch (const text::RunFailure& failure) {
    later = settle(run);
    writeReport(host, failure);
    status = kStopped;
  } catch (const std::bad_alloc&) {
    // A list too large to hold: reported like any other failure, so that the
    // closing step still runs and no rewrite is left half done.
    later = settle(run);
    writeReport(host, text::RunFailure(kNoMemory, text::Operation::kRead, "internal"));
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
  if (options.summary) realHost.writeError(summaryLine(run.statistics));
  return status;
}

}  // namespace zorvik::counting
