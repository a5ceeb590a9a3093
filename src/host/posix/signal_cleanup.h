#ifndef ZORVIK_HOST_SIGNAL_CLEANUP_H
#define ZORVIK_HOST_SIGNAL_CLEANUP_H

#include <signal.h>

namespace zorvik::host {

// SIGTERM, SIGINT and SIGHUP end the run at once with status 128 + the
// signal's number, after removing the temporary file of a rewrite in
// progress. Lists are never mixed: a rewrite through a temporary file leaves
// the old list until its rename; a rewrite in place holds these signals off.
void installSignalCleanup();

// The temporary file that a signal must remove: `name` in the directory open
// under `directory`. Noted before the file is created, forgotten once it is
// renamed or removed.
void noteTemporaryFile(int directory, const char* name);
void forgetTemporaryFile();

// While deferred, the first of the three signals is only noted, so that the
// run can commit what it holds and end itself; a second one ends it at once.
void deferSignals(bool defer);
// The signal noted while deferred, or 0.
int deferredSignal();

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
