#ifndef ZORVIK_HOST_LIST_PLATFORM_H
#define ZORVIK_HOST_LIST_PLATFORM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/read_hash.h"

namespace zorvik::host {

// A file as the platform holds it open: a descriptor, or a HANDLE.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// What the rewrite protocol needs to know of a file: which one it is, its
// length and the time of its last write; the rest is the platform's own
// (owner, group and mode on POSIX), carried for the metadata copy.
struct FileStatus {
  std::uint64_t device = 0;  // the volume
  std::uint64_t inode = 0;   // the file's number on it
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedFraction = 0;  // nanoseconds, or the platform's finer unit
  std::uint64_t links = 1;
  bool regular = true;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool sameFile(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
  bool sameTime(const FileStatus& other) const {
    return modifiedSeconds == other.modifiedSeconds && modifiedFraction == other.modifiedFraction;
  }
  FileIdentity identity() const { return {device, inode, size}; }
};

// What a run learnt of other programs at one list.
struct ListWatch {
  bool othersWrite = false;  // another writer was seen at it, or is likely
  bool seenAdding = false;   // another writer added to it while it was rewritten
  int heldOpen = 0;          // how often its replaced file stayed open elsewhere for long
};

// A file that the host opened and may rewrite, as the rewrite protocol sees
// it: where it lives, and for a list (opened with openList) how it stood
// when its lock was taken and how far it has been read.
struct ListFile {
  NativeFile file = kNoFile;
  // The directory that holds it, as the platform keeps it (an open
  // descriptor, a path); shared with a rewrite of the file. Null for devices.
  std::shared_ptr<const void> directory;
  std::string name;  // its name in that directory
  std::string path;  // its host path: the key of what the run knows of it
  bool locked = false;  // a list whose locks this run holds
  // A list's status when its lock was taken; nothing for other files.
  std::optional<FileStatus> asRead;
  // How far a list was read (and, once a growth was checked, a hash of the
  // bytes read), kept as it is read; shared with the change check of its
  // rewrite.
  std::shared_ptr<ReadHash> read;
  // The bytes of the list from its start that its reader still holds, as
  // far as it read them (empty when it holds them no longer).
  std::function<std::string_view()> heldBytes;
  // The group that the directory gives new files, where the platform
  // looked at it when it found the file (POSIX).
  std::optional<std::uint32_t> directoryGroup;
};

// The moments of a list's rewrite at which another writer may act: before
// each read of the locked list, between the read and the temporary file,
// between the temporary's flush and its rename, after the rename, and before
// a rewrite in place.
enum class RewriteStep { kRead, kTemporary, kPlacing, kPlaced, kInPlace };

// The primitives of a platform on which the rewrite protocol runs. Each is
// one system step (or a few that always go together); every decision is the
// protocol's. Failures are the program's failure numbers.
class ListPlatform {
 public:
  virtual ~ListPlatform() = default;

  // Status by descriptor, and of the list's name in its directory (a link
  // there not followed); nothing when there is none.
  virtual std::optional<FileStatus> statusOf(NativeFile file) = 0;
  virtual std::optional<FileStatus> statusByName(const ListFile& list) = 0;

  // Opens the file that a name designates for a list's update, beneath the
  // directory the name leads to: a regular file (kOpenRefused for anything
  // else, without reading from it or waiting for it), writable unless
  // `access` reads only. `changed` is set where the name changed under the
  // open and is worth walking again, `missing` where nothing has the name
  // (a name that leads out of the drives is not missing: it does not exist).
  struct OpenedList {
    int failure = kNoFailure;
    bool changed = false;
    bool missing = false;
    ListFile list;
    FileStatus status;  // of what was opened
  };
  virtual OpenedList openList(std::string_view name, Access access) = 0;
  // After a list's name was found missing: lets the next lookup of it walk
  // anew rather than take what it found before.
  virtual void forgetLookups() = 0;

  // The locks of a list: the run's lock and a record lock over the whole
  // file, as DOS programs take, both at once or neither.
  enum class LockTry { kTaken, kBusy, kUnsupported };
  virtual LockTry tryLock(NativeFile file) = 0;
  virtual void unlock(NativeFile file) = 0;
  // Whether a list locked at once is looked up by its name again: where a
  // file locked at once may have lost its name without it being seen in
  // its status (links), it is.
  virtual bool nameCheckedAfterEveryLock() const = 0;

  // A temporary file beside the list, created exclusively, noted for the
  // signal cleanup before it can exist.
  struct Created {
    enum Outcome { kMade, kTaken, kNoNewFiles, kFailed };
    Outcome outcome = kFailed;
    NativeFile file = kNoFile;
    int failure = kNoFailure;  // for kFailed
  };
  virtual Created createTemporary(const ListFile& list, const std::string& name,
                                  const FileStatus& original) = 0;
  // The random or process part of temporary names; `drawAnew` after a name
  // was found taken.
  virtual std::string temporaryPart(bool drawAnew) = 0;
  // A temporary name found taken: whether the same name is tried again
  // (a dead run's file under this process's own number, removed), or
  // another part is drawn.
  virtual bool takenNameRemoved(const ListFile& list, const std::string& name) = 0;

  // Writes all of `bytes` at the file's position.
  virtual int write(NativeFile file, std::string_view bytes) = 0;
  // Writes as much of the pieces as the system takes in one call; how many
  // bytes it took (0 where it has no such call).
  virtual std::size_t writeGathered(NativeFile file, std::span<const std::string_view> pieces) = 0;
  virtual int writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) = 0;
  // Reserves room for `size` bytes: kNoFailure, kDiskFull, or kUnsupported.
  static constexpr int kUnsupported = -1;
  virtual int reserve(NativeFile file, std::uint64_t size) = 0;
  virtual int setLength(NativeFile file, std::uint64_t size) = 0;
  // Reads up to `into.size()` bytes from `offset`, not moving the position;
  // how many, or nothing on failure.
  virtual std::optional<std::size_t> readAt(NativeFile file, std::span<char> into,
                                            std::uint64_t offset) = 0;
  virtual int flush(NativeFile file) = 0;
  // Makes the directory's names durable; nothing where the platform has no
  // such step.
  virtual int flushDirectory(const ListFile& list) = 0;

  // Gives the temporary the list's metadata (owner, group, attributes,
  // mode), `current` being its own status where known.
  virtual int copyMetadata(const ListFile& list, NativeFile temporary, const FileStatus& original,
                           const std::optional<FileStatus>& current) = 0;
  // Puts the temporary under the list's name at once; it is then forgotten
  // by the signal cleanup. `temporary` is the file's open handle, which
  // the platform may close to do it: the file to write to next, or kNoFile.
  struct Placed {
    int failure = kNoFailure;
    NativeFile file = kNoFile;
  };
  virtual Placed placeTemporary(const ListFile& list, NativeFile temporary,
                                const std::string& name) = 0;
  // The file to add to once the new contents are in place, at its end.
  virtual NativeFile openAppending(const ListFile& list, NativeFile placed) = 0;
  // Closes (if open) and removes the temporary, and forgets it.
  virtual void removeTemporary(const ListFile& list, NativeFile temporary,
                               const std::string& name) = 0;
  virtual int close(NativeFile file) = 0;

  // Waits a bounded time until no other process has the file open: true
  // once that is known (a lease had, which then keeps others from opening
  // it until letGo or the file's close), false where it cannot be known or
  // it stays open. `stop` is asked before each wait.
  virtual bool awaitAlone(NativeFile file, int& heldOpen, const std::function<bool()>& stop) = 0;
  virtual void letGo(NativeFile file) = 0;

  // The names in the list's directory that hold `part`.
  virtual std::vector<std::string> namesHolding(const ListFile& list, std::string_view part) = 0;
  virtual bool removeName(const ListFile& list, const std::string& name) = 0;
  virtual bool processRuns(long pid) = 0;
  virtual long ownProcess() = 0;
  // This program replaced or removed names in the list's directory.
  virtual void noteOwnChange(const ListFile& list) = 0;

  // Holds off the signals or events that end a run, while it lives.
  class HeldOff {
   public:
    virtual ~HeldOff() = default;
  };
  virtual std::unique_ptr<HeldOff> holdOff() = 0;

  // Waits, and tells the time, by the real clock unless a platform has its own.
  virtual void pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
  }
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  // The wall clock, in seconds.
  virtual std::int64_t wallSeconds() = 0;

  // Tests put another writer's actions at the protocol's steps here.
  void onStep(std::function<void(RewriteStep)> hook) { stepHook_ = std::move(hook); }
  void step(RewriteStep step) {
    if (stepHook_) stepHook_(step);
  }

 private:
  std::function<void(RewriteStep)> stepHook_;
};

// A platform's hold-off of the signals that end a run, held as a Lock (what
// Host::holdOffSignals gives).
class HeldOffLock : public Lock {
 public:
  explicit HeldOffLock(std::unique_ptr<ListPlatform::HeldOff> held) : held_(std::move(held)) {}

 private:
  std::unique_ptr<ListPlatform::HeldOff> held_;
};

}  // namespace zorvik::host

#endif
