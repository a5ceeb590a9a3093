#ifndef ZORVIK_HOST_WIN32_LIST_PLATFORM_H
#define ZORVIK_HOST_WIN32_LIST_PLATFORM_H

#include <cstdint>
#include <optional>
#include <string>

#include "host/list_platform.h"

namespace zorvik::host {

class Win32Host;

// The rewrite protocol's primitives on Windows: HANDLEs, names by full path
// (the folder of a list as the system found it, links and junctions
// resolved), a LockFileEx lock over the whole file, ReplaceFileW. There is no
// cheap way to know that nobody else has a file open, no gathered write, no
// way to reserve room and no folder to flush; temporaries are named by the
// process's number.
class Win32ListPlatform : public ListPlatform {
 public:
  explicit Win32ListPlatform(Win32Host& host) : host_(host) {}

  // What the protocol knows of a disk file open under `file`, whose name
  // resolved to `path`: its folder and name as the system found them.
  static ListFile fileOf(NativeFile file, const std::wstring& path,
                         const std::optional<std::wstring>& finalPath = std::nullopt);

  std::optional<FileStatus> statusOf(NativeFile file) override;
  std::optional<FileStatus> statusByName(const ListFile& list) override;
  OpenedList openList(std::string_view name, Access access) override;
  void forgetLookups() override {}
  LockTry tryLock(NativeFile file) override;
  void unlock(NativeFile file) override;
  bool nameCheckedAfterEveryLock() const override { return true; }
  Created createTemporary(const ListFile& list, const std::string& name,
                          const FileStatus& original) override;
  std::string temporaryPart(bool drawAnew) override;
  bool takenNameRemoved(const ListFile& list, const std::string& name) override;
  int write(NativeFile file, std::string_view bytes) override;
  std::size_t writeGathered(NativeFile, std::span<const std::string_view>) override { return 0; }
  int writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) override;
  int reserve(NativeFile, std::uint64_t) override { return kUnsupported; }
  int setLength(NativeFile file, std::uint64_t size) override;
  std::optional<std::size_t> readAt(NativeFile file, std::span<char> into,
                                    std::uint64_t offset) override;
  int flush(NativeFile file) override;
  int flushDirectory(const ListFile&) override { return kNoFailure; }
  int copyMetadata(const ListFile& list, NativeFile temporary, const FileStatus& original,
                   const std::optional<FileStatus>& current) override;
  Placed placeTemporary(const ListFile& list, NativeFile temporary,
                        const std::string& name) override;
  NativeFile openAppending(const ListFile& list, NativeFile placed) override;
  void removeTemporary(const ListFile& list, NativeFile temporary,
                       const std::string& name) override;
  int close(NativeFile file) override;
  // Nobody's opens of a file can be known cheaply (leases have no
  // counterpart short of opportunistic locks).
  bool awaitAlone(NativeFile, int&, const std::function<bool()>&) override { return false; }
  void letGo(NativeFile) override {}
  std::vector<std::string> namesHolding(const ListFile& list, std::string_view part) override;
  bool removeName(const ListFile& list, const std::string& name) override;
  bool processRuns(long pid) override;
  long ownProcess() override;
  void noteOwnChange(const ListFile&) override {}
  std::unique_ptr<HeldOff> holdOff() override;
  // In the time scale of the files' times: seconds since 1601.
  std::int64_t wallSeconds() override;

 private:
  Win32Host& host_;
  // A temporary name found taken that could not be removed: the list is then
  // rewritten in place.
  std::wstring stuckName_;
};

}  // namespace zorvik::host

#endif
