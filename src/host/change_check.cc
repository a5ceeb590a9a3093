#include "host/change_check.h"

#include <array>

namespace zorvik::host {

void ChangeCheck::rewrittenInPlace(std::string_view contents) {
  if (auto end = platform_->seekToEnd(list_.file)) {
    list_.read->assign(contents);
    if (*end != contents.size()) list_.read->restart(*end);
  }
}

bool ChangeCheck::readBytesStand() {
  const ReadHash& read = *list_.read;
  if (!read.known()) return true;  // nothing to compare with: taken as an append
  ReadHash now;
  std::array<char, 64 * 1024> block;
  while (now.position() < read.position()) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.size(), read.position() - now.position()));
    auto got = platform_->readAt(list_.file, std::span<char>(block.data(), wanted),
                                 now.position());
    if (!got || *got == 0) return false;
    now.add(std::string_view(block.data(), *got));
  }
  return now.value() == read.value();
}

int ChangeCheck::beforePlacing() {
  // While the name still designates the file read, its look gives the
  // file's own status.
  auto now = platform_->statusByName(list_);
  if (!now || !now->sameFile(read_)) return kListReplaced;
  const std::uint64_t position = list_.read->position();
  if (now->size > position) {
    if (!readBytesStand()) return kListReplaced;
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
  auto added = [this] { return grew() && readBytesStand(); };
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
