#ifndef ZORVIK_HOST_LIST_REWRITE_H
#define ZORVIK_HOST_LIST_REWRITE_H

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/list_platform.h"

namespace zorvik::host {

// Tries a file's locks again in short steps (from `pause`, doubling up to a
// millisecond; `pause` is left where it got) until they are had, the
// platform turns out to have none (kUnsupported), or `deadline` passes
// (kBusy). For a list's locks and for the program's own lock files alike.
ListPlatform::LockTry awaitLocks(ListPlatform& platform, NativeFile file,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::chrono::microseconds& pause);
// A file's locks tried at once and, for a `wait` above zero, again in such
// steps until it has passed.
ListPlatform::LockTry lockWithin(ListPlatform& platform, NativeFile file,
                                 std::chrono::milliseconds wait);

// The rewrite protocol of a list, the same on every platform: open and lock
// the list, keep count of what is read, wait for a line another writer is
// still adding, and put new contents in place through a temporary file (or,
// where the directory takes no new file, in place), checking before and
// after that nobody else changed the list meanwhile. Leftovers of killed
// runs go at the first rewrite of a list in a run.
class ListRewrite {
 public:
  // How often a name that changes while it is opened is walked again.
  static constexpr int kWalkAttempts = 3;
  // How long a list's name that is missing is looked for again: another
  // program may be saving it by removing the old file and renaming the new
  // one in.
  static constexpr std::chrono::milliseconds kMissingWait{500};

  ListRewrite(ListPlatform& platform, std::chrono::milliseconds lockWait)
      : platform_(platform), lockWait_(lockWait) {}

  struct Opened {
    int failure = kNoFailure;  // kListBusy, kListMissing, or a failure number
    ListFile list;
  };
  // Opens an existing list for its update and takes its locks, waiting for
  // them at most the lock wait; they count only while the name still
  // designates the locked file.
  Opened openList(std::string_view name, Access access) {
    return openList(name, access, lockWait_);
  }
  // The same with another longest wait (zero: kListBusy at once).
  Opened openList(std::string_view name, Access access, std::chrono::milliseconds lockWait);

  // Before each read of a file: a step of a locked list's rewrite.
  void beforeRead(const ListFile& file) {
    if (file.locked) platform_.step(RewriteStep::kRead);
  }

  // For a list whose bytes read so far end inside a line: waits a bounded
  // time until no other process has it open; the list then stands as it is
  // read from now on.
  void awaitWholeLines(ListFile& list);

  // Starts replacing the contents of a file opened with write access.
  std::unique_ptr<Replacement> replace(const ListFile& file, int& failure);

 private:
  void removeLeftovers(const ListFile& list);
  // Whether another writer is seen at the list: it is not as this run left
  // it, or it was written in the last moments before its first rewrite.
  bool othersLikely(const ListFile& list) const;

  ListPlatform& platform_;
  std::chrono::milliseconds lockWait_;
  std::set<std::string> cleanedTargets_;          // lists whose leftovers are gone
  std::map<std::string, FileStatus> ownRewrites_;  // each list as this run last left it
  std::map<std::string, ListWatch> watches_;       // what was seen of others at each list
};

}  // namespace zorvik::host

#endif
