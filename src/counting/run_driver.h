#ifndef ZORVIK_COUNTING_RUN_DRIVER_H
#define ZORVIK_COUNTING_RUN_DRIVER_H

#include <span>
#include <string>

#include "counting/run_context.h"
#include "host/host.h"

namespace zorvik::counting {

// Exit statuses of a run.
enum ExitStatus : int {
  kCompleted = 0,      // the end of the log was reached
  kStopped = 1,        // the log was missing, a list could not be read, or a failure report
  kUsage = 2,          // no log was named, or the options were wrong
  kConfiguration = 3,  // a drive of a download entry is not mapped
};

// How a run ended: its exit status and, when a signal ended it after a
// commit of what waited, that signal. The status is then 128 + its number;
// main raises the signal again, so that the process ends by it.
struct RunEnd {
  int status = kCompleted;
  int signal = 0;
};

// The whole run: banner, log lookup, every log line, and the closing step.
// `arguments` holds the program's name first, then the words typed after it.
RunEnd runZorvikToEnd(std::span<const std::string> arguments, host::Host& host,
                      const Settings& settings);
// The same, giving the exit status.
int runZorvik(std::span<const std::string> arguments, host::Host& host, const Settings& settings);

}  // namespace zorvik::counting

#endif
