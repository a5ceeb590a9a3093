#ifndef ZORVIK_COUNTING_COUNT_STATE_H
#define ZORVIK_COUNTING_COUNT_STATE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/host.h"

namespace zorvik::counting {

// The entry from a record's `position` to `end` whose list was being
// replaced when the record was written; it is counted when the list became
// `identity` (or, for a rewrite in place, holds `contentsSize` bytes hashing
// to `contentsHash`).
struct PendingEntry {
  std::uint64_t end = 0;
  std::string list;  // the list's name as the log gave it
  std::optional<host::FileIdentity> identity{};
  std::uint64_t contentsSize = 0;
  std::uint64_t contentsHash = 0;
  bool operator==(const PendingEntry&) const = default;
};

// How far counting of one log got, as the state file records it.
struct StateRecord {
  using Pending = PendingEntry;
  std::uint64_t logDevice = 0;
  std::uint64_t logInode = 0;
  std::uint64_t checkLength = 0;  // how many of the log's first bytes `checkHash` covers
  std::uint64_t checkHash = 0;
  std::uint64_t position = 0;  // every entry before this byte of the log is counted
  std::optional<Pending> pending{};
  bool operator==(const StateRecord&) const = default;
};

// The length of a state file: a record is filled up to it with a line of blanks.
inline constexpr std::size_t kStateFileLength = 512;

// The file's text: "zorvik-state 1", then one "key value" line each, LF,
// then the line of blanks.
std::string formatState(const StateRecord& record);
// Nothing when the text is not such a record.
std::optional<StateRecord> parseState(std::string_view text);

// FNV-1a, 64 bits: the check of a log's first bytes and of a list's contents.
std::uint64_t contentsHash(std::string_view bytes);

// How many of a log's first bytes identify it, besides its device and inode.
inline constexpr std::size_t kCheckLength = 256;

// The state of counting one log across runs, kept in the state file under
// its lock. Written before each list is replaced and at the end of the run.
class CountState {
 public:
  CountState(host::Host& host, std::string path) : host_(host), path_(std::move(path)) {}

  // Waits for the lock and reads the record. Gives a failure number, or -1
  // when the file is not a state file.
  int load();

  // Where counting of the open log (`identity`, its first bytes `head`)
  // starts: after everything the record says is counted, or at 0 when the
  // record is of another log or of a longer one. Settles a pending entry.
  std::uint64_t startFor(const host::FileIdentity& identity, std::string_view head);

  // Everything before `offset` is counted.
  void advance(std::uint64_t offset) { position_ = offset; }
  // The entry ending at `end` is about to replace `list`, which afterwards
  // is `identity` (or holds the bytes of `contents`, one piece after
  // another, when it has none to tell). Gives a failure number.
  int beforeListReplaced(std::string_view list, std::optional<host::FileIdentity> identity,
                         std::span<const std::string_view> contents, std::uint64_t end);
  // The entry whose list was being replaced was handled to its end.
  void entryDone(std::uint64_t end);
  // Records where counting got. Gives a failure number.
  int finish();

  const std::string& path() const { return path_; }
  // Whether counting of a log started, so that there is something to record.
  bool counting() const { return counting_; }

 private:
  bool pendingLanded(const StateRecord::Pending& pending);
  int write(bool durable);

  host::Host& host_;
  std::string path_;
  std::unique_ptr<host::Lock> lock_;
  StateRecord record_;
  std::uint64_t position_ = 0;
  std::optional<StateRecord::Pending> pending_;
  bool started_ = false;
  bool counting_ = false;
};

}  // namespace zorvik::counting

#endif
