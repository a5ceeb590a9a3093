#include "host/win32/win32_interrupt.h"

#include <windows.h>

namespace zorvik::host {
namespace {

// The one global of the Windows host: the console handler runs on a thread
// that cannot reach the run's objects, so the temporary it must remove is
// kept here, under a critical section that the rewrite holds whenever the
// temporary changes state (created, closed, put in place, removed).
struct NotedTemporary {
  NotedTemporary() { ::InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
  std::wstring path;  // empty when there is none
  HANDLE handle = INVALID_HANDLE_VALUE;
};
NotedTemporary noted;

BOOL WINAPI endRunAtInterrupt(DWORD event) {
  if (event == CTRL_LOGOFF_EVENT) return TRUE;  // the run goes on
  const std::optional<int> status = statusAtInterrupt(event);
  if (!status) return FALSE;  // an event of a later system: the default handling
  // Entered and never left: the rewrite cannot go on to put the temporary
  // in place once it has been removed.
  ::EnterCriticalSection(&noted.section);
  removeNotedTemporary();
  // As _exit on Linux: nothing more of the run is done, and a handle closed
  // with its deletion set takes the temporary with it.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(*status));
  return TRUE;
}

}  // namespace

void installInterruptCleanup() { ::SetConsoleCtrlHandler(endRunAtInterrupt, TRUE); }

std::optional<int> statusAtInterrupt(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return 128 + 2;  // SIGINT
    case CTRL_CLOSE_EVENT:
      return 128 + 1;  // SIGHUP
    case CTRL_SHUTDOWN_EVENT:
      return 128 + 15;  // SIGTERM
    default:
      return std::nullopt;
  }
}

InterruptsHeldOff::InterruptsHeldOff() { ::EnterCriticalSection(&noted.section); }
InterruptsHeldOff::~InterruptsHeldOff() { ::LeaveCriticalSection(&noted.section); }

void noteTemporary(const std::wstring& path, void* handle) {
  InterruptsHeldOff heldOff;
  noted.path = path;
  noted.handle = handle;
}

void temporaryClosed() {
  InterruptsHeldOff heldOff;
  noted.handle = INVALID_HANDLE_VALUE;
}

void forgetTemporary() {
  InterruptsHeldOff heldOff;
  noted.path.clear();
  noted.handle = INVALID_HANDLE_VALUE;
}

void removeNotedTemporary() {
  InterruptsHeldOff heldOff;
  if (noted.handle != INVALID_HANDLE_VALUE) {
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    ::SetFileInformationByHandle(noted.handle, FileDispositionInfo, &remove, sizeof remove);
  } else if (!noted.path.empty()) {
    ::DeleteFileW(noted.path.c_str());
  }
  forgetTemporary();
}

}  // namespace zorvik::host
