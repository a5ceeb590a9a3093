#ifndef ZORVIK_HOST_HOST_H
#define ZORVIK_HOST_HOST_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/board_areas.h"
#include "host/failure_number.h"
#include "host/failure_reason.h"

namespace zorvik::host {

using Handle = int;

// What an open asks for. DOS opens try read-write, then read-only, then write-only.
enum class Access { kReadWrite, kReadOnly, kWriteOnly };

struct Opened {
  int failure = kNoFailure;  // a FailureNumber; kNoFailure when `handle` is valid
  Handle handle = -1;
};

struct ReadResult {
  int failure = kNoFailure;
  std::size_t count = 0;  // 0 with no failure means end of file
};

// Which file a name or handle designates, and its length: two identities
// that are equal name the same file with the same length.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  bool operator==(const FileIdentity&) const = default;
};

// How a drive letter stands in this host's drive map.
struct DriveMapping {
  enum class State {
    kMapped,         // it stands for a directory
    kUnset,          // nothing says where it is
    kEmpty,          // set to nothing on purpose: none of its files exist
    kNotADirectory,  // set to something that is not a directory
  };
  State state = State::kMapped;
  std::string setting;  // what it was set to, as given
};

// What a name designates, links followed.
enum class FileKind { kNone, kRegular, kOther };
// What a host path of the program's own files names, links followed.
enum class OwnFileKind { kMissing, kRegular, kDirectory, kOther };

// A line for the console, after the line end of the line before it (empty
// when there is none to write).
struct ConsoleLine {
  std::string_view lineEnd;
  std::string_view characters;
};

// Held while it lives; released when destroyed.
class Lock {
 public:
  virtual ~Lock() = default;
};

// The new contents of an existing file, built on the side and put in place by
// commit() at once: until then, and after any failure, the file keeps its old
// contents. Destroying it without commit() drops what was written.
//
// For a list opened with openList, commit() also checks that nobody else
// changed the list since it was read. It answers kListGrew when bytes were
// added to it (before or after the new contents were put in place): they can
// be read from the list's handle, and what is written next is added to the
// new contents, until a commit() answers kNoFailure. It answers kListReplaced
// when the list changed otherwise: nothing was put in place, the replacement
// is dropped, and the list must be read again.
class Replacement {
 public:
  virtual ~Replacement() = default;
  virtual int write(std::string_view bytes) = 0;  // a FailureNumber
  // Writes the pieces one after another, as write() of each would: first
  // their bytes before `blockBytes` (counted over all of them), then the
  // rest (less than a block) in one write, `blocksWritten` telling whether
  // a failure came after the first part. A host may do it all in one call
  // to the system.
  virtual int writePieces(std::span<const std::string_view> pieces, std::size_t blockBytes,
                          bool& blocksWritten) {
    return writeFrom(0, pieces, blockBytes, blocksWritten);
  }
  // Makes the bytes written so far durable where they stand, before commit()
  // puts them in place (a list's temporary file flushed to disk); commit()
  // then has only the bytes written after it to flush. A FailureNumber.
  virtual int prepare() { return kNoFailure; }
  // Puts the new contents in place, durably: a file renamed over the list
  // has its directory flushed before commit() answers kNoFailure.
  virtual int commit() = 0;  // a FailureNumber, kListGrew, kListReplaced
  virtual void abandon() = 0;
  // The identity the file will have once commit() has put the written bytes
  // in place, when that tells them from the old contents (a new file renamed
  // over the old one); nothing when it cannot (a rewrite in place).
  virtual std::optional<FileIdentity> identityAfterCommit() = 0;

 protected:
  // writePieces by write(), from byte `stored` of the pieces on.
  int writeFrom(std::size_t stored, std::span<const std::string_view> pieces,
                std::size_t blockBytes, bool& blocksWritten) {
    blocksWritten = false;
    std::string rest;
    std::size_t at = 0;  // where the piece starts
    for (std::string_view piece : pieces) {
      const std::size_t end = at + piece.size();
      const std::size_t start = std::max(stored, at);
      if (start < std::min(blockBytes, end)) {
        if (int failure = write(piece.substr(start - at, std::min(blockBytes, end) - start))) {
          return failure;
        }
      }
      const std::size_t restStart = std::max(start, blockBytes);
      if (restStart < end) rest.append(piece.substr(restStart - at));
      at = end;
    }
    blocksWritten = true;
    return rest.empty() ? static_cast<int>(kNoFailure) : write(rest);
  }
};

// Everything the program needs from the system: DOS names on this host, files,
// the two output streams. Every outcome is given in the program's own failure
// numbers; nothing above this layer knows errno.
class Host {
 public:
  virtual ~Host() = default;

  // Names given from here on come from the log's lines, not from the
  // operator: each must lead, links followed, into the directory of a mapped
  // drive (or, for a name without a drive, the current directory); any other
  // name does not exist. Before it, a host path that the system finds as it
  // stands (the log, /dev/stdin or /proc/self/fd/N included) is taken as
  // the operator gave it, where the host can. With `confined` false, names
  // are the operator's again (the next log's, when several are counted).
  virtual void confineToDrives(bool confined = true) = 0;

  // The attribute query: does the name designate any existing file or directory?
  virtual bool exists(std::string_view name) = 0;
  // The run is done with the names it looked up so far (a commit put its
  // lists in place): a host that keeps the directories of existence checks
  // open for the checks that follow lets go of them, so that later names
  // are walked anew.
  virtual void letGoOfDirectories() {}
  // Opens an existing file (or the devices CON and NUL) without cutting it.
  virtual Opened open(std::string_view name, Access access) = 0;
  // Opens an existing list for its update and takes its exclusive lock, which
  // other runs respect, held until the handle is closed: a run waits for it a
  // bounded time (kOpenRefused when that runs out). A list must be a regular
  // file, also behind a link: anything else is kOpenRefused at once, without
  // reading from it or waiting for it.
  virtual Opened openList(std::string_view name, Access access) = 0;
  // The same, but kListBusy at once where another holds the lock: a run that
  // holds other lists lets them go before it waits.
  virtual Opened openListAtOnce(std::string_view name, Access access) {
    return openList(name, access);
  }
  // Creates a new empty file, read-write; fails with kCreateRaced when it exists.
  virtual Opened create(std::string_view name) = 0;
  virtual ReadResult read(Handle handle, std::span<char> into) = 0;
  // For a list whose bytes read so far end inside a line: waits a bounded
  // time until no other process has it open, so that a line that another
  // writer is still adding is whole when the rest is read. Others are not
  // kept from opening it while the rest is read. Does nothing where that
  // cannot be known.
  virtual void awaitWholeLines(Handle handle) = 0;
  // The reader of a list opened with openList tells where it holds the
  // bytes it read from the list's start, while it holds them (empty once it
  // does not): a rewrite's check compares the list with them when the list
  // grew, to tell an append from a rewrite that made it longer.
  virtual void holdReadBytes(Handle, std::function<std::string_view()>) {}
  // Starts replacing the contents of the file open under `handle`, which was
  // opened with write access. Sets `failure` and gives null when it cannot.
  virtual std::unique_ptr<Replacement> replace(Handle handle, int& failure) = 0;
  virtual int close(Handle handle) = 0;
  // Moves the read position of an open file to `offset` bytes from its start.
  virtual int seek(Handle handle, std::uint64_t offset) = 0;

  // The drive map's answer for a drive letter (A to Z, either case).
  virtual DriveMapping drive(char letter) = 0;
  // Whether the board's setting maps drive `letter` to a directory, so that
  // the bulletin reads the lists beneath it. A drive that stands for a whole
  // disk of the machine only because nothing maps it is not one.
  virtual bool boardDrive(char letter) {
    const DriveMapping mapping = drive(letter);
    return mapping.state == DriveMapping::State::kMapped && !mapping.setting.empty();
  }
  // The DOS paths of the directories of a mapped drive (itself and those
  // beneath it, links to directories not followed) that hold a FILES.BBS,
  // in sorted order; for the bulletin.
  virtual std::vector<std::string> areasBeneath(char letter) {
    const DriveMapping mapping = drive(letter);
    if (mapping.state != DriveMapping::State::kMapped || mapping.setting.empty()) return {};
    return host::areasBeneath(letter, mapping.setting);
  }
  // Whether the name designates nothing, a regular file, or something else
  // (a directory, a pipe, a device): a log read again from where a run
  // stopped must be a regular file.
  virtual FileKind kindOf(std::string_view name) {
    return exists(name) ? FileKind::kRegular : FileKind::kNone;
  }
  // The identity of the file a name designates (links followed), or nothing
  // when there is none.
  virtual std::optional<FileIdentity> identify(std::string_view name) = 0;
  virtual std::optional<FileIdentity> identify(Handle handle) = 0;
  // The name under which the host's own tools find the file, for people;
  // empty for a confined name that leads out of the drives.
  virtual std::string hostPath(std::string_view name) = 0;

  // Small files of the program's own, named by host paths (not DOS names).
  // Waits until no other process holds the lock `path` and takes it, at
  // most as long as for a list's lock (then null, `failure` kListBusy); the
  // file is created when missing and stays. Where the host can, the file
  // then holds the number of the process that has it, as a text line.
  virtual std::unique_ptr<Lock> lock(std::string_view path, int& failure) = 0;
  // The lock if no other process holds it now; else null, `failure` kListBusy.
  virtual std::unique_ptr<Lock> tryLock(std::string_view path, int& failure) {
    return lock(path, failure);
  }
  // The longest wait for a lock that another process holds.
  virtual std::chrono::milliseconds lockWait() const { return std::chrono::seconds(60); }
  // The number of this process, as the host's tools show it.
  virtual long processNumber() { return 0; }
  // What a host path names, links followed.
  virtual OwnFileKind ownFileKind(std::string_view path) = 0;
  // The path a file is reached at once links are followed (the last
  // component's; a link to nothing gives where the file would be made), so
  // that a file put in place whole replaces the target and not the link.
  virtual std::string linkTarget(std::string_view path) { return std::string(path); }
  // The host path made absolute (from the current directory), for records.
  virtual std::string absolutePath(std::string_view path) { return std::string(path); }
  // The whole file; `missing` set when there is none.
  virtual int readWhole(std::string_view path, std::string& bytes, bool& missing) = 0;
  // Puts `bytes` in the file's place at once: a killed run leaves the old
  // contents or the new ones, whole. `durable` flushes them to disk (and
  // always goes through a new file renamed over the old one); otherwise
  // contents of the file's own length may be written over it in one go.
  virtual int writeWhole(std::string_view path, std::string_view bytes, bool durable) = 0;
  // Writes `bytes` at `offset` of an existing file (a link followed) and
  // flushes them to disk before it answers; a crash before that may leave
  // any part of them written, the rest of the file as it was.
  virtual int writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) = 0;

  // Standard output: kNoFailure when the bytes were taken (a partial write
  // included), kWriteRefused or kDiskFull when the system refused them.
  virtual int writeConsole(std::string_view bytes) = 0;
  // Console lines one after the other: each one's line end (of the line
  // before; its result not looked at), then its characters, when it has
  // any, with writeConsole's result for them. Stops at the first line whose
  // characters are refused and gives that failure; `done` gets how many
  // lines were written before it (all of them on success). What the calls
  // of writeConsole one by one give, which a host may do in one write.
  virtual int writeConsoleLines(std::span<const ConsoleLine> lines, std::size_t& done) {
    for (done = 0; done < lines.size(); ++done) {
      if (!lines[done].lineEnd.empty()) writeConsole(lines[done].lineEnd);
      if (lines[done].characters.empty()) continue;
      if (int failure = writeConsole(lines[done].characters)) return failure;
    }
    return kNoFailure;
  }
  // Standard error; its result is never looked at.
  virtual void writeError(std::string_view bytes) = 0;

  // Why the last operation that gave `failure` failed, in words for the
  // sysop: the system's (strerror, the Windows message) or the rule the
  // host applied ("it is not a regular file"); the failure number's fixed
  // words where it noted none. Asked right after the failed operation.
  virtual std::string reasonOf(int failure) { return failureReasonOf(failure); }

  // Holds off the signals (or events) that end a run while it lives, so that
  // a commit of several lists is not cut off between them; null where there
  // are none to hold.
  virtual std::unique_ptr<Lock> holdOffSignals() { return nullptr; }
  // While deferred, a signal that would end the run is only noted (where
  // the host can), for the run to commit and end itself; a second one ends
  // it at once. The signal noted, or 0.
  virtual void deferSignals(bool) {}
  virtual int deferredSignal() { return 0; }
  // The bytes that standard error gets when a signal ends the run at once
  // (where the host can), replacing those noted before.
  virtual void noteLastWords(std::string_view) {}
};

}  // namespace zorvik::host

#endif
