#ifndef ZORVIK_HOST_POSIX_LIST_PLATFORM_H
#define ZORVIK_HOST_POSIX_LIST_PLATFORM_H

#include <array>
#include <cstdint>
#include <string>

#include "host/list_platform.h"

namespace zorvik::host {

class PosixHost;

// The rewrite protocol's primitives on POSIX: descriptors, names opened
// beneath the directory a walk found (held open), flock and an
// open-file-description record lock, a write lease to know that nobody
// else has a file open, rename within the directory.
class PosixListPlatform : public ListPlatform {
 public:
  explicit PosixListPlatform(PosixHost& host) : host_(host) {}

  std::optional<FileStatus> statusOf(NativeFile file) override;
  std::optional<FileStatus> statusByName(const ListFile& list) override;
  OpenedList openList(std::string_view name, Access access) override;
  void forgetLookups() override;
  LockTry tryLock(NativeFile file) override;
  void unlock(NativeFile file) override;
  bool nameCheckedAfterEveryLock() const override { return false; }
  Created createTemporary(const ListFile& list, const std::string& name,
                          const FileStatus& original) override;
  std::string temporaryPart(bool drawAnew) override;
  bool takenNameRemoved(const ListFile&, const std::string&) override { return false; }
  int write(NativeFile file, std::string_view bytes) override;
  std::size_t writeGathered(NativeFile file, std::span<const std::string_view> pieces) override;
  int writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) override;
  int reserve(NativeFile file, std::uint64_t size) override;
  int setLength(NativeFile file, std::uint64_t size) override;
  std::optional<std::size_t> readAt(NativeFile file, std::span<char> into,
                                    std::uint64_t offset) override;
  int flush(NativeFile file) override;
  int flushDirectory(const ListFile& list) override;
  int copyMetadata(const ListFile& list, NativeFile temporary, const FileStatus& original,
                   const std::optional<FileStatus>& current) override;
  Placed placeTemporary(const ListFile& list, NativeFile temporary,
                        const std::string& name) override;
  NativeFile openAppending(const ListFile& list, NativeFile placed) override;
  void removeTemporary(const ListFile& list, NativeFile temporary,
                       const std::string& name) override;
  int close(NativeFile file) override;
  bool awaitAlone(NativeFile file, int& heldOpen, const std::function<bool()>& stop) override;
  void letGo(NativeFile file) override;
  std::vector<std::string> namesHolding(const ListFile& list, std::string_view part) override;
  bool removeName(const ListFile& list, const std::string& name) override;
  bool processRuns(long pid) override;
  long ownProcess() override;
  void noteOwnChange(const ListFile& list) override;
  std::unique_ptr<HeldOff> holdOff() override;
  std::int64_t wallSeconds() override;

 private:
  // Whether a new file in the list's directory gets the list's owner and
  // group anyway: they need not be set again.
  bool ownerKept(const ListFile& list, const FileStatus& original) const;
  std::uint64_t randomValue();

  PosixHost& host_;
  std::array<std::uint64_t, 32> randomValues_{};
  std::size_t randomLeft_ = 0;  // of randomValues_, not used yet
  std::string temporaryPart_;   // drawn at first use
  long ownProcess_ = -1;        // asked once
};

}  // namespace zorvik::host

#endif
