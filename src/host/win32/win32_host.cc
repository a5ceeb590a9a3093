/*
 * Opens, reads, rewrites and closes files for the program under small handle numbers, which are
 * indexes into one table of open files. A DOS name is first tested for a device, then resolved to
 * a Windows path, opened, and checked by its handle to lie inside its drive. Lists go through the
 * rewrite protocol instead, which opens and locks them; their entries land in the same table.
 * Reads and seeks keep an entry's record of what was read up to date, because a later replacement
 * checks the list against it.
 */
#include "host/win32/win32_host.h"

#include <windows.h>

#include <algorithm>

#include "host/dos_name.h"
#include "host/win32/win32_calls.h"
#include "host/win32/win32_failure.h"
#include "host/win32/win32_file.h"

namespace zorvik::host {
namespace {

using win32::kShareAll;

HANDLE handleOf(const ListFile& file) { return reinterpret_cast<HANDLE>(file.file); }

}  // namespace

// Members are set up in the order of their declaration, so lockWait_ has its value by the time the
// default initializer of rewrite_ takes it.
Win32Host::Win32Host(Win32DriveMap drives, unsigned codePage, std::chrono::milliseconds lockWait)
    : drives_(std::move(drives)), codePage_(codePage), lockWait_(lockWait) {}

Win32Host::~Win32Host() {
  // Closed slots hold kNoFile and are passed over, so no handle is closed twice.
  for (ListFile& file : files_) {
    if (file.file != kNoFile) ::CloseHandle(handleOf(file));
  }
}

Handle Win32Host::remember(void* handle, const std::wstring& path,
                           const std::optional<std::wstring>& finalPath) {
  const auto file = reinterpret_cast<NativeFile>(handle);
  // The type is asked of the handle as well, since a path may open something that is not a disk
  // file.
  if (path.empty() || ::GetFileType(handle) != FILE_TYPE_DISK) {
    // A device has no folder: its rewrite is a write to it.
    ListFile device;
    device.file = file;
    return store(std::move(device));
  }
  return store(Win32ListPlatform::fileOf(file, path, finalPath));
}

Handle Win32Host::store(ListFile file) {
  // The lowest free slot is used again: with 0, 1 and 2 open, closing 1 makes the next open return
  // 1. Adding an entry may move the others, so a pointer from find holds good just until the next
  // store.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].file == kNoFile) {
      files_[i] = std::move(file);
      return static_cast<Handle>(i);
    }
  }
  files_.push_back(std::move(file));
  return static_cast<Handle>(files_.size() - 1);
}

ListFile* Win32Host::find(Handle handle) {
  // The negative test comes first, as the cast would turn -1 into a huge index.
  if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size()) return nullptr;
  ListFile& file = files_[static_cast<std::size_t>(handle)];
  return file.file != kNoFile ? &file : nullptr;
}

Opened Win32Host::open(std::string_view name, Access access) {
  switch (deviceOf(name)) {
    case Device::kConsole: {
      // The console is read from standard input; the log may come from a pipe.
      HANDLE process = ::GetCurrentProcess();
      // A duplicate is stored, so that closing the returned handle leaves the process's own
      // standard input open. `access` plays no part here: the copy has the rights of the original.
      HANDLE copy = nullptr;
      HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
      if (input == nullptr || input == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(process, input, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return {kOpenRefused};
      }
      return {kNoFailure, remember(copy, {})};
    }
    case Device::kNull: {
      HANDLE handle = ::CreateFileW(L"NUL", win32::desiredAccess(access), kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return {openFailureOf(::GetLastError())};
      return {kNoFailure, remember(handle, {})};
    }
    case Device::kOther:
    case Device::kNone:
      break;
  }
  const std::wstring path = resolve(name);
  DWORD attributes = win32::attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return {openFailureOf(::GetLastError())};
  // Caught before the open, because CreateFileW refuses a folder with a bare access-denied error,
  // which would give a less telling reason.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return {refusedWith(kOpenRefused, "it is a directory")};
  // The read-only attribute makes a file read-only, as under DOS.
  if (access != Access::kReadOnly && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return {refusedWith(kOpenRefused, "it is read-only")};
  }
  HANDLE handle = ::CreateFileW(path.c_str(), win32::desiredAccess(access), kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {openFailureOf(::GetLastError())};
  std::optional<std::wstring> finalPath;
  // The check is made on the opened handle rather than the name, so it judges the file that was
  // really reached through any links. The final path it finds is handed on to remember.
  if (!staysInside(name, handle, &finalPath)) {
    ::CloseHandle(handle);
    return {kNotFound};
  }
  return {kNoFailure, remember(handle, path, finalPath)};
}

Opened Win32Host::openList(std::string_view name, Access access) {
  return openListWaiting(name, access, lockWait_);
}

Opened Win32Host::openListAtOnce(std::string_view name, Access access) {
  return openListWaiting(name, access, std::chrono::milliseconds(0));
}

Opened Win32Host::openListWaiting(std::string_view name, Access access,
                                  std::chrono::milliseconds lockWait) {
  // A device has nothing to lock and is opened plainly, without the wait.
  if (deviceOf(name) != Device::kNone) return open(name, access);
  ListRewrite::Opened opened = rewrite_.openList(name, access, lockWait);
  if (opened.failure != kNoFailure) return {opened.failure};
  return {kNoFailure, store(std::move(opened.list))};
}

Opened Win32Host::create(std::string_view name) {
  const std::wstring path = resolve(name);
  // CREATE_NEW fails where the name is taken, which openFailureOf reports as kCreateRaced. DELETE
  // is asked for so that the new file can be removed through this same handle if it proves to lie
  // outside.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {openFailureOf(::GetLastError())};
  std::optional<std::wstring> finalPath;
  if (!staysInside(name, handle, &finalPath)) {
    // Made outside the drives through a link on the way: taken back.
    win32::removeWhenClosed(handle);
    ::CloseHandle(handle);
    return {kNotFound};
  }
  return {kNoFailure, remember(handle, path, finalPath)};
}

ReadResult Win32Host::read(Handle handle, std::span<char> into) {
  ListFile* file = find(handle);
  if (file == nullptr) return {kReadFailed};
  // One call reads at most kMaxChunk bytes, so a count below the size of `into` does not mean the
  // end; a count of 0 for a buffer that is not empty does.
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), win32::kMaxChunk));
  DWORD count = 0;
  rewrite_.beforeRead(*file);
  if (::ReadFile(handleOf(*file), into.data(), chunk, &count, nullptr)) {
    // What was read of a list is what its rewrite checks is still there.
    if (file->read) file->read->add(std::string_view(into.data(), count));
    return {kNoFailure, count};
  }
  // The end of a pipe arrives as an error, and is turned into the same empty success that the end
  // of a file gives.
  switch (::GetLastError()) {
    case ERROR_BROKEN_PIPE:  // the writing end of a pipe was closed: its end
    case ERROR_HANDLE_EOF:
      return {kNoFailure, 0};
    default:
      return {refusedWith(kReadFailed, ::GetLastError())};
  }
}

void Win32Host::holdReadBytes(Handle handle, std::function<std::string_view()> heldBytes) {
  if (ListFile* file = find(handle)) file->heldBytes = std::move(heldBytes);
}

void Win32Host::awaitWholeLines(Handle handle) {
  if (ListFile* file = find(handle)) rewrite_.awaitWholeLines(*file);
}

int Win32Host::seek(Handle handle, std::uint64_t offset) {
  ListFile* file = find(handle);
  if (file == nullptr) return kReadFailed;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handleOf(*file), to, nullptr, FILE_BEGIN)) return kReadFailed;
  // The record starts again at the new offset, and after the move has succeeded, so that it
  // matches the bytes the next read delivers. After a seek to 9 it covers the list from byte 9 on.
  if (file->read) file->read->restart(offset);
  return kNoFailure;
}

std::unique_ptr<Replacement> Win32Host::replace(Handle handle, int& failure) {
  ListFile* file = find(handle);
  // An unknown or closed handle sets the failure here; otherwise the rewrite protocol reports
  // through `failure`.
  if (file == nullptr) {
    failure = kWriteRefused;
    return nullptr;
  }
  return rewrite_.replace(*file, failure);
}

int Win32Host::close(Handle handle) {
  ListFile* file = find(handle);
  // Closing a handle that is not open counts as done. Once its slot has been given out again,
  // though, the same number closes the newer file.
  if (file == nullptr) return kNoFailure;
  // A list's lock goes at once: the system lets the locks of a closed handle
  // go in its own time.
  if (file->locked) platform_.unlock(file->file);
  ::CloseHandle(handleOf(*file));
  *file = ListFile();  // the slot is free for the next open
  return kNoFailure;
}

std::optional<FileIdentity> Win32Host::identify(Handle handle) {
  ListFile* file = find(handle);
  if (file == nullptr) return std::nullopt;
  // Asked of the system at each call, so the size is the present one, not that at the time of
  // opening.
  auto stamp = win32::stampOf(handleOf(*file));
  if (!stamp) return std::nullopt;
  return FileIdentity{stamp->volume, stamp->index, stamp->size};
}

}  // namespace zorvik::host
