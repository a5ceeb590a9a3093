#ifndef ZORVIK_HOST_WIN32_INTERRUPT_H
#define ZORVIK_HOST_WIN32_INTERRUPT_H

#include <optional>
#include <string>

namespace zorvik::host {

// Ctrl-C and Ctrl-Break, closing the console and shutting the system down end
// the run at once, after removing the temporary file of a rewrite in
// progress, with the status that the corresponding signal gives on Linux
// (statusAtInterrupt). The system calls the handler on a thread of its own;
// the rewrite hands its temporary over under InterruptsHeldOff, so that the
// temporary is removed exactly when it is not in place yet, and never while
// it is being put in place: a list is old or new.
void installInterruptCleanup();

// The status that a console event ends the run with: 130 for Ctrl-C and
// Ctrl-Break (SIGINT's), 129 for closing the console (SIGHUP's), 143 for a
// shutdown (SIGTERM's). Nothing for a logoff: only a process outside the
// session that ends sees it, and it does not say whose session that is.
std::optional<int> statusAtInterrupt(unsigned long event);

// Holds interrupts off while it lives: an interrupt waits until it ends. A
// rewrite holds them off while it creates, closes, puts in place or removes
// its temporary, and while it overwrites a list in place. It may be nested.
class InterruptsHeldOff {
 public:
  InterruptsHeldOff();
  ~InterruptsHeldOff();
  InterruptsHeldOff(const InterruptsHeldOff&) = delete;
  InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;
};

// The temporary that an interrupt must remove, noted with interrupts held
// off: its path and, while it is open, its handle (a HANDLE, opened with
// DELETE access: an open temporary is removed through it, as others may not
// open it). Forgotten once it is in place or removed.
void noteTemporary(const std::wstring& path, void* handle);
void temporaryClosed();
void forgetTemporary();

// What an interrupt does before the process ends, with interrupts held off by
// the caller: removes the noted temporary (an open one goes when its handle
// is closed) and forgets it.
void removeNotedTemporary();

}  // namespace zorvik::host

#endif
