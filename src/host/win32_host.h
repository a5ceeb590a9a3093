#ifndef ZORVIK_HOST_WIN32_HOST_H
#define ZORVIK_HOST_WIN32_HOST_H

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace zorvik::host {

// The drive map on Windows: drive X is the folder named by ZORVIK_DRIVE_X
// when that is set (an emulator's mount folder standing for C:, say), and
// the Windows drive X: itself otherwise.
class Win32DriveMap {
 public:
  static Win32DriveMap fromEnvironment();
  void set(char drive, std::wstring folder);
  // The folder that stands for the drive: the mapped one, or "X:\".
  std::wstring folderOf(char drive) const;

 private:
  std::array<std::optional<std::wstring>, 26> folders_;
};

// Standard input, output and error in binary mode (no CR LF translation in
// the C runtime), and no system dialog for a drive without a medium.
void prepareWin32Process();

// The process's arguments: its command line (GetCommandLineW) in the bytes
// of `codePage`, the program's name first, then the words of the tail.
std::vector<std::string> commandLineArguments(unsigned codePage);

// The real system on Windows: DOS names on Windows drives or mapped folders,
// files through the wide-character Win32 API, the console on the standard
// handles. Names are taken from the program's bytes in `codePage`; the file
// system's own case-insensitivity finds a name in any case.
class Win32Host : public Host {
 public:
  Win32Host(Win32DriveMap drives, unsigned codePage);
  ~Win32Host() override;

  bool exists(std::string_view name) override;
  Opened open(std::string_view name, Access access) override;
  Opened create(std::string_view name) override;
  ReadResult read(Handle handle, std::span<char> into) override;
  std::unique_ptr<Replacement> replace(Handle handle, int& failure) override;
  int close(Handle handle) override;
  int writeConsole(std::string_view bytes) override;
  void writeError(std::string_view bytes) override;

  // The full Win32 path (in the "\\?\" form, taken literally by the system)
  // that a DOS name designates.
  std::wstring resolve(std::string_view name) const;

 private:
  struct OpenFile {
    void* handle = nullptr;  // a HANDLE; null when the slot is free
    std::wstring path;       // empty for devices
  };
  Handle remember(void* handle, std::wstring path);
  OpenFile* find(Handle handle);

  Win32DriveMap drives_;
  unsigned codePage_;
  std::vector<OpenFile> files_;
  std::set<std::wstring> cleanedTargets_;  // lists whose stale temporaries are gone
};

}  // namespace zorvik::host

#endif
