#include "host/posix/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace zorvik::host {
namespace {

// The globals of the program: a signal handler cannot reach the run's
// objects, so what it must do is kept here, and the handler only reads it.
//
// The name of the temporary file to remove, in a fixed buffer. `armed` is
// written last when a name is noted and first when it is forgotten, so the
// handler never sees a half-written name.
struct PendingTemporary {
  volatile sig_atomic_t armed = 0;
  int directory = -1;
  char name[512] = {};
};
PendingTemporary pending;

// The last words, in two slots: a new text is written into the slot the
// handler does not read, then `shown` is turned to it, so that the handler
// always writes a whole text.
struct LastWords {
  std::string slots[2];
  const char* data[2] = {};
  std::size_t size[2] = {};
  volatile sig_atomic_t shown = -1;  // the slot to write, or -1 for none
};
LastWords lastWords;

volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t noted = 0;

constexpr int kCleanedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Lets `signal` through with its default action and raises it; what is
// left when that does not end the process (it never should) is an exit.
[[noreturn]] void dieBy(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  sigset_t let;
  ::sigemptyset(&let);
  ::sigaddset(&let, signal);
  ::sigprocmask(SIG_UNBLOCK, &let, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);
}

extern "C" void endRunAtSignal(int signal) {
  // Only async-signal-safe calls here.
  if (deferring && noted == 0) {
    noted = signal;
    return;
  }
  if (pending.armed) ::unlinkat(pending.directory, pending.name, 0);
  const sig_atomic_t slot = lastWords.shown;
  if (slot >= 0) {
    const char* bytes = lastWords.data[slot];
    std::size_t left = lastWords.size[slot];
    while (left > 0) {
      const ssize_t written = ::write(STDERR_FILENO, bytes, left);
      if (written <= 0) break;
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  dieBy(signal);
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
  action.sa_handler = endRunAtSignal;
  action.sa_mask = cleanedSignals();  // one handler at a time
  for (int signal : kCleanedSignals) {
    struct sigaction before {};
    // A signal the process was started with ignored (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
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

void noteLastWords(std::string_view bytes) {
  const int slot = lastWords.shown == 0 ? 1 : 0;
  lastWords.slots[slot].assign(bytes);
  lastWords.data[slot] = lastWords.slots[slot].data();
  lastWords.size[slot] = lastWords.slots[slot].size();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  lastWords.shown = slot;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void deferSignals(bool defer) { deferring = defer ? 1 : 0; }

int deferredSignal() { return noted; }

void endBySignal(int signal) { dieBy(signal); }

SignalsHeldOff::SignalsHeldOff() {
  sigset_t held = cleanedSignals();
  ::sigprocmask(SIG_BLOCK, &held, &saved_);
}

SignalsHeldOff::~SignalsHeldOff() {
  ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace zorvik::host
