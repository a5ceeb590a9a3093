#ifndef ZORVIK_COUNTING_LIST_BATCH_H
#define ZORVIK_COUNTING_LIST_BATCH_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "counting/download_entry.h"
#include "text/failure.h"
#include "counting/file_area_list.h"
#include "host/host.h"
#include "host/name_hash.h"
#include "text/line_file.h"

namespace zorvik::counting {

struct RunContext;

// What became of a download entry, as the summary counts it.
enum class Outcome { kNone, kCounted, kPassedOver, kCapped };

// Where a kept entry's console messages are in its batch (ListBatch::messagesOf).
struct KeptMessages {
  std::uint32_t block = 0;
  std::uint32_t at = 0;
  std::uint32_t length = 0;
};

// A download entry handled since the last commit: where its console
// messages are kept until the commit has put its list in place, and what it
// needs to be done again should its list change under the commit. Small,
// since a commit may wait for many thousands.
struct BatchEntry {
  std::uint64_t end = 0;  // the log's byte after its line
  KeptMessages messages;  // as Console::keepIn keeps them
  int list = -1;          // its held list, for an entry that reached one
  Outcome outcome = Outcome::kNone;  // counted or capped: its entry lines were found
  BareName bareName;                 // in capitals
  std::uint32_t listPath = 0;  // its list's name as written, for ListBatch::listPathOf
};

// A list read for the entries of a commit and held open, locked, until the
// commit puts it in place.
struct HeldList {
  text::LineFile* file = nullptr;
  std::vector<std::string> names;  // the names entries gave it, in capitals
  std::optional<host::FileIdentity> identity;
  FileAreaList list;  // its lines, as the entries left them
  // Its lines by a hash of the name they start with (sorted: hash, then
  // line), and by their first column in capitals, for names that hold a
  // character that ends a name.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byName;
  std::vector<std::vector<std::uint32_t>> byFirst;
  std::vector<std::size_t> entries;  // the batch's entries that reached it, in log order
  bool matched = false;              // an entry found its lines: it is written back
  bool landed = false;               // its commit is done (or it needs none)
};

// The download entries since the last commit and the lists they changed in
// memory. A commit writes each changed list once, then prints the entries'
// messages, in log order.
class ListBatch {
 public:
  // A commit is made once this many lists are held, once their bytes pass
  // kHeldBytes, once kMaxEntries entries wait (their messages kept), or once
  // kCommitInterval has gone by since the first entry: memory stays flat
  // however long the log.
  static constexpr std::size_t kMaxLists = 100;
  static constexpr std::size_t kMaxEntries = 16384;
  static constexpr std::size_t kHeldBytes = 64 * 1024 * 1024;
  static constexpr std::chrono::seconds kCommitInterval{3};

  // The log line being handled; it joins the batch when its handling ends.
  BatchEntry& current() { return current_; }
  // Where the console keeps the messages of the line being handled.
  std::string& currentMessages() { return currentMessages_; }
  // A kept entry's messages, and the same replaced.
  std::string_view messagesOf(const BatchEntry& entry) const;
  void setMessages(BatchEntry& entry, std::string_view messages);
  // The name of an entry's list as the log wrote it (kept once a batch).
  const PathText& listPathOf(const BatchEntry& entry) const { return listPaths_[entry.listPath]; }
  void setListPath(BatchEntry& entry, const PathText& listPath);
  void startLine();
  // The line ending at `end` was handled; an entry that showed something or
  // reached a list joins the batch.
  void endLine(std::uint64_t end);
  // Drops what the line being handled did to its list, for a line whose
  // handling failed: it is not part of what is committed.
  void dropCurrent();

  std::deque<BatchEntry>& entries() { return entries_; }
  std::deque<HeldList>& lists() { return lists_; }
  HeldList* find(const std::string& key);
  // Another name that entries give a held list.
  void addName(HeldList& list, std::string key);
  HeldList* findFile(const host::FileIdentity& identity);
  HeldList& hold(text::LineFile& file, std::string key, std::optional<host::FileIdentity> identity,
                 std::string_view bytes);
  int indexOf(const HeldList& list) const;

  // The log's byte after the last line handled, and after the last commit.
  std::uint64_t handledEnd() const { return handledEnd_; }
  std::uint64_t committedEnd() const { return committedEnd_; }
  void setCommitted(std::uint64_t end) { committedEnd_ = end; }
  // Counting goes on from `start` of the log, counted before.
  void resumeAt(std::uint64_t start) { handledEnd_ = committedEnd_ = start; }
  // A commit failed: nothing more is committed or recorded in this run.
  void setBroken() { broken_ = true; }
  // Drops the entries and lists since the last commit, and the messages of
  // the line being handled: nothing more is committed in this run.
  void discard();
  bool broken() const { return broken_; }
  bool empty() const { return entries_.empty() && lists_.empty(); }
  // Whether a bound was passed, so that a commit is due; asked after a line
  // that `lineDidWork` (a download entry's, or one that had the log read):
  // no other changes a bound or lets time go by.
  bool due(bool lineDidWork) const;
  void clear();

 private:
  // Keeps messages among those of the batch: the same bytes are kept once
  // (most entries show one of a few texts), in blocks that never move.
  KeptMessages keep(std::string_view messages);
  std::string_view textOf(const KeptMessages& kept) const;

  BatchEntry current_;
  std::string currentMessages_;
  std::deque<BatchEntry> entries_;
  std::vector<std::string> blocks_;  // each filled up to its capacity at most
  std::unordered_map<std::uint64_t, KeptMessages> keptByHash_;
  std::deque<PathText> listPaths_;
  // Views into listPaths_.
  std::unordered_map<std::string_view, std::uint32_t, host::NameHash> listPathIndex_;
  std::deque<HeldList> lists_;
  std::unordered_map<std::string, HeldList*, host::NameHash> listsByName_;  // by its names
  std::size_t heldBytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> started_;
  std::uint64_t handledEnd_ = 0;
  std::uint64_t committedEnd_ = 0;
  bool broken_ = false;
};

// Applies the entry to its held list: raises the counter of every entry
// line of its file, its messages kept in the entry, the list changed only
// once every counter was raised (a failure leaves it as it was).
void applyEntry(RunContext& run, HeldList& list, BatchEntry& entry);

// Before a log's first commit: the drives of its entries not read yet are
// checked. An unmapped one ends the run as if it had been found before the
// log's first entry: nothing of the log is committed or shown.
void checkDrivesBeforeCommit(RunContext& run);
// What the log's entries did since its last commit is dropped, unshown.
void discardUncommitted(RunContext& run);

// Writes every list the batch changed, once, and puts them in place; with
// a state file, recorded before and after; then prints the entries'
// messages and counts their outcomes. A failure on the way still prints
// what was put in place, then ends the run.
void commitBatch(RunContext& run);

// After a failure that ends the run: what was done before the line that
// met it is committed and shown, then what that line showed. Gives the
// failures met on the way, to be reported after the one that ended the run.
std::vector<text::RunFailure> settleBatch(RunContext& run);

}  // namespace zorvik::counting

#endif
