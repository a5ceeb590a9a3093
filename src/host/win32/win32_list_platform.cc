#include "host/win32/win32_list_platform.h"

#include <windows.h>

#include <algorithm>

#include "host/win32/win32_calls.h"
#include "host/win32/win32_failure.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_host.h"
#include "host/win32/win32_interrupt.h"
#include "host/win32/win32_text.h"

namespace zorvik::host {
namespace {

using win32::kShareAll;

constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;  // of 100 ns

HANDLE handleOf(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
NativeFile nativeOf(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

// The folder of a list, with its trailing backslash.
const std::wstring& folderOf(const ListFile& list) {
  return *static_cast<const std::wstring*>(list.directory.get());
}

std::wstring pathOf(const ListFile& list, std::string_view name) {
  return folderOf(list) + win32::wideOf(name);
}

OVERLAPPED overlappedAt(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Keeps a handle's position across calls that give their own offset: on a
// handle opened for synchronous use, ReadFile and WriteFile at an offset
// leave the position after the bytes they moved.
class PositionKept {
 public:
  explicit PositionKept(HANDLE handle) : handle_(handle) {
    const LARGE_INTEGER zero{};
    kept_ = ::SetFilePointerEx(handle_, zero, &position_, FILE_CURRENT) != 0;
  }
  ~PositionKept() {
    if (kept_) ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
  }
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;

 private:
  HANDLE handle_;
  LARGE_INTEGER position_{};
  bool kept_;
};

FileStatus statusFrom(const win32::FileStamp& stamp) {
  FileStatus status;
  status.device = stamp.volume;
  status.inode = stamp.index;
  status.size = stamp.size;
  status.modifiedSeconds = static_cast<std::int64_t>(stamp.lastWrite / kFileTimeUnitsPerSecond);
  status.modifiedFraction = static_cast<std::int64_t>(stamp.lastWrite % kFileTimeUnitsPerSecond);
  return status;
}

class Win32HeldOff : public ListPlatform::HeldOff {
  InterruptsHeldOff held_;
};

}  // namespace

ListFile Win32ListPlatform::fileOf(NativeFile file, const std::wstring& path,
                                   const std::optional<std::wstring>& finalPath) {
  // The file as the system found it: its real name, in the case it has on
  // disk, where a link or junction on the way led.
  const std::wstring found =
      finalPath ? *finalPath : win32::finalPathOf(handleOf(file)).value_or(path);
  const std::size_t slash = found.rfind(L'\\') + 1;  // npos + 1 is 0: no folder
  std::optional<std::string> name = win32::utf8Of(std::wstring_view(found).substr(slash));
  if (!name) {
    // A name on disk without an exact UTF-8 form: the name it was found by,
    // which designates the same file there, serves.
    name = win32::utf8Of(std::wstring_view(path).substr(path.rfind(L'\\') + 1));
  }
  ListFile list;
  list.file = file;
  list.directory = std::make_shared<const std::wstring>(found.substr(0, slash));
  list.name = name.value_or(std::string());
  list.path = narrow(found, CP_UTF8);
  return list;
}

std::optional<FileStatus> Win32ListPlatform::statusOf(NativeFile file) {
  const HANDLE handle = handleOf(file);
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
  const std::optional<win32::FileStamp> stamp = win32::stampOf(handle);
  if (!stamp && disk) return std::nullopt;
  // A device, a pipe or the console has no stamp to speak of.
  FileStatus status = stamp ? statusFrom(*stamp) : FileStatus();
  status.regular = disk;
  return status;
}

std::optional<FileStatus> Win32ListPlatform::statusByName(const ListFile& list) {
  // Opened without access to the bytes: a lock on them does not matter.
  HANDLE named = ::CreateFileW(pathOf(list, list.name).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileStatus> status = statusOf(nativeOf(named));
  ::CloseHandle(named);
  return status;
}

ListPlatform::OpenedList Win32ListPlatform::openList(std::string_view name, Access access) {
  OpenedList opened;
  const std::wstring path = host_.resolve(name);
  const DWORD attributes = win32::attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    opened.failure = openFailureOf(error);
    opened.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return opened;
  }
  // The read-only attribute makes a file read-only, as under DOS.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    opened.failure = refusedWith(kOpenRefused, "it is a directory");
    return opened;
  }
  if (access != Access::kReadOnly && (attributes & FILE_ATTRIBUTE_READONLY)) {
    opened.failure = refusedWith(kOpenRefused, "it is read-only");
    return opened;
  }
  HANDLE handle = ::CreateFileW(path.c_str(), win32::desiredAccess(access), kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    opened.failure = openFailureOf(error);
    opened.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return opened;
  }
  // A list is a file on a disk: not a pipe, a device or a console.
  std::optional<FileStatus> status = statusOf(nativeOf(handle));
  if (!status || !status->regular) {
    ::CloseHandle(handle);
    opened.failure = refusedWith(kOpenRefused, "it is not a regular file");
    return opened;
  }
  std::optional<std::wstring> finalPath;
  if (!host_.staysInside(name, handle, &finalPath)) {
    ::CloseHandle(handle);
    opened.failure = kNotFound;
    return opened;
  }
  opened.list = fileOf(nativeOf(handle), path, finalPath);
  opened.status = *status;
  return opened;
}

ListPlatform::LockTry Win32ListPlatform::tryLock(NativeFile file) {
  // Every byte, as DOS sharing locks a file; other runs and programs that
  // lock records wait for it.
  OVERLAPPED whole{};
  if (::LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
    return LockTry::kTaken;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return LockTry::kBusy;
  return LockTry::kUnsupported;  // a file system without locks: none taken
}

void Win32ListPlatform::unlock(NativeFile file) {
  OVERLAPPED whole{};
  ::UnlockFileEx(handleOf(file), 0, MAXDWORD, MAXDWORD, &whole);
}

ListPlatform::Created Win32ListPlatform::createTemporary(const ListFile& list,
                                                         const std::string& name,
                                                         const FileStatus&) {
  const std::wstring path = pathOf(list, name);
  Created created;
  // Created and noted for an interrupt in one step.
  InterruptsHeldOff heldOff;
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A name found taken before and not removed, or a folder that refuses
    // the file: the list is rewritten in place.
    const bool taken = ::GetLastError() == ERROR_FILE_EXISTS && path != stuckName_;
    stuckName_.clear();
    created.outcome = taken ? Created::kTaken : Created::kNoNewFiles;
    return created;
  }
  // The temporary must be where it was asked for, beside the list: a folder
  // on the way swapped for a link since the list was opened would have put
  // it elsewhere.
  auto made = win32::finalPathOf(handle);
  if (!made || !win32::isBeneath(*made, path)) {
    win32::removeWhenClosed(handle);
    ::CloseHandle(handle);
    created.failure = kWriteRefused;
    return created;
  }
  noteTemporary(path, handle);
  created.outcome = Created::kMade;
  created.file = nativeOf(handle);
  return created;
}

std::string Win32ListPlatform::temporaryPart(bool) {
  // Runs on Windows take the process's number: the cleanup of leftovers
  // tells a dead run's from a running one's by it.
  return std::to_string(ownProcess());
}

bool Win32ListPlatform::takenNameRemoved(const ListFile& list, const std::string& name) {
  // A leftover under this process's own number is from a dead run.
  const std::wstring path = pathOf(list, name);
  if (::DeleteFileW(path.c_str())) return true;
  stuckName_ = path;
  return false;
}

int Win32ListPlatform::write(NativeFile file, std::string_view bytes) {
  return win32::writeAll(handleOf(file), bytes);
}

int Win32ListPlatform::writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) {
  const HANDLE handle = handleOf(file);
  PositionKept kept(handle);
  while (!bytes.empty()) {
    OVERLAPPED at = overlappedAt(offset);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), win32::kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, &at)) {
      return writeFailureOf(::GetLastError());
    }
    if (written == 0) return kDiskFull;
    bytes.remove_prefix(written);
    offset += written;
  }
  return kNoFailure;
}

int Win32ListPlatform::setLength(NativeFile file, std::uint64_t size) {
  const HANDLE handle = handleOf(file);
  PositionKept kept(handle);
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
    return writeFailureOf(::GetLastError());
  }
  return kNoFailure;
}

std::optional<std::size_t> Win32ListPlatform::readAt(NativeFile file, std::span<char> into,
                                                     std::uint64_t offset) {
  const HANDLE handle = handleOf(file);
  PositionKept kept(handle);
  OVERLAPPED at = overlappedAt(offset);
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), win32::kMaxChunk));
  DWORD count = 0;
  if (::ReadFile(handle, into.data(), chunk, &count, &at)) return count;
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  return std::nullopt;
}

int Win32ListPlatform::flush(NativeFile file) {
  return ::FlushFileBuffers(handleOf(file)) ? kNoFailure : writeFailureOf(::GetLastError());
}

int Win32ListPlatform::copyMetadata(const ListFile& list, NativeFile temporary, const FileStatus&,
                                    const std::optional<FileStatus>&) {
  // ReplaceFileW keeps them too, but not every implementation of it does,
  // and MoveFileExW does not: the attributes (hidden, system, archive...)
  // and the creation time go with the new contents. Zero times stay as they are.
  FILE_BASIC_INFO original{};
  if (::GetFileInformationByHandleEx(handleOf(list.file), FileBasicInfo, &original,
                                     sizeof original)) {
    FILE_BASIC_INFO kept{};
    kept.CreationTime = original.CreationTime;
    kept.FileAttributes = original.FileAttributes;
    ::SetFileInformationByHandle(handleOf(temporary), FileBasicInfo, &kept, sizeof kept);
  }
  return kNoFailure;
}

ListPlatform::Placed Win32ListPlatform::placeTemporary(const ListFile& list, NativeFile temporary,
                                                       const std::string& name) {
  const std::wstring target = pathOf(list, list.name);
  const std::wstring replacement = pathOf(list, name);
  // An interrupt waits until the new list is in place or the rename has
  // failed (then the temporary is still noted for it). ReplaceFileW keeps
  // the target's attributes, security and streams; where it cannot be used
  // (a file system without it), a rename does the same for the contents.
  InterruptsHeldOff heldOff;
  ::CloseHandle(handleOf(temporary));
  temporaryClosed();
  if (!::ReplaceFileW(target.c_str(), replacement.c_str(), nullptr,
                      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                      nullptr)) {
    const DWORD error = ::GetLastError();
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old list is gone already and the
    // new one is still under its temporary name. Any other refusal leaves
    // both as they were.
    if (!::MoveFileExW(replacement.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {writeFailureOf(error), kNoFile};
    }
  }
  forgetTemporary();
  return {kNoFailure, kNoFile};
}

NativeFile Win32ListPlatform::openAppending(const ListFile& list, NativeFile) {
  HANDLE appended = ::CreateFileW(pathOf(list, list.name).c_str(), FILE_APPEND_DATA, kShareAll,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return appended == INVALID_HANDLE_VALUE ? kNoFile : nativeOf(appended);
}

void Win32ListPlatform::removeTemporary(const ListFile& list, NativeFile temporary,
                                        const std::string& name) {
  InterruptsHeldOff heldOff;
  if (temporary != kNoFile) ::CloseHandle(handleOf(temporary));
  ::DeleteFileW(pathOf(list, name).c_str());
  forgetTemporary();
}

int Win32ListPlatform::close(NativeFile file) {
  ::CloseHandle(handleOf(file));
  return kNoFailure;
}

std::vector<std::string> Win32ListPlatform::namesHolding(const ListFile& list,
                                                         std::string_view part) {
  // The file system picks the names that hold the part; each is looked at
  // again, as a pattern also matches short (8.3) names.
  const std::wstring wanted = win32::wideOf(part);
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW((folderOf(list) + L"*" + wanted + L"*").c_str(),
                                     FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name.find(wanted) == std::wstring_view::npos) continue;
    if (std::optional<std::string> utf8 = win32::utf8Of(name)) names.push_back(std::move(*utf8));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

bool Win32ListPlatform::removeName(const ListFile& list, const std::string& name) {
  return ::DeleteFileW(pathOf(list, name).c_str()) != 0;
}

bool Win32ListPlatform::processRuns(long pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

long Win32ListPlatform::ownProcess() { return static_cast<long>(::GetCurrentProcessId()); }

std::unique_ptr<ListPlatform::HeldOff> Win32ListPlatform::holdOff() {
  return std::make_unique<Win32HeldOff>();
}

std::int64_t Win32ListPlatform::wallSeconds() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const std::uint64_t units = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return static_cast<std::int64_t>(units / kFileTimeUnitsPerSecond);
}

}  // namespace zorvik::host
