#include "host/temporary_file_replacement.h"

namespace zorvik::host {

int TemporaryFileReplacement::write(std::string_view bytes) {
  if (placed_ && !appending_) {
    // What is added once the new contents are in place goes to the end of
    // the list, after whatever other writers appended to it meanwhile.
    file_ = platform_.openAppending(list_, file_);
    if (file_ == kNoFile) return kWriteRefused;
    appending_ = true;
  }
  looked_.reset();
  flushed_ = false;
  return platform_.write(file_, bytes);
}

int TemporaryFileReplacement::writePieces(std::span<const std::string_view> pieces,
                                          std::size_t blockBytes, bool& blocksWritten) {
  if (placed_ || pieces.empty()) {
    return Replacement::writePieces(pieces, blockBytes, blocksWritten);
  }
  looked_.reset();
  flushed_ = false;
  const std::size_t stored = platform_.writeGathered(file_, pieces);
  // What it did not take goes as the writes one by one would have sent it.
  return writeFrom(stored, pieces, blockBytes, blocksWritten);
}

const std::optional<FileStatus>& TemporaryFileReplacement::lookedAt() {
  if (!looked_ && file_ != kNoFile) looked_ = platform_.statusOf(file_);
  return looked_;
}

std::optional<FileIdentity> TemporaryFileReplacement::identityAfterCommit() {
  const auto& status = lookedAt();
  if (!status) return std::nullopt;
  return status->identity();
}

int TemporaryFileReplacement::prepare() {
  if (placed_ || flushed_) return kNoFailure;
  if (!metadataCopied_) {
    if (int failure = platform_.copyMetadata(list_, file_, original_, lookedAt())) {
      return fail(failure);
    }
    metadataCopied_ = true;
  }
  if (int failure = platform_.flush(file_)) return fail(failure);
  flushed_ = true;
  return kNoFailure;
}

int TemporaryFileReplacement::commit() {
  if (!placed_) {
    if (int failure = prepare()) return failure;
    if (check_) {
      platform_.step(RewriteStep::kPlacing);
      const int change = check_->beforePlacing();
      if (change == kListGrew) {
        check_->noteOthersWrote();
        return change;
      }
      if (change != kNoFailure) return fail(change);
    }
    // Looked at before it is put in place, where the platform closes it.
    lookedAt();
    // A crash leaves the old name or the new one, each with whole contents;
    // the directory's flush makes the new one stay, before anything that
    // counts on it is recorded.
    ListPlatform::Placed placed = platform_.placeTemporary(list_, file_, temporary_);
    if (placed.failure != kNoFailure) {
      if (placed.file == kNoFile) file_ = kNoFile;
      return fail(placed.failure);
    }
    file_ = placed.file;
    temporary_.clear();
    placed_ = true;
    platform_.noteOwnChange(list_);
    if (int failure = platform_.flushDirectory(list_)) return fail(failure);
    if (check_) platform_.step(RewriteStep::kPlaced);
  } else if (file_ != kNoFile) {
    if (int failure = platform_.flush(file_)) return fail(failure);
  }
  if (check_ && check_->afterPlacing() == kListGrew) {
    check_->noteOthersWrote();
    return kListGrew;
  }
  if (const auto& placed = lookedAt()) finished_(*placed);
  return closeAll();
}

int TemporaryFileReplacement::closeAll() {
  int failure = kNoFailure;
  if (file_ != kNoFile) failure = platform_.close(file_);
  file_ = kNoFile;
  abandon();
  return failure;
}

void TemporaryFileReplacement::abandon() {
  if (!temporary_.empty()) {
    platform_.removeTemporary(list_, file_, temporary_);
    file_ = kNoFile;
  } else if (file_ != kNoFile) {
    platform_.close(file_);
    file_ = kNoFile;
  }
  temporary_.clear();
  list_.directory.reset();
}

}  // namespace zorvik::host
