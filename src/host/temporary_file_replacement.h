#ifndef ZORVIK_HOST_TEMPORARY_FILE_REPLACEMENT_H
#define ZORVIK_HOST_TEMPORARY_FILE_REPLACEMENT_H

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host/change_check.h"
#include "host/host.h"
#include "host/list_platform.h"

namespace zorvik::host {

// New contents written to a temporary file beside the target, flushed to disk
// and put under its name at once, so that the target is always whole, old or
// new. The temporary gets the target's metadata before it is flushed.
class TemporaryFileReplacement : public Replacement {
 public:
  // `finished`: the list as this run left it, once the rewrite is whole.
  TemporaryFileReplacement(ListPlatform& platform, ListFile list, NativeFile temporary,
                           std::string temporaryName, FileStatus original,
                           std::optional<ChangeCheck> check,
                           std::function<void(const FileStatus&)> finished)
      : platform_(platform),
        list_(std::move(list)),
        file_(temporary),
        temporary_(std::move(temporaryName)),
        original_(original),
        check_(std::move(check)),
        finished_(std::move(finished)) {}
  ~TemporaryFileReplacement() override { abandon(); }

  int write(std::string_view bytes) override;
  // All in one call to the system while nothing is in place yet.
  int writePieces(std::span<const std::string_view> pieces, std::size_t blockBytes,
                  bool& blocksWritten) override;
  // The temporary file (or, once in place, the list) as it stands.
  std::optional<FileIdentity> identityAfterCommit() override;
  // Gives the temporary the list's metadata and flushes it.
  int prepare() override;
  int commit() override;
  void abandon() override;

 private:
  int fail(int failure) {
    abandon();
    return failure;
  }
  // The file as it stands, looked at once after the last write: its owner,
  // group and mode may have been set since, which change neither its
  // identity, its length nor its modification time.
  const std::optional<FileStatus>& lookedAt();
  int closeAll();

  ListPlatform& platform_;
  ListFile list_;
  NativeFile file_;        // the temporary, then the list in place; kNoFile when closed
  std::string temporary_;  // empty once in place or removed
  FileStatus original_;
  std::optional<ChangeCheck> check_;
  std::function<void(const FileStatus&)> finished_;
  std::optional<FileStatus> looked_;  // see lookedAt
  bool metadataCopied_ = false;
  bool flushed_ = false;  // nothing written since the temporary was flushed
  bool placed_ = false;
  bool appending_ = false;  // the list in place is written at its end
};

}  // namespace zorvik::host

#endif
