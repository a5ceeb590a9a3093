#include "host/win32/win32_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <thread>

#include "host/command_tail.h"
#include "host/dos_name.h"
#include "host/win32/win32_failure.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_interrupt.h"
#include "host/win32/win32_text.h"

namespace zorvik::host {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMaxChunk = 1 << 30;  // one WriteFile or ReadFile at most

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::wstring fullPathOf(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

// The "\\?\" form of a full path: the system takes its components literally,
// so a component named NUL or ending in a dot is a file name like any other,
// as it is on the other hosts, and the length is not held to MAX_PATH.
std::wstring literalPath(const std::wstring& full) {
  if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// How much of a literal path is its volume: "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t rootLength(std::wstring_view path) {
  std::size_t prefix = 0;
  bool unc = false;
  if (startsWith(path, L"\\\\?\\UNC\\")) {
    prefix = 8;
    unc = true;
  } else if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\")) {
    prefix = 4;
  }
  if (unc) {
    std::size_t server = path.find(L'\\', prefix);
    if (server == std::wstring_view::npos) return path.size();
    std::size_t share = path.find(L'\\', server + 1);
    return share == std::wstring_view::npos ? path.size() : share + 1;
  }
  if (path.size() >= prefix + 2 && path[prefix + 1] == L':') {
    return std::min(prefix + 3, path.size());
  }
  return prefix;
}

void appendComponent(std::wstring& path, std::wstring_view component) {
  if (component == L"..") {  // stops at the volume's root
    const std::size_t root = rootLength(path);
    if (path.size() <= root) return;
    std::size_t end = path.back() == L'\\' ? path.size() - 1 : path.size();
    std::size_t slash = path.rfind(L'\\', end - 1);
    path.resize(slash == std::wstring::npos || slash + 1 < root ? root : slash + 1);
    return;
  }
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += component;
}

std::wstring directoryOf(const std::wstring& path) {
  std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Writes all of `bytes` at the handle's position; a write that stores nothing
// more ends it as a full disk.
int writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return writeFailureOf(::GetLastError());
    }
    if (written == 0) return kDiskFull;
    bytes.remove_prefix(written);
  }
  return kNoFailure;
}

bool seek(HANDLE handle, LONGLONG offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return ::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) != 0;
}

bool processRuns(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// Removes the temporary files that killed runs left beside `target`: named
// NAME.zorvik-PID.tmp, with no process PID running.
void removeStaleTemporaries(const std::wstring& target) {
  const std::wstring directory = directoryOf(target);
  const std::wstring prefix = target.substr(directory.size()) + L".zorvik-";
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW((directory + prefix + L"*.tmp").c_str(), FindExInfoBasic,
                                     &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> stale;
  do {
    std::wstring_view name = found.cFileName;
    if (name.size() <= prefix.size() + 4) continue;
    std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.size() > 9 || digits.find_first_not_of(L"0123456789") != std::wstring_view::npos) {
      continue;
    }
    DWORD pid = static_cast<DWORD>(std::wcstoul(std::wstring(digits).c_str(), nullptr, 10));
    if (pid != ::GetCurrentProcessId() && !processRuns(pid)) stale.emplace_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const std::wstring& name : stale) ::DeleteFileW((directory + name).c_str());
}

// What a rewrite of a locked list checks before it puts the new contents in
// place: that nobody else changed the list since it was read. Bytes added at
// its end are taken in (kListGrew); any other change has the list read again
// (kListReplaced).
class ChangeCheck {
 public:
  ChangeCheck(HANDLE list, std::wstring path, const win32::FileStamp& read)
      : list_(list), path_(std::move(path)), read_(read) {}

  int beforePlacing() {
    auto now = win32::stampOf(list_);
    if (!now) return writeFailureOf(::GetLastError());
    if (!nameStillDesignates(*now)) return kListReplaced;
    auto position = readPosition();
    if (!position) return writeFailureOf(::GetLastError());
    if (now->size > *position) {
      read_ = *now;
      othersWrote_ = true;
      return kListGrew;
    }
    if (now->size < *position || now->lastWrite != read_.lastWrite) return kListReplaced;
    return kNoFailure;
  }

  // After the new contents took the list's name: the old list is still open,
  // and a writer that opened it before may have added to it since. A list
  // that another writer was seen at is looked at once more a little later.
  int afterPlacing() {
    auto position = readPosition();
    if (!position) return kNoFailure;
    for (int look = 0; look < 2; ++look) {
      auto now = win32::stampOf(list_);
      if (!now) return kNoFailure;
      if (now->size > *position) {
        othersWrote_ = true;
        return kListGrew;
      }
      if (!othersWrote_) break;
      if (look == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return kNoFailure;
  }

 private:
  bool nameStillDesignates(const win32::FileStamp& now) const {
    HANDLE named = ::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    auto stamp = win32::stampOf(named);
    ::CloseHandle(named);
    return stamp && stamp->sameFile(now);
  }

  std::optional<std::uint64_t> readPosition() const {
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(list_, zero, &position, FILE_CURRENT)) return std::nullopt;
    return static_cast<std::uint64_t>(position.QuadPart);
  }

  HANDLE list_;
  std::wstring path_;
  win32::FileStamp read_;
  bool othersWrote_ = false;
};

// New contents written to a temporary file beside the target, flushed to
// disk and put in its place by ReplaceFileW, which keeps the target's
// attributes, security and streams; where that cannot be used (a file
// system without it), by MoveFileExW. Either way the target is whole, old or
// new, whatever fails.
class TemporaryFileReplacement : public Replacement {
 public:
  TemporaryFileReplacement(HANDLE handle, std::wstring temporary, std::wstring target,
                           std::optional<FILE_BASIC_INFO> original,
                           std::optional<ChangeCheck> check)
      : handle_(handle),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        original_(original),
        check_(std::move(check)) {}
  ~TemporaryFileReplacement() override { abandon(); }

  int write(std::string_view bytes) override {
    return writeAll(placed_ ? appended_ : handle_, bytes);
  }

  int commit() override {
    if (!placed_) {
      if (original_ && !attributesCopied_) {
        // ReplaceFileW keeps them too, but not every implementation of it
        // does, and MoveFileExW does not: the attributes (hidden, system,
        // archive...) and the creation time go with the new contents.
        FILE_BASIC_INFO kept{};
        kept.CreationTime = original_->CreationTime;
        kept.FileAttributes = original_->FileAttributes;
        ::SetFileInformationByHandle(handle_, FileBasicInfo, &kept, sizeof kept);
        attributesCopied_ = true;
      }
      if (!::FlushFileBuffers(handle_)) return fail(writeFailureOf(::GetLastError()));
      if (check_) {
        int change = check_->beforePlacing();
        if (change == kListGrew) return change;
        if (change != kNoFailure) return fail(change);
      }
      identity_ = identityOf(handle_);
      {
        // An interrupt waits until the new list is in place or the rename
        // has failed (then the temporary is still noted for it).
        InterruptsHeldOff heldOff;
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        temporaryClosed();
        if (int failure = putInPlace()) return fail(failure);
        forgetTemporary();
      }
      temporary_.clear();
      placed_ = true;
      if (!check_) return kNoFailure;
      // What is added from now on goes to the end of the new list.
      appended_ = ::CreateFileW(target_.c_str(), FILE_APPEND_DATA, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (appended_ != INVALID_HANDLE_VALUE && !::FlushFileBuffers(appended_)) {
      return fail(writeFailureOf(::GetLastError()));
    }
    if (check_ && appended_ != INVALID_HANDLE_VALUE && check_->afterPlacing() == kListGrew) {
      return kListGrew;
    }
    closeAppended();
    return kNoFailure;
  }

  void abandon() override {
    if (handle_ != INVALID_HANDLE_VALUE || !temporary_.empty()) {
      InterruptsHeldOff heldOff;
      if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
      if (!temporary_.empty()) ::DeleteFileW(temporary_.c_str());
      forgetTemporary();
    }
    temporary_.clear();
    closeAppended();
  }

  std::optional<FileIdentity> identityAfterCommit() override { return identity_; }

 private:
  static std::optional<FileIdentity> identityOf(HANDLE handle) {
    auto stamp = win32::stampOf(handle);
    if (!stamp) return std::nullopt;
    return FileIdentity{stamp->volume, stamp->index, stamp->size};
  }

  int putInPlace() {
    if (::ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr)) {
      return kNoFailure;
    }
    const DWORD error = ::GetLastError();
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old list is gone already and the
    // new one is still under its temporary name. Any other refusal leaves
    // both as they were. A plain rename puts the new one in place.
    if (::MoveFileExW(temporary_.c_str(), target_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return kNoFailure;
    }
    return writeFailureOf(error);
  }

  int fail(int failure) {
    abandon();
    return failure;
  }

  void closeAppended() {
    if (appended_ != INVALID_HANDLE_VALUE) ::CloseHandle(appended_);
    appended_ = INVALID_HANDLE_VALUE;
  }

  HANDLE handle_;
  std::wstring temporary_;  // empty once put in place or removed
  std::wstring target_;
  std::optional<FILE_BASIC_INFO> original_;
  std::optional<ChangeCheck> check_;
  std::optional<FileIdentity> identity_;
  HANDLE appended_ = INVALID_HANDLE_VALUE;  // the new list, once in place
  bool attributesCopied_ = false;
  bool placed_ = false;
};

// For a folder that takes no new file, and for devices: the contents are
// gathered and written over the old ones in one go. The part beyond the old
// end is written first, so that a full disk shows before any old byte is
// overwritten. A device (NUL) just takes the bytes.
class InPlaceReplacement : public Replacement {
 public:
  InPlaceReplacement(HANDLE handle, bool diskFile) : handle_(handle), diskFile_(diskFile) {}

  int write(std::string_view bytes) override {
    contents_.append(bytes);
    return kNoFailure;
  }

  int commit() override {
    if (!diskFile_) return writeAll(handle_, contents_);
    // An interrupt waits until the list is whole again.
    InterruptsHeldOff heldOff;
    LARGE_INTEGER oldSize;
    if (!::GetFileSizeEx(handle_, &oldSize)) return writeFailureOf(::GetLastError());
    const auto size = static_cast<LONGLONG>(contents_.size());
    const std::string_view all = contents_;
    if (size > oldSize.QuadPart) {
      const auto kept = static_cast<std::size_t>(oldSize.QuadPart);
      if (!seek(handle_, oldSize.QuadPart)) return writeFailureOf(::GetLastError());
      if (int failure = writeAll(handle_, all.substr(kept))) {
        if (seek(handle_, oldSize.QuadPart)) ::SetEndOfFile(handle_);
        return failure;
      }
    }
    const auto head = static_cast<std::size_t>(std::min(size, oldSize.QuadPart));
    if (!seek(handle_, 0)) return writeFailureOf(::GetLastError());
    if (int failure = writeAll(handle_, all.substr(0, head))) return failure;
    if (!seek(handle_, size) || !::SetEndOfFile(handle_) || !::FlushFileBuffers(handle_)) {
      return writeFailureOf(::GetLastError());
    }
    return kNoFailure;
  }

  void abandon() override { contents_.clear(); }

  std::optional<FileIdentity> identityAfterCommit() override { return std::nullopt; }

 private:
  HANDLE handle_;
  bool diskFile_;
  std::string contents_;
};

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

// The attributes of what a path names; a name that is gone for the moment
// in which another run puts a new list in its place is waited for, briefly.
DWORD attributesOf(const std::wstring& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND || std::chrono::steady_clock::now() >= deadline) {
      ::SetLastError(error);
      return INVALID_FILE_ATTRIBUTES;
    }
    if (!replacementUnderWay(path)) {
      // No temporary (any more): the name is gone, or is back already.
      attributes = ::GetFileAttributesW(path.c_str());
      return attributes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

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

}  // namespace

Win32DriveMap Win32DriveMap::fromEnvironment() {
  Win32DriveMap drives;
  std::wstring name = L"ZORVIK_DRIVE_?";
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    name.back() = static_cast<wchar_t>(drive);
    DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) continue;  // unset
    // Set to nothing, the drive stands for no folder: none of its files exist.
    if (size == 1) {
      drives.set(drive, {});
      continue;
    }
    std::wstring folder(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name.c_str(), folder.data(), size);
    if (length == 0 || length >= size) continue;
    folder.resize(length);
    drives.set(drive, std::move(folder));
  }
  return drives;
}

void Win32DriveMap::set(char drive, std::wstring folder) { folders_.set(drive, std::move(folder)); }

const std::wstring* Win32DriveMap::mappedFolder(char drive) const { return folders_.find(drive); }

std::wstring Win32DriveMap::folderOf(char drive) const {
  if (const std::wstring* folder = mappedFolder(drive)) return *folder;
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
  return std::wstring{static_cast<wchar_t>(drive), L':', L'\\'};
}

void prepareWin32Process() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  installInterruptCleanup();
}

std::vector<std::string> commandLineArguments(unsigned codePage) {
  const std::string line = narrow(::GetCommandLineW(), codePage);
  const std::size_t tail = commandTailStart(line);
  std::string program = line.substr(0, tail);
  if (program.size() >= 2 && program.front() == '"' && program.back() == '"') {
    program = program.substr(1, program.size() - 2);
  } else if (!program.empty() && program.front() == '"') {
    program.erase(0, 1);
  }
  std::vector<std::string> arguments = {program};
  for (std::string& word : splitCommandTail(std::string_view(line).substr(tail))) {
    arguments.push_back(std::move(word));
  }
  return arguments;
}

Win32Host::Win32Host(Win32DriveMap drives, unsigned codePage, std::chrono::milliseconds lockWait)
    : drives_(std::move(drives)), codePage_(codePage), lockWait_(lockWait) {}

Win32Host::~Win32Host() {
  for (OpenFile& file : files_) {
    if (file.handle != nullptr) ::CloseHandle(file.handle);
  }
}

std::wstring Win32Host::resolve(std::string_view name) const {
  DosName parsed = parseDosName(name);
  std::wstring base;
  switch (parsed.base) {
    case DosName::Base::kDrive:
      base = drives_.folderOf(parsed.drive);
      if (base.empty()) return {};  // a drive set to nothing: no such file
      break;
    case DosName::Base::kHostRoot:
      base = L"\\";
      break;
    case DosName::Base::kCurrentDirectory:
      base = L".";
      break;
  }
  std::wstring path = literalPath(fullPathOf(base));
  for (const std::string& component : parsed.components) {
    appendComponent(path, widen(component, codePage_));
  }
  return path;
}

void Win32Host::confineToDrives() { confined_ = true; }

void* Win32Host::openToLookAt(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder too; no access to the bytes.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

const std::optional<std::wstring>& Win32Host::rootOf(char key) {
  auto known = roots_.find(key);
  if (known == roots_.end()) {
    std::optional<std::wstring> root;
    std::wstring folder = key == '.' ? std::wstring(L".") : drives_.folderOf(key);
    if (!folder.empty()) {
      if (HANDLE opened = openToLookAt(literalPath(fullPathOf(folder)))) {
        root = win32::finalPathOf(opened);
        ::CloseHandle(opened);
      }
    }
    known = roots_.emplace(key, std::move(root)).first;
  }
  return known->second;
}

bool Win32Host::staysInside(std::string_view name, void* handle) {
  if (!confined_) return true;
  DosName parsed = parseDosName(name);
  // A name that starts at the root of the current drive is no drive's; one
  // that climbs above the current folder leaves it, even to come back.
  if (parsed.base == DosName::Base::kHostRoot) return false;
  if (parsed.base == DosName::Base::kCurrentDirectory && !parsed.components.empty() &&
      parsed.components.front() == "..") {
    return false;
  }
  auto path = win32::finalPathOf(handle);
  if (!path) return false;
  // Inside its own drive (the current folder for a name without one), or
  // inside the folder of any mapped drive: a link may lead from one to another.
  const char own = parsed.base == DosName::Base::kDrive ? parsed.drive : '.';
  const auto& root = rootOf(own);
  if (root && win32::isBeneath(*path, *root)) return true;
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    if (drive == own || drives_.mappedFolder(drive) == nullptr) continue;
    const auto& mapped = rootOf(drive);
    if (mapped && win32::isBeneath(*path, *mapped)) return true;
  }
  return false;
}

bool Win32Host::exists(std::string_view name) {
  const std::wstring path = resolve(name);
  if (attributesOf(path) == INVALID_FILE_ATTRIBUTES) return false;
  if (!confined_) return true;
  HANDLE handle = openToLookAt(path);
  if (handle == nullptr) return false;
  const bool inside = staysInside(name, handle);
  ::CloseHandle(handle);
  return inside;
}

Handle Win32Host::remember(void* handle, std::wstring path) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].handle == nullptr) {
      files_[i] = OpenFile{handle, std::move(path), std::nullopt};
      return static_cast<Handle>(i);
    }
  }
  files_.push_back(OpenFile{handle, std::move(path), std::nullopt});
  return static_cast<Handle>(files_.size() - 1);
}

Win32Host::OpenFile* Win32Host::find(Handle handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size()) return nullptr;
  OpenFile& file = files_[static_cast<std::size_t>(handle)];
  return file.handle != nullptr ? &file : nullptr;
}

Opened Win32Host::open(std::string_view name, Access access) {
  switch (deviceOf(name)) {
    case Device::kConsole: {
      // The console is read from standard input; the log may come from a pipe.
      HANDLE process = ::GetCurrentProcess();
      HANDLE copy = nullptr;
      HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
      if (input == nullptr || input == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(process, input, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return {kOpenRefused};
      }
      return {kNoFailure, remember(copy, {})};
    }
    case Device::kNull: {
      HANDLE handle = ::CreateFileW(L"NUL", desiredAccess(access), kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return {openFailureOf(::GetLastError())};
      return {kNoFailure, remember(handle, {})};
    }
    case Device::kOther:
    case Device::kNone:
      break;
  }
  std::wstring path = resolve(name);
  DWORD attributes = attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return {openFailureOf(::GetLastError())};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {kOpenRefused};
  // The read-only attribute makes a file read-only, as under DOS.
  if (access != Access::kReadOnly && (attributes & FILE_ATTRIBUTE_READONLY)) return {kOpenRefused};
  HANDLE handle = ::CreateFileW(path.c_str(), desiredAccess(access), kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {openFailureOf(::GetLastError())};
  if (!staysInside(name, handle)) {
    ::CloseHandle(handle);
    return {kNotFound};
  }
  return {kNoFailure, remember(handle, std::move(path))};
}

Opened Win32Host::openList(std::string_view name, Access access) {
  if (deviceOf(name) != Device::kNone) return open(name, access);
  const std::wstring path = resolve(name);
  const auto deadline = std::chrono::steady_clock::now() + lockWait_;
  const auto lookAgainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return {openFailureOf(::GetLastError())};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {kOpenRefused};
    if (access != Access::kReadOnly && (attributes & FILE_ATTRIBUTE_READONLY)) {
      return {kOpenRefused};
    }
    HANDLE handle = ::CreateFileW(path.c_str(), desiredAccess(access), kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // Gone for a moment (another run puts a new list in place): looked at
      // again, for a little while.
      if (error == ERROR_FILE_NOT_FOUND && std::chrono::steady_clock::now() < lookAgainUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      return {openFailureOf(error)};
    }
    // A list is a file on a disk: not a pipe, a device or a console.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      return {kOpenRefused};
    }
    if (!staysInside(name, handle)) {
      ::CloseHandle(handle);
      return {kNotFound};
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const win32::LockOutcome locked =
        win32::lockForRun(handle, std::max(left, std::chrono::milliseconds(0)));
    if (locked == win32::LockOutcome::kBusy) {
      ::CloseHandle(handle);
      return {kListBusy};
    }
    auto stamp = win32::stampOf(handle);
    if (locked == win32::LockOutcome::kTaken) {
      // Another run may have put a new list in place while this one waited:
      // the lock counts only while the name still designates the locked file.
      HANDLE named = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      auto namedStamp = named == INVALID_HANDLE_VALUE ? std::nullopt : win32::stampOf(named);
      if (named != INVALID_HANDLE_VALUE) ::CloseHandle(named);
      if (!stamp || !namedStamp || !namedStamp->sameFile(*stamp)) {
        ::CloseHandle(handle);
        continue;
      }
    }
    Handle remembered = remember(handle, path);
    if (locked == win32::LockOutcome::kTaken)
      files_[static_cast<std::size_t>(remembered)].asRead = stamp;
    return {kNoFailure, remembered};
  }
}

Opened Win32Host::create(std::string_view name) {
  std::wstring path = resolve(name);
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {openFailureOf(::GetLastError())};
  if (!staysInside(name, handle)) {
    // Made outside the drives through a link on the way: taken back.
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    ::CloseHandle(handle);
    return {kNotFound};
  }
  return {kNoFailure, remember(handle, std::move(path))};
}

ReadResult Win32Host::read(Handle handle, std::span<char> into) {
  OpenFile* file = find(handle);
  if (file == nullptr) return {kReadFailed};
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), kMaxChunk));
  DWORD count = 0;
  if (::ReadFile(file->handle, into.data(), chunk, &count, nullptr)) return {kNoFailure, count};
  switch (::GetLastError()) {
    case ERROR_BROKEN_PIPE:  // the writing end of a pipe was closed: its end
    case ERROR_HANDLE_EOF:
      return {kNoFailure, 0};
    default:
      return {kReadFailed};
  }
}

// Windows offers no cheap way to learn that nobody else has a file open
// (leases have no counterpart short of opportunistic locks): lists are read
// as they stand.
void Win32Host::awaitWholeLines(Handle) {}

int Win32Host::seek(Handle handle, std::uint64_t offset) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kReadFailed;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN) ? kNoFailure : kReadFailed;
}

std::unique_ptr<Replacement> Win32Host::replace(Handle handle, int& failure) {
  failure = kNoFailure;
  OpenFile* file = find(handle);
  if (file == nullptr) {
    failure = kWriteRefused;
    return nullptr;
  }
  HANDLE list = file->handle;
  const bool diskFile = ::GetFileType(list) == FILE_TYPE_DISK;
  if (file->path.empty() || !diskFile) return std::make_unique<InPlaceReplacement>(list, diskFile);
  // The file as the system found it: its real name, in the case it has on
  // disk, where a link or junction on the way led.
  std::wstring target = win32::finalPathOf(list).value_or(file->path);
  // Leftovers of killed runs go once a run, at the first rewrite of the list.
  if (cleanedTargets_.insert(target).second) removeStaleTemporaries(target);
  std::wstring temporary =
      target + L".zorvik-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Created and noted for an interrupt in one step.
    InterruptsHeldOff heldOff;
    HANDLE created = ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      // The temporary must be where it was asked for, beside the list: a
      // folder on the way swapped for a link since the list was opened
      // would have put it elsewhere.
      auto made = win32::finalPathOf(created);
      if (!made || !win32::isBeneath(*made, temporary)) {
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        ::SetFileInformationByHandle(created, FileDispositionInfo, &remove, sizeof remove);
        ::CloseHandle(created);
        failure = kWriteRefused;
        return nullptr;
      }
      noteTemporary(temporary, created);
      FILE_BASIC_INFO original{};
      bool known = ::GetFileInformationByHandleEx(list, FileBasicInfo, &original, sizeof original);
      std::optional<ChangeCheck> check;
      if (file->asRead) check.emplace(list, file->path, *file->asRead);
      return std::make_unique<TemporaryFileReplacement>(
          created, temporary, target,
          known ? std::optional<FILE_BASIC_INFO>(original) : std::nullopt, std::move(check));
    }
    // A leftover under this process's own number is from a dead run.
    if (::GetLastError() != ERROR_FILE_EXISTS || !::DeleteFileW(temporary.c_str())) break;
  }
  return std::make_unique<InPlaceReplacement>(list, true);
}

int Win32Host::close(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kNoFailure;
  ::CloseHandle(file->handle);
  *file = OpenFile{};
  return kNoFailure;
}

DriveMapping Win32Host::drive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (const std::wstring* folder = drives_.mappedFolder(letter)) {
    if (folder->empty()) return {DriveMapping::State::kEmpty, {}};
    const std::string setting = narrow(*folder, codePage_);
    DWORD attributes = ::GetFileAttributesW(literalPath(fullPathOf(*folder)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return {DriveMapping::State::kNotADirectory, setting};
    }
    return {DriveMapping::State::kMapped, setting};
  }
  // Unmapped: the Windows drive of that letter, when there is one.
  const std::wstring root = drives_.folderOf(letter);
  if (::GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) return {DriveMapping::State::kUnset, {}};
  return {DriveMapping::State::kMapped, narrow(root, codePage_)};
}

std::optional<FileIdentity> Win32Host::identify(std::string_view name) {
  HANDLE handle = openToLookAt(resolve(name));
  if (handle == nullptr) return std::nullopt;
  std::optional<win32::FileStamp> stamp;
  if (staysInside(name, handle)) stamp = win32::stampOf(handle);
  ::CloseHandle(handle);
  if (!stamp) return std::nullopt;
  return FileIdentity{stamp->volume, stamp->index, stamp->size};
}

std::optional<FileIdentity> Win32Host::identify(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return std::nullopt;
  auto stamp = win32::stampOf(file->handle);
  if (!stamp) return std::nullopt;
  return FileIdentity{stamp->volume, stamp->index, stamp->size};
}

std::string Win32Host::hostPath(std::string_view name) {
  // The drive's folder as the variable gives it, then each component in the
  // case it has on disk (as given where there is none), so that every name of
  // one file gives one host path.
  DosName parsed = parseDosName(name);
  std::wstring shown;
  switch (parsed.base) {
    case DosName::Base::kDrive:
      shown = drives_.folderOf(parsed.drive);
      break;
    case DosName::Base::kHostRoot:
      shown = L"\\";
      break;
    case DosName::Base::kCurrentDirectory:
      break;
  }
  std::wstring probe = literalPath(fullPathOf(shown.empty() ? std::wstring(L".") : shown));
  std::wstring deepestFound = probe;
  for (const std::string& component : parsed.components) {
    std::wstring wide = widen(component, codePage_);
    appendComponent(probe, wide);
    if (wide != L".." && wide.find_first_of(L"*?") == std::wstring::npos) {
      WIN32_FIND_DATAW found;
      HANDLE search = ::FindFirstFileW(probe.c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) {
        wide = found.cFileName;
        deepestFound = probe;
        ::FindClose(search);
      }
    }
    if (!shown.empty() && shown.back() != L'\\' && shown.back() != L'/') shown += L'\\';
    shown += wide;
  }
  if (confined_) {
    // A name that leads out of the drives has none: judged by the deepest
    // part of it that exists.
    HANDLE handle = openToLookAt(deepestFound);
    const bool inside = handle != nullptr && staysInside(name, handle);
    if (handle != nullptr) ::CloseHandle(handle);
    if (!inside) return {};
  }
  return narrow(shown, codePage_);
}

namespace {

class FileLock : public Lock {
 public:
  explicit FileLock(HANDLE handle) : handle_(handle) {}
  ~FileLock() override { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<Lock> Win32Host::lock(std::string_view path, int& failure) {
  failure = kNoFailure;
  HANDLE handle = ::CreateFileW(widen(path, codePage_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failure = openFailureOf(::GetLastError());
    return nullptr;
  }
  OVERLAPPED whole{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ::CloseHandle(handle);
    failure = kOpenRefused;
    return nullptr;
  }
  return std::make_unique<FileLock>(handle);
}

int Win32Host::readWhole(std::string_view path, std::string& bytes, bool& missing) {
  return win32::readWholeFile(widen(path, codePage_), bytes, missing);
}

int Win32Host::writeWhole(std::string_view path, std::string_view bytes, bool durable) {
  return win32::writeWholeFile(widen(path, codePage_), bytes, durable);
}

int Win32Host::writeConsole(std::string_view bytes) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  bool progress = false;
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
    DWORD written = 0;
    BOOL done = ::WriteFile(output, bytes.data(), chunk, &written, nullptr);
    if (!done || written == 0) {
      // A line stored in part is passed over; one stored not at all is refused.
      if (progress) return kNoFailure;
      if (done) return kDiskFull;
      return writeFailureOf(::GetLastError());
    }
    progress = true;
    bytes.remove_prefix(written);
  }
  return kNoFailure;
}

void Win32Host::writeError(std::string_view bytes) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(error, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace zorvik::host
