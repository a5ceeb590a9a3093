#include "host/posix/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zorvik::host {
namespace {

// The one global of the program: a signal handler cannot reach the run's
// objects, so the name of the temporary file it must remove is kept here, in
// a fixed buffer that the handler only reads. `armed` is written last when a
// name is noted and first when it is forgotten, so the handler never sees a
// half-written name.
struct PendingTemporary {
  volatile sig_atomic_t armed = 0;
  int directory = -1;
  char name[512] = {};
};
PendingTemporary pending;
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t noted = 0;

constexpr int kCleanedSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void removeTemporaryAndExit(int signal) {
  // Only async-signal-safe calls here.
  if (deferring && noted == 0) {
    noted = signal;
    return;
  }
  if (pending.armed) ::unlinkat(pending.directory, pending.name, 0);
  ::_exit(128 + signal);
}

sigset_t cleanedSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kCleanedSignals) ::sigaddset(&set, signal);
  return set;
}

}  // namespace

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndExit;
  action.sa_mask = cleanedSignals();  // one handler at a time
  for (int signal : kCleanedSignals) ::sigaction(signal, &action, nullptr);
}

void noteTemporaryFile(int directory, const char* name) {
  pending.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::size_t length = std::strlen(name);
  if (length >= sizeof pending.name) return;  // too long to be created anyway
  std::memcpy(pending.name, name, length + 1);
  pending.directory = directory;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pending.armed = 1;
}

void forgetTemporaryFile() {
  pending.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void deferSignals(bool defer) { deferring = defer ? 1 : 0; }

int deferredSignal() { return noted; }

SignalsHeldOff::SignalsHeldOff() {
  sigset_t held = cleanedSignals();
  ::sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeldOff::~SignalsHeldOff() {
  ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace zorvik::host
