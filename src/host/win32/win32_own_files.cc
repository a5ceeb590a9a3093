// The program's own small files (the state file and its lock), by host paths.
#include <windows.h>

#include "host/file_lock.h"
#include "host/win32/win32_calls.h"
#include "host/win32/win32_failure.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_host.h"
#include "host/win32/win32_text.h"

namespace zorvik::host {

std::unique_ptr<Lock> Win32Host::lock(std::string_view path, int& failure) {
  failure = kNoFailure;
  HANDLE handle =
      ::CreateFileW(widen(path, codePage_).c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failure = openFailureOf(::GetLastError());
    return nullptr;
  }
  // Waits for the lock; closing the file lets it go.
  OVERLAPPED whole{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ::CloseHandle(handle);
    failure = kOpenRefused;
    return nullptr;
  }
  return std::make_unique<FileLock>(platform_, reinterpret_cast<NativeFile>(handle));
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
