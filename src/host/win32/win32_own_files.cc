// The program's own small files (the state file and its lock), by host paths.
#include <windows.h>

#include "host/file_lock.h"
#include "host/win32/win32_calls.h"
#include "host/win32/win32_failure.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_host.h"
#include "host/win32/win32_text.h"

namespace zorvik::host {

// Carries out the host's operations on the program's own files: a path arrives as bytes in
// `codePage_`, is widened to UTF-16 and goes to Win32 directly or to the win32:: helpers. Locking
// runs through lockOwn, which opens the file, creating it if need be, tries for the lock and
// passes the open handle on to a FileLock. lock and tryLock differ only in whether it may wait. A
// lock not obtained gives null, with the cause in `failure`.
std::unique_ptr<Lock> Win32Host::lockOwn(std::string_view path, int& failure, bool waits) {
  failure = kNoFailure;
  HANDLE handle =
      ::CreateFileW(widen(path, codePage_).c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failure = openFailureOf(::GetLastError());
    return nullptr;
  }
  // Tried at once, then in short steps up to the longest wait, as a list's
  // lock is; closing the file lets it go.
  const NativeFile file = reinterpret_cast<NativeFile>(handle);
  const ListPlatform::LockTry got =
      lockWithin(platform_, file, waits ? lockWait_ : std::chrono::milliseconds(0));
  // No FileLock has the handle yet, so it must be closed here. Only a lock held elsewhere counts
  // as kListBusy; another failure to lock is reported as a refused open.
  if (got != ListPlatform::LockTry::kTaken) {
    ::CloseHandle(handle);
    failure = got == ListPlatform::LockTry::kBusy ? kListBusy : kOpenRefused;
    return nullptr;
  }
  // The handle stays open on this path, since closing it would give up the lock just taken.
  return std::make_unique<FileLock>(platform_, file);
}

std::unique_ptr<Lock> Win32Host::lock(std::string_view path, int& failure) {
  return lockOwn(path, failure, true);
}

std::unique_ptr<Lock> Win32Host::tryLock(std::string_view path, int& failure) {
  return lockOwn(path, failure, false);
}

long Win32Host::processNumber() { return static_cast<long>(::GetCurrentProcessId()); }

OwnFileKind Win32Host::ownFileKind(std::string_view path) {
  // Made full first, because the system does not resolve a literal path against the current
  // folder.
  const DWORD attributes =
      ::GetFileAttributesW(win32::literalPath(win32::fullPathOf(widen(path, codePage_))).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Only these two errors mean that nothing is there. Another one, such as a denied access,
    // gives kOther, so that a file that cannot be examined is not taken for a missing one.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OwnFileKind::kMissing
                                                                          : OwnFileKind::kOther;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return OwnFileKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return OwnFileKind::kOther;
  return OwnFileKind::kRegular;
}

std::string Win32Host::absolutePath(std::string_view path) {
  return narrow(win32::fullPathOf(widen(path, codePage_)), codePage_);
}

int Win32Host::readWhole(std::string_view path, std::string& bytes, bool& missing) {
  return win32::readWholeFile(widen(path, codePage_), bytes, missing);
}

int Win32Host::writeWhole(std::string_view path, std::string_view bytes, bool durable) {
  return win32::writeWholeFile(widen(path, codePage_), bytes, durable);
}

int Win32Host::writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) {
  return win32::writeFileAt(widen(path, codePage_), offset, bytes);
}

}  // namespace zorvik::host
