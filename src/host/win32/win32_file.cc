/*
 * Answers questions about open Windows handles, and reads and writes the program's own small
 * files. Identity, size and last write come from one query on the handle; a final path is brought
 * to one form that the beneath check can compare. A whole file is replaced through a temporary, so
 * a failed write leaves the former contents, while a write at an offset changes the file itself.
 * No state is kept between calls, and the file handles opened here are closed before the function
 * returns.
 */
#include "host/win32/win32_file.h"

#include <windows.h>

#include <algorithm>

#include "host/failure_number.h"
#include "host/win32/win32_failure.h"

namespace zorvik::host::win32 {
namespace {

// The longest prefix is tried first, since the shorter ones match it too. "\\?\UNC\server\share"
// and "\\server\share" both become "server\share", so the two forms compare equal.
std::wstring_view withoutLiteralPrefix(std::wstring_view path) {
  if (path.substr(0, 8) == L"\\\\?\\UNC\\") return path.substr(8);
  if (path.substr(0, 4) == L"\\\\?\\") return path.substr(4);
  if (path.substr(0, 2) == L"\\\\") return path.substr(2);  // \\server\share
  return path;
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, which CompareStringOrdinal refuses as an argument.
  if (a.empty()) return true;
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<FileStamp> stampOf(void* handle) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(handle, &information)) return std::nullopt;
  FileStamp stamp;
  stamp.volume = information.dwVolumeSerialNumber;
  // The high half is widened to 64 bits before the shift; a 32-bit value cannot be shifted by 32.
  stamp.index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  stamp.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  stamp.lastWrite = (std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                    information.ftLastWriteTime.dwLowDateTime;
  return stamp;
}

std::optional<std::wstring> finalPathOf(void* handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    // On success the length leaves out the closing null and is below the buffer's size. Otherwise
    // it is the size needed, and the second attempt has a buffer that large; a path that has grown
    // again by then gives nothing.
    if (length < path.size()) {
      path.resize(length);
      if (path.substr(0, 4) == L"\\\\?\\") return path;
      if (path.substr(0, 2) == L"\\\\") return L"\\\\?\\UNC\\" + path.substr(2);
      return L"\\\\?\\" + path;
    }
    path.assign(length + 1, L'\0');
  }
  return std::nullopt;
}

bool isBeneath(std::wstring_view path, std::wstring_view root) {
  path = withoutLiteralPrefix(path);
  root = withoutLiteralPrefix(root);
  while (!root.empty() && root.back() == L'\\') root.remove_suffix(1);
  if (path.size() < root.size() || !equalIgnoringCase(path.substr(0, root.size()), root)) {
    return false;
  }
  // A match must end at a component: for root "C:\BBS" the path "C:\BBSX\A.ZIP" has 'X' at index
  // 6, not a backslash. Trailing backslashes were cut from the root so that "C:\" works as "C:"
  // here.
  return path.size() == root.size() || path[root.size()] == L'\\';
}

int readWholeFile(const std::wstring& path, std::string& bytes, bool& missing) {
  bytes.clear();
  missing = false;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A missing file counts as no failure, with `missing` set and `bytes` empty. A missing folder
    // is another error and is reported as a failure.
    missing = error == ERROR_FILE_NOT_FOUND;
    return missing ? kNoFailure : openFailureOf(error);
  }
  char block[4096];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(file, block, sizeof block, &count, nullptr)) {
      ::CloseHandle(file);
      return kReadFailed;
    }
    if (count == 0) break;
    bytes.append(block, count);
  }
  ::CloseHandle(file);
  return kNoFailure;
}

int writeWholeFile(const std::wstring& path, std::string_view bytes, bool durable) {
  // Only the holder of the lock writes, so one temporary name serves.
  const std::wstring temporary = path + L".tmp";
  // CREATE_ALWAYS empties a temporary that an ended run left behind.
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return openFailureOf(::GetLastError());
  int failure = kNoFailure;
  while (failure == kNoFailure && !bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      failure = writeFailureOf(::GetLastError());
    } else if (written == 0) {
      failure = kDiskFull;
    }
    bytes.remove_prefix(written);
  }
  // The flush comes before the rename, so that a durable file gets its name after its bytes are on
  // disk. The handle, opened without sharing, must be closed before the file can be moved.
  if (failure == kNoFailure && durable && !::FlushFileBuffers(file)) {
    failure = writeFailureOf(::GetLastError());
  }
  ::CloseHandle(file);
  if (failure == kNoFailure &&
      !::MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0))) {
    failure = writeFailureOf(::GetLastError());
  }
  if (failure != kNoFailure) ::DeleteFileW(temporary.c_str());
  return failure;
}

int writeFileAt(const std::wstring& path, std::uint64_t offset, std::string_view bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return openFailureOf(::GetLastError());
  int failure = kNoFailure;
  while (failure == kNoFailure && !bytes.empty()) {
    // On a handle opened without FILE_FLAG_OVERLAPPED, this structure just gives the position of
    // the write. An offset of 0x100000010 splits into Offset 0x10 and OffsetHigh 1. A failure in a
    // later chunk leaves the earlier ones written.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, &at)) {
      failure = writeFailureOf(::GetLastError());
    } else if (written == 0) {
      failure = kDiskFull;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  if (failure == kNoFailure && !::FlushFileBuffers(file)) failure = writeFailureOf(::GetLastError());
  ::CloseHandle(file);
  return failure;
}

}  // namespace zorvik::host::win32
