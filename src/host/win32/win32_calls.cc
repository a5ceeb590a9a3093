/*
 * Wraps the Windows calls for paths, attributes, writing and UTF-8 names, turning system errors
 * into failure numbers or fallback results. A path goes through fullPathOf() before literalPath(),
 * because the literal form switches off the system's handling of relative parts. attributesOf()
 * looks for a temporary beside a missing name before it reports the name as gone.
 */
#include "host/win32/win32_calls.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "host/failure_number.h"
#include "host/win32/win32_failure.h"
#include "host/win32/win32_text.h"

namespace zorvik::host::win32 {
namespace {

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Whether another run is putting a new list in place under this name:
// ReplaceFileW (under wine, at least) leaves a moment in which the name is
// gone and the new list still has its temporary name beside it.
bool replacementUnderWay(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW((path + L".zorvik-*.tmp").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return true;
}

}  // namespace

DWORD desiredAccess(Access access) {
  switch (access) {
    case Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case Access::kReadOnly:
      return GENERIC_READ;
    case Access::kWriteOnly:
      return GENERIC_WRITE;
  }
  return GENERIC_READ;
}

std::wstring fullPathOf(const std::wstring& path) {
  // The first call counts the closing null, the second does not: C:\a gives 5, then 4. A second
  // result of `size` or more means the path grew in between, and the path is returned as it came.
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

std::wstring literalPath(const std::wstring& full) {
  // Tested first, since these prefixes also begin with the two backslashes of a share.
  // \\server\share\f becomes \\?\UNC\server\share\f, and C:\f becomes \\?\C:\f.
  if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

DWORD attributesOf(const std::wstring& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    DWORD error = ::GetLastError();
    // Only a missing file can be a replacement under way, so other errors end the wait at once.
    // The error is kept and set again because calls made in between may change it.
    if (error != ERROR_FILE_NOT_FOUND || std::chrono::steady_clock::now() >= deadline) {
      ::SetLastError(error);
      return INVALID_FILE_ATTRIBUTES;
    }
    if (!replacementUnderWay(path)) {
      // No temporary (any more): the name is gone, or is back already.
      return ::GetFileAttributesW(path.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return writeFailureOf(::GetLastError());
    }
    // Without this, a write that succeeds but stores nothing would be repeated forever.
    if (written == 0) return kDiskFull;
    bytes.remove_prefix(written);
  }
  return kNoFailure;
}

void removeWhenClosed(HANDLE handle) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
}

std::optional<std::string> utf8Of(std::wstring_view name) {
  // The conversion reports a length of 0 as a failure, so an empty name is answered before it.
  if (name.empty()) return std::string();
  if (name.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(name.size());
  // The flag makes a lone surrogate fail; otherwise it would become a replacement character and
  // name a different file.
  const int count = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), size, nullptr,
                                          0, nullptr, nullptr);
  if (count <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(), size, bytes.data(), count,
                        nullptr, nullptr);
  return bytes;
}

std::wstring wideOf(std::string_view utf8) { return widen(utf8, CP_UTF8); }

}  // namespace zorvik::host::win32
