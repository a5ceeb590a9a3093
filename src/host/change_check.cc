#include "host/change_check.h"

#include <array>

namespace zorvik::host {

ChangeCheck::Stand ChangeCheck::readBytesStand() {
  ReadHash& read = *list_.read;
  if (!read.known()) return Stand::kUnknown;
  std::string_view held;
  if (!read.hashing()) {
    if (list_.heldBytes) held = list_.heldBytes();
    if (held.size() != read.position()) return Stand::kUnknown;
  }
  // The list's first bytes as they are now, compared with those held, or
  // hashed and compared with the hash of those read.
  ReadHash now;
  now.beginHashing({});
  std::array<char, 64 * 1024> block;
  std::uint64_t at = 0;
  while (at < read.position()) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), read.position() - at));
    auto got = platform_->readAt(list_.file, std::span<char>(block.data(), wanted), at);
    if (!got || *got == 0) return Stand::kNo;
    const std::string_view part(block.data(), *got);
    if (read.hashing()) {
      now.add(part);
    } else if (held.substr(static_cast<std::size_t>(at), part.size()) != part) {
      return Stand::kNo;
    }
    at += *got;
  }
  if (read.hashing()) return now.value() == read.value() ? Stand::kYes : Stand::kNo;
  // The reader will read what was added into the buffer that held these:
  // from now on the bytes read are hashed.
  read.beginHashing(held);
  return Stand::kYes;
}

int ChangeCheck::beforePlacing() {
  // While the name still designates the file read, its look gives the
  // file's own status.
  auto now = platform_->statusByName(list_);
  if (!now || !now->sameFile(read_)) return kListReplaced;
  const std::uint64_t position = list_.read->position();
  if (now->size > position) {
    // Where the bytes read cannot be compared, the list is read again.
    if (readBytesStand() != Stand::kYes) return kListReplaced;
    read_ = *now;
    return kListGrew;
  }
  if (now->size < position || !now->sameTime(read_)) return kListReplaced;
  return kNoFailure;
}

bool ChangeCheck::grew() {
  auto now = platform_->statusOf(list_.file);
  return now && now->size > list_.read->position();
}

void ChangeCheck::unlock() {
  if (!unlocked_) platform_->unlock(list_.file);
  unlocked_ = true;
}

int ChangeCheck::afterPlacing() {
  // What another program added to the replaced file counts only while the
  // bytes read are still there: one that rewrote the replaced file in place
  // wrote to a file that no longer has a name, and its tail would tear the
  // new list's lines.
  // Where they cannot be compared, what was added is taken in as before.
  auto added = [this] { return grew() && readBytesStand() != Stand::kNo; };
  // A writer that began to open the list by its name just before the
  // rename reaches the replaced file only after it: where writers were
  // seen adding, the replaced file is looked at once more a little later.
  const int looks = watch_->seenAdding ? 2 : 1;
  for (int look = 0; look < looks; ++look) {
    if (look > 0) platform_->pause(kGrace);
    // Mostly nobody has the file open and that is known at once; before a
    // wait, runs waiting for this file's lock are let go on to the new list.
    if (!platform_->awaitAlone(list_.file, watch_->heldOpen, [&] {
          unlock();
          return grew();
        })) {
      break;
    }
    // The file only grows: a look under the lease sees all that came before
    // it. The last look's lease goes with the list's close, right after, with
    // nothing in between that may wait.
    const bool last = added();
    if (!last && look + 1 == looks) return kNoFailure;
    platform_->letGo(list_.file);
    if (last) return kListGrew;
  }
  unlock();
  if (added()) return kListGrew;
  if (!watch_->othersWrite) return kNoFailure;
  platform_->pause(kGrace);
  return added() ? kListGrew : kNoFailure;
}

}  // namespace zorvik::host
