#ifndef ZORVIK_HOST_CHANGE_CHECK_H
#define ZORVIK_HOST_CHANGE_CHECK_H

#include <chrono>
#include <memory>

#include "host/list_platform.h"

namespace zorvik::host {

// What a rewrite of a locked list checks before and after putting the new
// contents in place: that the list's name still designates the file read,
// and whether bytes were added to it beyond what was read. Bytes added count
// as an append only while the bytes read are still there as they were read;
// a list that another program rewrote (longer or not) is read again.
class ChangeCheck {
 public:
  // Between two looks at a list that writers were seen adding to.
  static constexpr std::chrono::microseconds kGrace{500};

  // `watch`: what the run saw of other programs at this list, kept up to
  // date by the check.
  ChangeCheck(ListPlatform& platform, const ListFile& list, ListWatch& watch)
      : platform_(&platform), list_(list), read_(*list.asRead), watch_(&watch) {}

  void noteOthersWrote() { watch_->othersWrite = watch_->seenAdding = true; }

  // kNoFailure, kListGrew, kListReplaced.
  int beforePlacing();

  // After the new contents took the list's name: the replaced file is still
  // open, and a writer that opened it before may add to it until it closes
  // it. Nobody can open it by the name any more, so once no other process
  // has it open it is final and is looked at one last time. Where that
  // cannot be known, a list that another writer was seen at is looked at
  // once more a little later. kNoFailure or kListGrew.
  int afterPlacing();

 private:
  // Whether the list's first bytes are still the bytes read: yes, no, or
  // unknown where neither the bytes read nor their hash are at hand.
  enum class Stand { kYes, kNo, kUnknown };
  Stand readBytesStand();
  // Whether the replaced file grew beyond what was read.
  bool grew();
  // Runs waiting for this list's lock go on to the new list.
  void unlock();

  ListPlatform* platform_;
  ListFile list_;
  FileStatus read_;
  ListWatch* watch_;
  bool unlocked_ = false;  // the locks were let go after the rename
};

}  // namespace zorvik::host

#endif
