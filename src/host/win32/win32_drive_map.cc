// The drive map: the folders that ZORVIK_DRIVE_X names, or the Windows drives.
#include <windows.h>

#include "host/win32/win32_calls.h"
#include "host/win32/win32_host.h"
#include "host/win32/win32_text.h"

namespace zorvik::host {

Win32DriveMap Win32DriveMap::fromEnvironment() {
  Win32DriveMap drives;
  std::wstring name = L"ZORVIK_DRIVE_?";
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    name.back() = static_cast<wchar_t>(drive);
    // The size counts the closing null, so 0 is unset and 1 is set to nothing. The two must stay
    // apart, as only an unset drive falls back to the Windows drive.
    DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) continue;  // unset
    // Set to nothing, the drive stands for no folder: none of its files exist.
    if (size == 1) {
      drives.set(drive, {});
      continue;
    }
    std::wstring folder(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name.c_str(), folder.data(), size);
    // The variable went away or grew between the two calls; the drive is then left unset.
    if (length == 0 || length >= size) continue;
    folder.resize(length);
    drives.set(drive, std::move(folder));
  }
  return drives;
}

void Win32DriveMap::set(char drive, std::wstring folder) { folders_.set(drive, std::move(folder)); }

const std::wstring* Win32DriveMap::mappedFolder(char drive) const { return folders_.find(drive); }

std::wstring Win32DriveMap::folderOf(char drive) const {
  // Tests the pointer, not the text: a drive set to nothing gives an empty folder, not the Windows
  // drive.
  if (const std::wstring* folder = mappedFolder(drive)) return *folder;
  // Lower and upper case lie 32 apart, so an unmapped 'd' gives the root of D:.
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
  return std::wstring{static_cast<wchar_t>(drive), L':', L'\\'};
}

DriveMapping Win32Host::drive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (const std::wstring* folder = drives_.mappedFolder(letter)) {
    if (folder->empty()) return {DriveMapping::State::kEmpty, {}};
    const std::string setting = narrow(*folder, codePage_);
    // The setting may be relative or long, so it is made full and literal for the look, while the
    // result reports it as it was set.
    DWORD attributes = ::GetFileAttributesW(win32::literalPath(win32::fullPathOf(*folder)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return {DriveMapping::State::kNotADirectory, setting};
    }
    return {DriveMapping::State::kMapped, setting};
  }
  // Unmapped: the Windows drive of that letter, when there is one.
  const std::wstring root = drives_.folderOf(letter);
  // A drive that exists with no disk in it has a type of its own and still counts as mapped.
  if (::GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) return {DriveMapping::State::kUnset, {}};
  return {DriveMapping::State::kMapped, narrow(root, codePage_)};
}

bool Win32Host::boardDrive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  // drive() also gives kMapped for a Windows drive without a setting, so the first test is what
  // limits this to letters with a folder of their own.
  return drives_.mappedFolder(letter) != nullptr && drive(letter).state == DriveMapping::State::kMapped;
}

}  // namespace zorvik::host
