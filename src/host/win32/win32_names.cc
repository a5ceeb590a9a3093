// How DOS names lead to Windows paths: the drives' folders, the components
// taken literally, and the confinement of the log's names to the drives.
#include <windows.h>

#include <algorithm>

#include "host/dos_name.h"
#include "host/win32/win32_calls.h"
#include "host/win32/win32_file.h"
#include "host/win32/win32_host.h"
#include "host/win32/win32_text.h"

namespace zorvik::host {
namespace {

using win32::fullPathOf;
using win32::kShareAll;
using win32::literalPath;

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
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

}  // namespace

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

void Win32Host::confineToDrives(bool confined) { confined_ = confined; }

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

bool Win32Host::staysInside(std::string_view name, void* handle,
                            std::optional<std::wstring>* finalPath) {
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
  if (finalPath != nullptr) *finalPath = path;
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
  if (win32::attributesOf(path) == INVALID_FILE_ATTRIBUTES) return false;
  if (!confined_) return true;
  HANDLE handle = openToLookAt(path);
  if (handle == nullptr) return false;
  const bool inside = staysInside(name, handle);
  ::CloseHandle(handle);
  return inside;
}

FileKind Win32Host::kindOf(std::string_view name) {
  if (!exists(name)) return FileKind::kNone;
  const DWORD attributes = win32::attributesOf(resolve(name));
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kOther : FileKind::kRegular;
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

}  // namespace zorvik::host
