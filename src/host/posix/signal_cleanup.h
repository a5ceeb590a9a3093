#ifndef ZORVIK_HOST_SIGNAL_CLEANUP_H
#define ZORVIK_HOST_SIGNAL_CLEANUP_H

#include <signal.h>

#include <string_view>

namespace zorvik::host {

// SIGTERM, SIGINT and SIGHUP, unless ignored when the process started (as
// nohup leaves SIGHUP), end the run at once: the temporary file of a rewrite
// in progress is removed, the last words noted are written to standard
// error, and the signal is raised again with its default action, so that
// the parent sees the process ended by it. Lists are never mixed: a rewrite
// through a temporary file leaves the old list until its rename; a commit
// holds these signals off. A signal ignored at start stays ignored.
void installSignalCleanup();

// The temporary file that a signal must remove: `name` in the directory open
// under `directory`. Noted before the file is created, forgotten once it is
// renamed or removed.
void noteTemporaryFile(int directory, const char* name);
void forgetTemporaryFile();

// The bytes a signal that ends the run at once writes to standard error
// (the summary of what was done so far), replacing those noted before.
void noteLastWords(std::string_view bytes);

// While deferred, the first of the three signals is only noted, so that the
// run can commit what it holds and end itself; a second one ends it at once.
void deferSignals(bool defer);
// The signal noted while deferred, or 0.
int deferredSignal();

// Ends the process by `signal` as its default action does (the signal is
// let through and raised again), once the run noted it and finished; where
// that does not end it, exits with status 128 + the signal's number.
[[noreturn]] void endBySignal(int signal);

// Holds the three signals off while it lives (for a rewrite in place).
class SignalsHeldOff {
 public:
  SignalsHeldOff();
  ~SignalsHeldOff();
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

 private:
  sigset_t saved_;  // the signal mask before
};

}  // namespace zorvik::host

#endif
