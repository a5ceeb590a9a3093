#ifndef ZORVIK_COUNTING_COUNT_STATE_H
#define ZORVIK_COUNTING_COUNT_STATE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "text/failure.h"

namespace zorvik::counting {

// A list of a commit, under one of the names entries gave it: its entries
// before `end` are counted when the list holds these contents (at its
// start: others may have added lines since), told by their length and
// checksum. A list rewritten in place has its new contents kept beside the
// state file too, from `keptAt` on, so that a rerun can finish the rewrite.
struct CommitList {
  std::string name;  // the list's DOS name as an entry gave it, in capitals
  std::uint64_t end = 0;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool kept = false;
  std::uint64_t keptAt = 0;
  bool operator==(const CommitList&) const = default;
};

// Which log a record is of: its file (the device only as a hint, since a
// reboot may number it anew), its name, and a checksum of its first bytes.
struct LogIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string name;               // its host path
  std::uint64_t checkLength = 0;  // how many of the log's first bytes `checkHash` covers
  std::uint64_t checkHash = 0;
  bool operator==(const LogIdentity&) const = default;
};

// How far counting of one log got, as the state file records it.
struct StateRecord {
  std::uint64_t generation = 0;  // one more at every record written
  LogIdentity log;
  std::uint64_t position = 0;  // every entry before this byte of the log is counted
  // Lists whose entries after `position` may be counted: those of a commit
  // under way, and those that a crashed run's commit is known to have put
  // in place beyond the position.
  std::vector<CommitList> lists;
  bool operator==(const StateRecord&) const = default;
};

// The file holds two slots of this size, written in turn, each with its own
// checksum: a record torn by a crash leaves the other one whole.
inline constexpr std::size_t kStateSlotSize = 64 * 1024;

// A record's text: "zorvik-state 2", one "key value" line each, LF, ending
// with the checksum of the lines before it.
std::string formatState(const StateRecord& record);
// Nothing when the text does not start with such a record (what follows
// the record is not looked at).
std::optional<StateRecord> parseState(std::string_view text);
// The newest whole record of a state file's bytes, from either slot, or of
// the earlier format of one record; nothing when there is none.
std::optional<StateRecord> parseStateFile(std::string_view bytes);

// FNV-1a, 64 bits: the check of a log's first bytes and of a list's contents.
std::uint64_t contentsHash(std::string_view bytes);
std::uint64_t contentsHash(std::span<const std::string_view> pieces);

// How many of a log's first bytes identify it, besides its file and name.
inline constexpr std::size_t kCheckLength = 256;

// The name of the state file of a log, by its absolute host path, in a
// directory that keeps one for each log: the path without its first
// separator, separators as '-', bytes other than letters, digits, '.' and
// '_' as %XX, and ".state" (a long path shortened, with its checksum).
std::string stateFileNameFor(std::string_view logPath);

// Whether a host path starts at a root ("/x", "C:\x", "\\server\x").
bool isAbsolutePath(std::string_view path);

// What CountState::start gives when the state file records another log.
inline constexpr int kStateOfAnotherLog = -2;

// The state of counting one log across runs, kept in the state file under
// its lock. Every record is flushed to disk before the run goes on: one
// before a commit puts its lists in place, naming them, and one after.
class CountState {
 public:
  CountState(host::Host& host, std::string path) : host_(host), path_(std::move(path)) {}

  // Waits for the lock (`waiting` called first when another run holds it)
  // and reads the record. Gives a failure number (kListBusy when the wait
  // gave up), or -1 when the file is not a state file.
  int load(const std::function<void()>& waiting = {});
  // The log the loaded record is of, by its host path; empty when none.
  std::string recordedLog() const { return loaded_ ? loaded_->log.name : std::string(); }

  // Where counting of the open log (`log`: its file and host path; `head`:
  // its first bytes, up to kCheckLength) starts: after everything the
  // record says is counted, or at 0 when the record is of another log or of
  // a longer one. The lists of a commit that a crash interrupted are
  // settled: those that hold their new contents (a rewrite in place
  // finished from the kept contents first) have their entries passed over
  // (countedAlready), and stay in every record until the position passes
  // them. A new file, or one of the earlier format, is written anew,
  // durably, by the first record. Gives a failure number, or
  // kStateOfAnotherLog when the record is of a log by another name (and
  // not of this file with its first bytes, moved).
  int start(LogIdentity log, std::string_view head, std::uint64_t logSize, std::uint64_t& start);

  // Whether the entry ending at `end`, of the list named `list` (in
  // capitals), was counted by a commit that a crash interrupted.
  bool countedAlready(std::uint64_t end, const std::string& list) const;

  // A commit of the entries before `end` is about to put these lists in
  // place (each with that end); those kept are rewritten in place and
  // their new contents, `kept`, are kept beside the state file first.
  // Durable when it answers kNoFailure.
  int beginCommit(std::uint64_t end, std::vector<CommitList> lists, std::string_view kept);
  // Every list of the commit is in place: everything before `end` is counted.
  int commitDone(std::uint64_t end);

  const std::string& path() const { return path_; }
  // The failure `failure` that load (OPEN) or a later step (WRITE) gave, as
  // the run reports it, explained: what was being done to the state file
  // and the host's reason. Asked right after the step failed.
  text::RunFailure failure(int failure) const;
  // Where the new contents of lists rewritten in place are kept.
  std::string keptPath() const { return path_ + ".kept"; }

 private:
  // What the step that failed was doing, for its explanation.
  enum class Doing { kOpening, kReading, kWriting };
  mutable Doing doing_ = Doing::kWriting;
  // Whether the list holds the commit's new contents (another writer may
  // have added to it since); a rewrite in place is finished first.
  bool landed(CommitList& list);
  bool finishInPlace(const CommitList& list);
  int write();

  host::Host& host_;
  std::string path_;
  std::unique_ptr<host::Lock> lock_;
  std::optional<StateRecord> loaded_;
  bool upgrade_ = false;  // the file is missing or of the earlier format
  StateRecord record_;
  std::vector<CommitList> settled_;  // lists that a crashed run's commit put in place
};

}  // namespace zorvik::counting

#endif
