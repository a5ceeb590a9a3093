#include "counting/run_driver.h"

#include <new>
#include <string_view>

#include "counting/command_line.h"
#include "counting/download_entry.h"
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

// Reads the log line by line and hands each line on, until its end or until
// a line's handling stops the run.
int countDownloads(RunContext& run, std::string_view logName) {
  if (!run.files.fileExists(logName)) {
    run.console.printLine({run.messages[MessageTable::kLogNotFound]});
    return kStopped;
  }
  text::LineFile& log = run.files.openLog(logName);
  // The operator named the log; every name from here on comes from its lines.
  run.host.confineToDrives();
  LogLine logLine;
  for (;;) {
    int status = run.files.readLine(log, logLine);
    if (status == -1) return kCompleted;
    if (status != 0) throw text::RunFailure(status, text::Operation::kRead, log.name());
    if (!handleLogLine(run, logLine)) return kStopped;
  }
}

int runToEnd(const CommandLine& commandLine, RunContext& run, const Settings& settings) {
  run.console.printLine({kBanner});
  run.console.printLine({settings.noticeLine});
  run.console.printLine({});
  if (commandLine.argumentCount() < 2) {
    printUsage(run.console);
    return kUsage;
  }
  // The log's name is the whole first argument, however long: a host path
  // cut short would name a log that does not exist.
  std::string logName(commandLine.word(1).size(), ' ');
  commandLine.argument(1, logName);
  return countDownloads(run, logName);
}

}  // namespace

int runZorvik(std::span<const std::string> arguments, host::Host& host, const Settings& settings) {
  RunContext run(host, settings);
  int status;
  try {
    status = runToEnd(CommandLine(arguments), run, settings);
  } catch (const text::RunFailure& failure) {
    host.writeError(text::failureReport(failure));
    status = kStopped;
  } catch (const std::bad_alloc&) {
    // A list too large to hold: reported like any other failure, so that the
    // closing step still runs and no rewrite is left half done.
    host.writeError(text::failureReport(
        text::RunFailure(kNoMemory, text::Operation::kRead, "internal")));
    status = kStopped;
  }
  // The closing step: every file still open is closed, each failure met
  // reported, and the console's last line ended.
  for (const text::RunFailure& failure : run.files.closeAll()) {
    host.writeError(text::failureReport(failure));
    status = kStopped;
  }
  run.console.endLastLine();
  return status;
}

}  // namespace zorvik::counting
