#include "counting/list_batch.h"

#include <algorithm>
#include <span>
#include <utility>

#include "counting/count_state.h"
#include "counting/counter_problem.h"
#include "counting/download_counter.h"
#include "counting/run_context.h"
#include "host/dos_name.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kFoundIn = " was found in ";
// The room for a rebuilt list kept for the next one.
constexpr std::size_t kKeptRoomSize = 256 * 1024;
// The size of a block of kept messages, and about how much of them a
// commit prints at a time.
constexpr std::size_t kMessageBlockSize = 64 * 1024;

unsigned char firstColumn(std::string_view line) {
  return line.empty() ? ' ' : static_cast<unsigned char>(host::upcase(line[0]));
}

}  // namespace

void ListBatch::startLine() {
  currentMessages_.clear();
  current_.outcome = Outcome::kNone;
  current_.list = -1;
}

void ListBatch::endLine(std::uint64_t end) {
  handledEnd_ = end;
  if (current_.list < 0 && currentMessages_.empty()) return;
  if (!started_) started_ = std::chrono::steady_clock::now();
  current_.end = end;
  current_.messages = keep(currentMessages_);
  entries_.push_back(current_);
  current_ = BatchEntry{};
  currentMessages_.clear();
}

std::string_view ListBatch::messagesOf(const BatchEntry& entry) const {
  return textOf(entry.messages);
}

std::string_view ListBatch::textOf(const KeptMessages& kept) const {
  if (kept.length == 0) return {};
  return std::string_view(blocks_[kept.block]).substr(kept.at, kept.length);
}

void ListBatch::setMessages(BatchEntry& entry, std::string_view messages) {
  entry.messages = keep(messages);
}

void ListBatch::setListPath(BatchEntry& entry, const PathText& listPath) {
  auto known = listPathIndex_.find(listPath.view());
  if (known == listPathIndex_.end()) {
    // Keyed by a view of the kept copy, which stays where it is.
    listPaths_.push_back(listPath);
    known =
        listPathIndex_
            .emplace(listPaths_.back().view(), static_cast<std::uint32_t>(listPaths_.size() - 1))
            .first;
  }
  entry.listPath = known->second;
}

KeptMessages ListBatch::keep(std::string_view messages) {
  if (messages.empty()) return {};
  const std::uint64_t hash = std::hash<std::string_view>{}(messages);
  const auto known = keptByHash_.find(hash);
  if (known != keptByHash_.end() && textOf(known->second) == messages) return known->second;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < messages.size()) {
    blocks_.emplace_back().reserve(std::max(kMessageBlockSize, messages.size()));
  }
  std::string& block = blocks_.back();
  const KeptMessages kept{static_cast<std::uint32_t>(blocks_.size() - 1),
                          static_cast<std::uint32_t>(block.size()),
                          static_cast<std::uint32_t>(messages.size())};
  block.append(messages);
  // Bytes whose hash another text has are kept as they come.
  if (known == keptByHash_.end()) keptByHash_.emplace(hash, kept);
  return kept;
}

void ListBatch::dropCurrent() {
  // What the entry did to its list was never applied (applyEntry changes
  // the list last); only its place among the list's entries is taken back.
  if (current_.list >= 0) {
    std::vector<std::size_t>& reached = lists_[static_cast<std::size_t>(current_.list)].entries;
    if (!reached.empty() && reached.back() == entries_.size()) reached.pop_back();
  }
  current_.list = -1;
}

HeldList* ListBatch::find(const std::string& key) {
  auto found = listsByName_.find(key);
  return found == listsByName_.end() ? nullptr : found->second;
}

void ListBatch::addName(HeldList& list, std::string key) {
  listsByName_.emplace(key, &list);
  list.names.push_back(std::move(key));
}

HeldList* ListBatch::findFile(const host::FileIdentity& identity) {
  for (HeldList& list : lists_) {
    if (list.identity && list.identity->device == identity.device &&
        list.identity->inode == identity.inode) {
      return &list;
    }
  }
  return nullptr;
}

HeldList& ListBatch::hold(text::LineFile& file, std::string key,
                          std::optional<host::FileIdentity> identity, std::string_view bytes) {
  if (!started_) started_ = std::chrono::steady_clock::now();
  HeldList& list = lists_.emplace_back();
  list.file = &file;
  addName(list, std::move(key));
  list.identity = identity;
  // Room for the line index at once (lines of 32 bytes on average at most
  // are the common case), so that a large list is not copied as it grows.
  list.list.lines.reserve(bytes.size() / 32 + 16);
  parseFileAreaList(bytes, list.list);
  heldBytes_ += bytes.size();
  return list;
}

int ListBatch::indexOf(const HeldList& list) const {
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    if (&lists_[i] == &list) return static_cast<int>(i);
  }
  return -1;
}

bool ListBatch::due(bool lineDidWork) const {
  // Most lines are neither: they change no bound and take a fraction of a
  // microsecond, less than asking the clock.
  if (!started_ || !lineDidWork) return false;
  if (lists_.size() >= kMaxLists || heldBytes_ >= kHeldBytes || entries_.size() >= kMaxEntries) {
    return true;
  }
  return std::chrono::steady_clock::now() - *started_ >= kCommitInterval;
}

void ListBatch::discard() {
  clear();
  current_ = BatchEntry{};
  currentMessages_.clear();
  broken_ = true;
}

void ListBatch::clear() {
  entries_.clear();
  blocks_.clear();
  keptByHash_.clear();
  listPaths_.clear();
  listPathIndex_.clear();
  lists_.clear();
  listsByName_.clear();
  heldBytes_ = 0;
  started_.reset();
}

namespace {

// The lines of a held list that may be entries of `name` (in capitals),
// in the list's order, put in `lines`.
void candidatesOf(HeldList& list, std::string_view name, std::vector<std::uint32_t>& lines) {
  lines.clear();
  if (name.empty()) return;
  if (holdsNameEnder(name)) {
    if (list.byFirst.empty()) {
      list.byFirst.resize(256);
      for (std::size_t i = 0; i < list.list.lines.size(); ++i) {
        list.byFirst[firstColumn(list.list.lines[i])].push_back(static_cast<std::uint32_t>(i));
      }
    }
    lines = list.byFirst[static_cast<unsigned char>(name[0])];
    return;
  }
  if (list.byName.empty() && !list.list.lines.empty()) {
    list.byName.reserve(list.list.lines.size());
    for (std::size_t i = 0; i < list.list.lines.size(); ++i) {
      list.byName.emplace_back(
          static_cast<std::uint32_t>(contentsHash(leadingName(list.list.lines[i]))),
          static_cast<std::uint32_t>(i));
    }
    std::sort(list.byName.begin(), list.byName.end());
  }
  // Lines whose name only shares the hash are turned away by the match.
  const auto hash = static_cast<std::uint32_t>(contentsHash(name));
  auto from = std::lower_bound(list.byName.begin(), list.byName.end(),
                               std::pair<std::uint32_t, std::uint32_t>{hash, 0});
  for (; from != list.byName.end() && from->first == hash; ++from) lines.push_back(from->second);
}

}  // namespace

namespace {

// Raises the counter of every entry line of the entry's file among `lines`
// (all of them when `only` is null), its messages going where the console
// keeps them now; the lines are changed once all are raised. Gives how many
// matched; sets `raised` when a counter changed (a capped one stays).
// `firstLine`: the number in the list of the line before lines[0].
int raiseEntries(RunContext& run, FileAreaList& lines, const std::vector<std::uint32_t>* only,
                 BatchEntry& entry, bool& raised, std::size_t firstLine = 0) {
  BareName& bareName = entry.bareName;
  const int nameLength = text::trimmedLength(bareName);
  const std::string_view name = text::subField(bareName.view(), 1, nameLength);
  struct Edit {
    std::size_t index;
    std::string line;
  };
  std::vector<Edit> edits;
  auto look = [&](std::size_t index) {
    if (!isEntryOf(lines.lines[index], name)) return;
    std::string line(lines.lines[index]);
    int length = nameLength;
    try {
      updateDownloadCounter(length, line, run.messages, run.console);
    } catch (text::RunFailure& failure) {
      // A counter that is not a number: where it stands and the rule it breaks.
      if (std::optional<CounterFault> fault = counterFaultOf(nameLength, lines.lines[index])) {
        const std::string_view listName = text::trimBlanks(run.batch.listPathOf(entry).view());
        failure.explain(linePlace(listName, run.host.hostPath(listName), firstLine + index + 1) +
                        ": " + counterProblem(fault->failure, fault->text));
      }
      throw;
    }
    raised = raised || line != lines.lines[index];
    edits.push_back({index, std::move(line)});
    run.console.printLine({bareName, kFoundIn, run.batch.listPathOf(entry)});
  };
  if (only != nullptr) {
    for (std::uint32_t index : *only) look(index);
  } else {
    for (std::size_t index = 0; index < lines.lines.size(); ++index) look(index);
  }
  for (Edit& edit : edits) lines.replaceLine(edit.index, std::move(edit.line));
  return static_cast<int>(edits.size());
}

// Keeps the console's messages in `sink` while it lives, then where they went before.
class KeptIn {
 public:
  KeptIn(text::Console& console, std::string* sink, std::string* after)
      : console_(console), after_(after) {
    console_.keepIn(sink);
  }
  ~KeptIn() { console_.keepIn(after_); }
  KeptIn(const KeptIn&) = delete;
  KeptIn& operator=(const KeptIn&) = delete;

 private:
  text::Console& console_;
  std::string* after_;
};

// Runs `show` with the console's messages kept as the entry's new ones,
// after its old ones when `keepOld`.
template <typename Show>
void showAnew(RunContext& run, BatchEntry& entry, bool keepOld, Show show) {
  std::string messages(keepOld ? run.batch.messagesOf(entry) : std::string_view());
  {
    KeptIn kept(run.console, &messages, nullptr);
    show();
  }
  run.batch.setMessages(entry, messages);
}

void printNoEntry(RunContext& run, BatchEntry& entry) {
  run.console.printLine(
      {run.messages[MessageTable::kEntryNotFound], " ", run.batch.listPathOf(entry)});
  run.console.printLine({});
  entry.outcome = Outcome::kPassedOver;
}

}  // namespace

void applyEntry(RunContext& run, HeldList& list, BatchEntry& entry) {
  bool raised = false;
  const std::string_view name =
      text::subField(entry.bareName.view(), 1, text::trimmedLength(entry.bareName));
  std::vector<std::uint32_t> candidates;
  candidatesOf(list, name, candidates);
  const int matched = raiseEntries(run, list.list, &candidates, entry, raised);
  if (matched == 0) {
    printNoEntry(run, entry);
  } else {
    entry.outcome = raised ? Outcome::kCounted : Outcome::kCapped;
    list.matched = true;
  }
}

namespace {

// The bytes that another writer added to a list while its commit put it in
// place, as they go on the end of the new list: whole lines as a rewrite
// writes them, the entry lines of the commit's entries that found theirs
// raised and reported with them; a last line without its line end yet as
// it stands, so that the rest of it follows it.
std::string addedBytes(RunContext& run, HeldList& list, std::string_view added) {
  // After a mid-file hole every byte stays as it stands, as in a rewrite.
  if (!list.list.tail.empty()) return std::string(added);
  const std::size_t lineEnd = added.rfind('\n');
  const std::size_t whole = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  FileAreaList lines = parseFileAreaList(added.substr(0, whole));
  for (std::size_t index : list.entries) {
    BatchEntry& entry = run.batch.entries()[index];
    if (entry.outcome != Outcome::kCounted && entry.outcome != Outcome::kCapped) continue;
    bool raised = false;
    showAnew(run, entry, true,
             [&] { raiseEntries(run, lines, nullptr, entry, raised, list.list.lines.size()); });
    if (raised) entry.outcome = Outcome::kCounted;
  }
  std::string bytes = listBytes(lines);
  bytes.append(added.substr(whole));
  return bytes;
}

// The list's lines and its entries done again on what it holds now, after
// another writer replaced or edited it under the commit. False when it is
// missing now: its entries then say so.
bool redo(RunContext& run, HeldList& list) {
  BatchEntry& first = run.batch.entries()[list.entries.front()];
  // A list that stays missing, or that now leads out of the drives, is told
  // as at an entry's first look: message 4.
  text::LineFile* opened = nullptr;
  try {
    opened = run.files.openList(run.batch.listPathOf(first));
  } catch (const text::RunFailure&) {
    if (run.files.fileExists(run.batch.listPathOf(first))) throw;
  }
  auto say = [&run](BatchEntry& entry, MessageTable::Number message) {
    showAnew(run, entry, false, [&] {
      run.console.printLine({run.messages[message], " ", run.batch.listPathOf(entry)});
      run.console.printLine({});
    });
    entry.outcome = Outcome::kPassedOver;
  };
  list.file = nullptr;
  if (opened == nullptr) {
    for (std::size_t index : list.entries)
      say(run.batch.entries()[index], MessageTable::kListNotFound);
    list.matched = false;
    return false;
  }
  std::string_view bytes;
  if (run.files.readRest(*opened, bytes) != kNoFailure) {
    throw run.files.failureOf(*opened, kReadFailed, text::Operation::kRead);
  }
  list.file = opened;
  list.identity = run.files.identify(*opened);
  list.byFirst.clear();
  list.byName.clear();
  list.matched = false;
  parseFileAreaList(bytes, list.list);
  for (std::size_t index : list.entries) {
    BatchEntry& entry = run.batch.entries()[index];
    showAnew(run, entry, false, [&] { applyEntry(run, list, entry); });
  }
  return true;
}

// What goes into the state file of a list written: each name its entries
// gave it, with the new contents' length and checksum.
void noteWritten(HeldList& list, std::span<const std::string_view> pieces, bool inPlace,
                 std::string& kept, std::vector<CommitList>& lists) {
  std::uint64_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  const std::uint64_t hash = contentsHash(pieces);
  const std::uint64_t keptAt = kept.size();
  if (inPlace) {
    for (std::string_view piece : pieces) kept.append(piece);
  }
  std::erase_if(lists, [&list](const CommitList& noted) {
    return std::find(list.names.begin(), list.names.end(), noted.name) != list.names.end();
  });
  for (const std::string& name : list.names) {
    lists.push_back(CommitList{name, 0, size, hash, inPlace, keptAt});
  }
}

// Writes the list's new contents and makes them durable where they stand.
void writeList(RunContext& run, HeldList& list, std::string& kept, std::vector<CommitList>& noted) {
  listPieces(list.list, run.listRoom.rewritten, run.listRoom.pieces);
  const std::span<const std::string_view> pieces(run.listRoom.pieces);
  run.files.writeLastPieces(*list.file, pieces);
  const bool inPlace = run.files.prepareRewrite(*list.file);
  if (run.state != nullptr) noteWritten(list, pieces, inPlace, kept, noted);
  // A list is rebuilt only where it changed; the room a large one took is given back.
  if (run.listRoom.rewritten.capacity() > kKeptRoomSize) {
    std::string().swap(run.listRoom.rewritten);
  }
}

// Puts the list in place, taking in what another writer added meanwhile.
// False when the list changed otherwise and its entries must be done again.
bool placeList(RunContext& run, HeldList& list) {
  for (;;) {
    int status = kNoFailure;
    bool placed = false;
    try {
      status = run.files.finishRewrite(*list.file, placed);
    } catch (const text::RunFailure&) {
      // In place already when only the close failed: its entries were counted.
      list.landed = placed;
      list.file = nullptr;
      throw;
    }
    if (status == kNoFailure) return true;
    if (status == kListReplaced) return false;
    std::string_view added;
    if (run.files.readRest(*list.file, added) != kNoFailure) {
      throw run.files.failureOf(*list.file, kReadFailed, text::Operation::kRead);
    }
    run.files.writeBytes(*list.file, addedBytes(run, list, added));
  }
}

void recordCommit(RunContext& run, std::uint64_t end, const std::vector<CommitList>& noted,
                  std::string_view kept) {
  if (run.state == nullptr) return;
  if (int failure = run.state->beginCommit(end, noted, kept)) throw run.state->failure(failure);
}

// Counts the outcomes of the entries whose lists are in place (all of them,
// after a commit that went through), then prints their messages; the batch
// is emptied either way.
void printCommitted(RunContext& run) {
  ListBatch& batch = run.batch;
  struct Emptied {
    ListBatch& batch;
    ~Emptied() { batch.clear(); }
  } emptied{batch};
  auto committed = [&batch](const BatchEntry& entry) {
    return entry.list < 0 || batch.lists()[static_cast<std::size_t>(entry.list)].landed;
  };
  // Each name of a list as written is kept once a batch: its key is taken once.
  std::vector<bool> listNoted;
  for (const BatchEntry& entry : batch.entries()) {
    if (!committed(entry)) continue;
    switch (entry.outcome) {
      case Outcome::kCounted:
        ++run.statistics.counted;
        if (listNoted.size() <= entry.listPath) listNoted.resize(entry.listPath + 1);
        if (!listNoted[entry.listPath]) {
          listNoted[entry.listPath] = true;
          run.statistics.lists.insert(listKey(batch.listPathOf(entry)));
        }
        break;
      case Outcome::kPassedOver:
        ++run.statistics.passedOver;
        break;
      case Outcome::kCapped:
        ++run.statistics.capped;
        break;
      case Outcome::kNone:
        break;
    }
  }
  if (run.committed) run.committed();
  // Printed a block at a time, which shows the same bytes as one hand-over
  // to the host (its lines are written as one by one) in little memory.
  std::string shown;
  for (const BatchEntry& entry : batch.entries()) {
    if (!committed(entry)) continue;
    shown += batch.messagesOf(entry);
    if (shown.size() >= kMessageBlockSize) {
      run.console.printKept(shown);
      shown.clear();
    }
  }
  run.console.printKept(shown);
}

void commitLists(RunContext& run) {
  ListBatch& batch = run.batch;
  const std::uint64_t end = batch.handledEnd();
  std::vector<CommitList> noted;
  std::string kept;
  // Every list changed is written and flushed first, lists left as they
  // were let go; then the state file names them all, and only then are
  // they put in place, each with its directory flushed.
  for (HeldList& list : batch.lists()) {
    if (list.matched) continue;
    run.files.close(*list.file);
    list.file = nullptr;
    list.landed = true;
  }
  bool written = false;
  for (HeldList& list : batch.lists()) {
    if (!list.matched) continue;
    writeList(run, list, kept, noted);
    written = true;
  }
  if (written) recordCommit(run, end, noted, kept);
  std::vector<HeldList*> again;
  for (HeldList& list : batch.lists()) {
    if (list.landed) continue;
    if (placeList(run, list)) {
      list.landed = true;
    } else {
      list.file = nullptr;  // closed, nothing put in place
      again.push_back(&list);
    }
  }
  // Lists another writer changed under the commit are read again, one at a
  // time (nothing else is held then), and their entries done again.
  for (HeldList* list : again) {
    for (;;) {
      if (!redo(run, *list) || !list->matched) {
        if (list->file != nullptr) run.files.close(*list->file);
        list->file = nullptr;
        list->landed = true;
        break;
      }
      writeList(run, *list, kept, noted);
      recordCommit(run, end, noted, kept);
      if (placeList(run, *list)) {
        list->landed = true;
        break;
      }
      list->file = nullptr;
    }
  }
  if (run.state != nullptr) {
    if (int failure = run.state->commitDone(end)) throw run.state->failure(failure);
  }
}

}  // namespace

void checkDrivesBeforeCommit(RunContext& run) {
  if (!run.checkDrivesAhead) return;
  const std::function<void()> check = std::exchange(run.checkDrivesAhead, nullptr);
  try {
    check();
  } catch (const ConfigurationError&) {
    discardUncommitted(run);
    throw;
  }
}

void discardUncommitted(RunContext& run) {
  run.batch.discard();
  run.statistics = {};
}

void commitBatch(RunContext& run) {
  checkDrivesBeforeCommit(run);
  ListBatch& batch = run.batch;
  // Nothing waits for a commit once it is done: a signal ends the run again;
  // and the next entries' names are walked anew.
  struct Undeferred {
    host::Host& host;
    ~Undeferred() {
      host.deferSignals(false);
      host.letGoOfDirectories();
    }
  } undeferred{run.host};
  const bool recorded = run.state == nullptr || batch.handledEnd() == batch.committedEnd();
  if (batch.broken() || (batch.empty() && recorded)) return;
  // The messages are printed, not kept, until the commit is done; a signal
  // waits for the end of the commit and of its messages.
  KeptIn printed(run.console, nullptr, &batch.currentMessages());
  const std::unique_ptr<host::Lock> heldOff = run.host.holdOffSignals();
  try {
    commitLists(run);
  } catch (...) {
    batch.setBroken();
    try {
      printCommitted(run);
    } catch (const text::RunFailure&) {
      // The console failed too: the commit's failure is the one reported.
    }
    throw;
  }
  batch.setCommitted(batch.handledEnd());
  printCommitted(run);
}

std::vector<text::RunFailure> settleBatch(RunContext& run) {
  std::vector<text::RunFailure> failures;
  run.batch.dropCurrent();
  try {
    commitBatch(run);
  } catch (const text::RunFailure& failure) {
    failures.push_back(failure);
  }
  std::string shown = std::move(run.batch.currentMessages());
  run.console.keepIn(nullptr);
  try {
    run.console.printKept(shown);
  } catch (const text::RunFailure& failure) {
    failures.push_back(failure);
  }
  return failures;
}

}  // namespace zorvik::counting
