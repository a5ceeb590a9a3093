#ifndef ZORVIK_HOST_WIN32_HOST_H
#define ZORVIK_HOST_WIN32_HOST_H

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/drive_table.h"
#include "host/host.h"
#include "host/list_rewrite.h"
#include "host/win32/win32_list_platform.h"

namespace zorvik::host {

// The drive map on Windows: drive X is the folder named by ZORVIK_DRIVE_X
// when that is set (an emulator's mount folder standing for C:, say), and
// the Windows drive X: itself otherwise.
class Win32DriveMap {
 public:
  static Win32DriveMap fromEnvironment();
  void set(char drive, std::wstring folder);
  // The folder that ZORVIK_DRIVE_X names, or null.
  const std::wstring* mappedFolder(char drive) const;
  // The folder that stands for the drive: the mapped one, or "X:\".
  std::wstring folderOf(char drive) const;

 private:
  DriveTable<std::wstring> folders_;
};

// Standard input, output and error in binary mode (no CR LF translation in
// the C runtime), and no system dialog for a drive without a medium.
void prepareWin32Process();

// The process's arguments: its command line (GetCommandLineW) in the bytes
// of `codePage`, the program's name first, then the words of the tail; a
// first word "/?" comes as "--help".
std::vector<std::string> commandLineArguments(unsigned codePage);

// The real system on Windows: DOS names on Windows drives or mapped folders,
// files through the wide-character Win32 API, the console on the standard
// handles. Names are taken from the program's bytes in `codePage`; the file
// system's own case-insensitivity finds a name in any case.
class Win32Host : public Host {
  friend class Win32ListPlatform;

 public:
  // The longest time a run waits for a list's lock that another run holds.
  static constexpr std::chrono::milliseconds kLockWait{60'000};

  Win32Host(Win32DriveMap drives, unsigned codePage,
            std::chrono::milliseconds lockWait = kLockWait);
  ~Win32Host() override;

  void confineToDrives(bool confined = true) override;
  bool exists(std::string_view name) override;
  FileKind kindOf(std::string_view name) override;
  Opened open(std::string_view name, Access access) override;
  Opened openList(std::string_view name, Access access) override;
  Opened openListAtOnce(std::string_view name, Access access) override;
  // A list opened with its locks waited for at most `lockWait`.
  Opened openListWaiting(std::string_view name, Access access, std::chrono::milliseconds lockWait);
  Opened create(std::string_view name) override;
  ReadResult read(Handle handle, std::span<char> into) override;
  void awaitWholeLines(Handle handle) override;
  void holdReadBytes(Handle handle, std::function<std::string_view()> heldBytes) override;
  std::unique_ptr<Replacement> replace(Handle handle, int& failure) override;
  int close(Handle handle) override;
  int seek(Handle handle, std::uint64_t offset) override;

  DriveMapping drive(char letter) override;
  // Only a drive that ZORVIK_DRIVE_X maps: a Windows drive is a whole disk.
  bool boardDrive(char letter) override;
  std::optional<FileIdentity> identify(std::string_view name) override;
  std::optional<FileIdentity> identify(Handle handle) override;
  std::string hostPath(std::string_view name) override;

  std::unique_ptr<Lock> lock(std::string_view path, int& failure) override;
  std::unique_ptr<Lock> tryLock(std::string_view path, int& failure) override;
  long processNumber() override;
  std::chrono::milliseconds lockWait() const override { return lockWait_; }
  OwnFileKind ownFileKind(std::string_view path) override;
  std::string absolutePath(std::string_view path) override;
  int readWhole(std::string_view path, std::string& bytes, bool& missing) override;
  int writeWhole(std::string_view path, std::string_view bytes, bool durable) override;
  int writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) override;

  int writeConsole(std::string_view bytes) override;
  void writeError(std::string_view bytes) override;

  // The full Win32 path (in the "\\?\" form, taken literally by the system)
  // that a DOS name designates.
  std::wstring resolve(std::string_view name) const;

  // The rewrite protocol's primitives, for tests that act at its steps.
  ListPlatform& listPlatform() { return platform_; }
  std::unique_ptr<Lock> holdOffSignals() override {
    return std::make_unique<HeldOffLock>(platform_.holdOff());
  }

 private:
  // The lock of an own file, waited for (up to the longest wait) or not.
  std::unique_ptr<Lock> lockOwn(std::string_view path, int& failure, bool waits);
  // Keeps what the rewrite protocol knows of a file opened under `handle`:
  // a disk file by the name `path` resolved to, or a device (`path` empty).
  // `finalPath`: the file's final path where it was looked up already.
  Handle remember(void* handle, const std::wstring& path,
                  const std::optional<std::wstring>& finalPath = std::nullopt);
  Handle store(ListFile file);
  ListFile* find(Handle handle);

  // Once confined: whether what the handle opened lies beneath the folder
  // that the name's drive stands for (the current folder for a name without
  // a drive), every link and junction on the way resolved.
  // `finalPath`, where given, gets the final path looked up for it.
  bool staysInside(std::string_view name, void* handle,
                   std::optional<std::wstring>* finalPath = nullptr);
  // The final path of the folder that a drive stands for ('.': the current
  // folder), found once; nothing when it cannot be opened.
  const std::optional<std::wstring>& rootOf(char key);
  // Opens what a name designates, a folder too, only to look at it.
  void* openToLookAt(const std::wstring& path);

  Win32DriveMap drives_;
  unsigned codePage_;
  std::chrono::milliseconds lockWait_;
  bool confined_ = false;
  std::map<char, std::optional<std::wstring>> roots_;  // final paths of the drives' folders
  std::vector<ListFile> files_;                        // a free slot's file is kNoFile
  Win32ListPlatform platform_{*this};
  ListRewrite rewrite_{platform_, lockWait_};
};

}  // namespace zorvik::host

#endif
