#ifndef ZORVIK_HOST_WIN32_CALLS_H
#define ZORVIK_HOST_WIN32_CALLS_H

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace zorvik::host::win32 {

// Every file is opened letting others read, write, rename and remove it.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One WriteFile or ReadFile at most.
inline constexpr DWORD kMaxChunk = 1 << 30;

// The access an open asks for.
DWORD desiredAccess(Access access);

// The full path of a path (relative to the current folder, or with a drive).
std::wstring fullPathOf(const std::wstring& path);
// The "\\?\" form of a full path: the system takes its components literally,
// so a component named NUL or ending in a dot is a file name like any other,
// as it is on the other hosts, and the length is not held to MAX_PATH.
std::wstring literalPath(const std::wstring& full);

// The attributes of what a path names, or INVALID_FILE_ATTRIBUTES with the
// error left for GetLastError; a name that is gone for the moment in which
// another run puts a new list in its place is waited for, briefly.
DWORD attributesOf(const std::wstring& path);

// Writes all of `bytes` at the handle's position; a write that stores
// nothing more ends it as a full disk.
int writeAll(HANDLE handle, std::string_view bytes);

// Has the file open under `handle` (with DELETE access) removed once the
// handle is closed.
void removeWhenClosed(HANDLE handle);

// Names between the program's host paths (UTF-8) and the system (UTF-16). A
// name that has no exact UTF-8 form (a lone surrogate) gives nothing.
std::optional<std::string> utf8Of(std::wstring_view name);
std::wstring wideOf(std::string_view utf8);

}  // namespace zorvik::host::win32

#endif
