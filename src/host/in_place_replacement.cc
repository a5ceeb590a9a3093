/*
 * Overwrites an open file with the gathered contents, returning the first failure met; for a
 * regular file the new length and the flush come last.
 */
#include "host/in_place_replacement.h"

#include <algorithm>

namespace zorvik::host {

int InPlaceReplacement::commit() {
  if (!regularFile_) return platform_.write(file_, contents_);
  if (check_) {
    platform_.step(RewriteStep::kInPlace);
    if (int change = check_->beforePlacing()) return change;
  }
  auto heldOff = platform_.holdOff();
  const std::uint64_t size = contents_.size();
  auto status = platform_.statusOf(file_);
  if (!status) return kWriteRefused;
  const std::uint64_t oldSize = status->size;
  const std::string_view all = contents_;
  // With 100 old bytes and 130 new ones this is the last 30, written at offset 100; it is empty
  // when the file doesn't grow.
  const std::string_view beyond =
      size > oldSize ? all.substr(static_cast<std::size_t>(oldSize)) : std::string_view();
  const int reserved = platform_.reserve(file_, size);
  if (reserved != kNoFailure && reserved != ListPlatform::kUnsupported) return reserved;
  if (reserved != kNoFailure && !beyond.empty()) {
    // No way to reserve: the part beyond the old end is written first, so
    // that a full disk shows before any old byte is overwritten.
    if (int failure = platform_.writeAt(file_, beyond, oldSize)) {
      // No old byte has been touched yet, so cutting the added part off restores the file.
      if (int cut = platform_.setLength(file_, oldSize)) return cut;
      return failure;
    }
  }
  if (int failure =
          platform_.writeAt(file_, all.substr(0, static_cast<std::size_t>(std::min(size, oldSize))), 0)) {
    return failure;
  }
  if (reserved == kNoFailure && !beyond.empty()) {
    if (int failure = platform_.writeAt(file_, beyond, oldSize)) return failure;
  }
  // Shorter contents need this: 100 bytes written over 130 would otherwise leave 30 old ones at
  // the end.
  if (int failure = platform_.setLength(file_, size)) return failure;
  return platform_.flush(file_);
}

}  // namespace zorvik::host
