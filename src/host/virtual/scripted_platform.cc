/*
 * Keeps a directory, its open handles, a lock count and a clock in memory, and answers the rewrite
 * protocol's calls from them. A name leads to an entry, which holds either a shared node or a
 * link's target; a handle leads to a node and a position of its own. Names, handles and other
 * programs' opens share nodes, so bytes written through one show through the others, and a node
 * outlives its name while one of them holds it. Primitives that report themselves run the test's
 * hook before they look at this state, so a change made in the hook affects the call in progress.
 */
#include "host/virtual/scripted_platform.h"

#include <algorithm>

namespace zorvik::host {

// Reaches the node directly, so it still changes the old file after its name has gone to another.
// Needs an OtherOpen whose name led to a file, and a platform that is still alive.
void ScriptedPlatform::OtherOpen::append(std::string_view bytes) {
  node_->bytes.append(bytes);
  platform_->touch(*node_);
}

void ScriptedPlatform::OtherOpen::overwrite(std::string bytes) {
  // The node keeps its number, so a status shows the change only by size and time; put() would
  // give a new number.
  node_->bytes = std::move(bytes);
  platform_->touch(*node_);
}

void ScriptedPlatform::OtherOpen::close() {
  auto& open = platform_->othersOpen_;
  // Takes out one occurrence: a file opened twice by others is listed twice and counts as held
  // until both are closed.
  if (auto at = std::find(open.begin(), open.end(), node_); at != open.end()) open.erase(at);
}

ScriptedPlatform::ScriptedPlatform() = default;
ScriptedPlatform::~ScriptedPlatform() = default;

std::shared_ptr<ScriptedNode> ScriptedPlatform::newNode(std::string bytes) {
  auto node = std::make_shared<ScriptedNode>();
  node->bytes = std::move(bytes);
  // Files and links draw from one counter that never goes back, so a file put in another's place
  // always differs from it in inode.
  node->number = nextNumber_++;
  node->time = time_++;
  return node;
}

// Each change takes the next count, so two changes never share a time even while the clock stands
// still: a first file made at 1 and then written has time 2.
void ScriptedPlatform::touch(ScriptedNode& node) { node.time = time_++; }

void ScriptedPlatform::put(const std::string& name, std::string bytes) {
  // Replaces the entry, not the bytes of its node: whoever has the earlier file open keeps its
  // contents and number.
  entries_[name] = Entry{newNode(std::move(bytes)), {}, 0};
}

void ScriptedPlatform::link(const std::string& name, const std::string& target) {
  // The target is not looked up here, so a link may lead nowhere or to another link.
  entries_[name] = Entry{nullptr, target, nextNumber_++};
}

void ScriptedPlatform::remove(const std::string& name) { entries_.erase(name); }

ScriptedPlatform::OtherOpen ScriptedPlatform::openOther(const std::string& name) {
  OtherOpen other;
  other.platform_ = this;
  other.node_ = follow(name, nullptr);
  if (other.node_) othersOpen_.push_back(other.node_);
  return other;
}

std::shared_ptr<ScriptedNode> ScriptedPlatform::follow(const std::string& name,
                                                       std::string* resolved) const {
  std::string at = name;
  // At most eight lookups, so links in a circle end as not found. With a -> b -> file, the third
  // lookup finds the node and `resolved` gets the last name, not a. A chain of eight links already
  // fails, as its file would need a ninth.
  for (int links = 0; links < 8; ++links) {
    auto entry = entries_.find(at);
    if (entry == entries_.end()) return nullptr;
    if (entry->second.node) {
      if (resolved != nullptr) *resolved = at;
      return entry->second.node;
    }
    at = entry->second.target;
  }
  return nullptr;
}

std::optional<std::string> ScriptedPlatform::contents(const std::string& name) const {
  auto node = follow(name, nullptr);
  if (!node) return std::nullopt;
  return node->bytes;
}

std::vector<std::string> ScriptedPlatform::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

// The pointer leads into a map, so it survives other handles coming and going, but not the erasing
// of its own.
ScriptedPlatform::Open* ScriptedPlatform::find(NativeFile file) {
  auto open = open_.find(file);
  return open == open_.end() ? nullptr : &open->second;
}

NativeFile ScriptedPlatform::remember(std::shared_ptr<ScriptedNode> node) {
  // Numbers are not used again, so a closed handle is unknown afterwards rather than leading to
  // another file.
  const NativeFile file = nextFile_++;
  open_[file] = Open{std::move(node), 0, false};
  return file;
}

int ScriptedPlatform::othersOpen(const ScriptedNode& node) const {
  return static_cast<int>(std::count_if(othersOpen_.begin(), othersOpen_.end(),
                                        [&](const auto& open) { return open.get() == &node; }));
}

std::optional<ListFile> ScriptedPlatform::openPlain(const std::string& name) {
  std::string resolved;
  auto node = follow(name, &resolved);
  if (!node) return std::nullopt;
  ListFile file;
  file.file = remember(node);
  file.directory = std::make_shared<const int>(0);
  // The name the links led to, so that placing a new list later replaces the file and leaves the
  // link as it is.
  file.name = resolved;
  file.path = "/files/" + resolved;
  return file;
}

std::optional<std::size_t> ScriptedPlatform::read(NativeFile file, std::span<char> into) {
  Open* open = find(file);
  if (open == nullptr) return std::nullopt;
  const std::string& bytes = open->node->bytes;
  // A position beyond the end, after a seek or a shortening, is pulled back to the end and reads 0
  // bytes. With 10 bytes, position 7 and room for 5, this copies 3 and leaves the position at 10.
  const std::size_t start = std::min<std::uint64_t>(open->position, bytes.size());
  const std::size_t count = std::min(into.size(), bytes.size() - start);
  std::copy_n(bytes.data() + start, count, into.data());
  open->position = start + count;
  return count;
}

void ScriptedPlatform::seek(NativeFile file, std::uint64_t offset) {
  if (Open* open = find(file)) open->position = offset;
}

std::optional<FileStatus> ScriptedPlatform::statusOf(NativeFile file) {
  called("statusOf");
  Open* open = find(file);
  if (open == nullptr) return std::nullopt;
  FileStatus status;
  status.device = 1;
  status.inode = open->node->number;
  status.size = open->node->bytes.size();
  // A count of changes, unrelated to now() and wallSeconds().
  status.modifiedSeconds = open->node->time;
  status.mode = 0100644;
  return status;
}

std::optional<FileStatus> ScriptedPlatform::statusByName(const ListFile& list) {
  called("statusByName");
  // Looks at the name without follow(), so a link put there since the opening shows as a link.
  // statusOf() still describes the opened file, and differing inodes tell that the name has gone
  // to another one.
  auto entry = entries_.find(list.name);
  if (entry == entries_.end()) return std::nullopt;
  FileStatus status;
  status.device = 1;
  if (!entry->second.node) {  // the link itself
    status.inode = entry->second.linkNumber;
    status.size = entry->second.target.size();
    status.regular = false;
    return status;
  }
  status.inode = entry->second.node->number;
  status.size = entry->second.node->bytes.size();
  status.modifiedSeconds = entry->second.node->time;
  status.mode = 0100644;
  return status;
}

ListPlatform::OpenedList ScriptedPlatform::openList(std::string_view name, Access) {
  called("openList");
  OpenedList opened;
  std::optional<ListFile> file = openPlain(std::string(name));
  if (!file) {
    opened.failure = kNotFound;
    opened.missing = true;
    return opened;
  }
  opened.list = std::move(*file);
  // Runs the hook a second time, now as "statusOf". The handle was just made, so there is a status
  // unless the hook closes it.
  opened.status = *statusOf(opened.list.file);
  return opened;
}

ListPlatform::LockTry ScriptedPlatform::tryLock(NativeFile) {
  called("tryLock");
  // After holdLock(2) two tries are busy and the third takes the lock. Taking it is not recorded,
  // so unlock() has nothing to undo.
  if (lockHeldFor_ > 0) {
    --lockHeldFor_;
    return LockTry::kBusy;
  }
  return LockTry::kTaken;
}

void ScriptedPlatform::unlock(NativeFile) { called("unlock"); }

ListPlatform::Created ScriptedPlatform::createTemporary(const ListFile&, const std::string& name,
                                                        const FileStatus&) {
  called("createTemporary");
  Created created;
  // Tested before the name, so a refusing directory reports the refusal even for a taken name.
  if (refuseNewFiles_) {
    created.outcome = Created::kNoNewFiles;
  } else if (entries_.count(name) != 0) {
    created.outcome = Created::kTaken;
  } else {
    auto node = newNode({});
    entries_[name] = Entry{node, {}, 0};
    created.outcome = Created::kMade;
    created.file = remember(node);
  }
  return created;
}

// The same even when a new one is asked for, so a test can occupy the temporary's name beforehand.
std::string ScriptedPlatform::temporaryPart(bool) { return "0123456789abcdef"; }

int ScriptedPlatform::write(NativeFile file, std::string_view bytes) {
  called("write");
  Open* open = find(file);
  if (open == nullptr) return kWriteRefused;
  std::string& contents = open->node->bytes;
  // The end is looked up at each write, since another program may have appended in between.
  if (open->appending) open->position = contents.size();
  // Makes room for the copy and fills any gap with zero bytes: 3 bytes written at position 6 of a
  // 4-byte file make it 9 long, with zeros at 4 and 5. A write inside the file keeps what follows
  // it.
  if (contents.size() < open->position + bytes.size()) contents.resize(open->position + bytes.size());
  std::copy(bytes.begin(), bytes.end(), contents.begin() + static_cast<std::ptrdiff_t>(open->position));
  open->position += bytes.size();
  touch(*open->node);
  return kNoFailure;
}

std::size_t ScriptedPlatform::writeGathered(NativeFile file,
                                            std::span<const std::string_view> pieces) {
  std::size_t stored = 0;
  for (std::string_view piece : pieces) {
    // Each piece runs the hook as a "write" of its own, so a test can step in between two. Pieces
    // before a refused one stay stored and counted.
    if (write(file, piece) != kNoFailure) break;
    stored += piece.size();
  }
  return stored;
}

// The offset alone decides the place: the handle's position and appending mode are neither used
// nor changed.
int ScriptedPlatform::writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) {
  called("writeAt");
  Open* open = find(file);
  if (open == nullptr) return kWriteRefused;
  std::string& contents = open->node->bytes;
  if (contents.size() < offset + bytes.size()) contents.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), contents.begin() + static_cast<std::ptrdiff_t>(offset));
  touch(*open->node);
  return kNoFailure;
}

int ScriptedPlatform::reserve(NativeFile, std::uint64_t) { return kUnsupported; }

int ScriptedPlatform::setLength(NativeFile file, std::uint64_t size) {
  called("setLength");
  Open* open = find(file);
  if (open == nullptr) return kWriteRefused;
  // Pads with zero bytes when growing. Positions of open handles stay, even beyond a new, shorter
  // end.
  open->node->bytes.resize(size);
  touch(*open->node);
  return kNoFailure;
}

std::optional<std::size_t> ScriptedPlatform::readAt(NativeFile file, std::span<char> into,
                                                    std::uint64_t offset) {
  called("readAt");
  Open* open = find(file);
  if (open == nullptr) return std::nullopt;
  const std::string& bytes = open->node->bytes;
  // The end is 0 bytes and no failure; leaving here also keeps the subtraction below from wrapping
  // around.
  if (offset >= bytes.size()) return 0;
  const std::size_t count = std::min<std::size_t>(into.size(), bytes.size() - offset);
  std::copy_n(bytes.data() + offset, count, into.data());
  return count;
}

int ScriptedPlatform::flush(NativeFile) {
  called("flush");
  return kNoFailure;
}

int ScriptedPlatform::flushDirectory(const ListFile&) { return kNoFailure; }

int ScriptedPlatform::copyMetadata(const ListFile&, NativeFile, const FileStatus&,
                                   const std::optional<FileStatus>&) {
  return kNoFailure;
}

ListPlatform::Placed ScriptedPlatform::placeTemporary(const ListFile& list, NativeFile temporary,
                                                      const std::string& name) {
  called("placeTemporary");
  auto entry = entries_.find(name);
  if (entry == entries_.end()) return {kWriteRefused, temporary};
  // Must come before the erase, which ends `entry`. The temporary's handle already leads to the
  // node that now has the list's name, so it is handed back unchanged.
  entries_[list.name] = entry->second;
  entries_.erase(name);
  return {kNoFailure, temporary};
}

NativeFile ScriptedPlatform::openAppending(const ListFile&, NativeFile placed) {
  // No second handle is made: the one that wrote the temporary goes on, with its writes now at the
  // end.
  if (Open* open = find(placed)) open->appending = true;
  return placed;
}

void ScriptedPlatform::removeTemporary(const ListFile&, NativeFile temporary,
                                       const std::string& name) {
  if (temporary != kNoFile) open_.erase(temporary);
  entries_.erase(name);
}

int ScriptedPlatform::close(NativeFile file) {
  open_.erase(file);
  return kNoFailure;
}

bool ScriptedPlatform::awaitAlone(NativeFile file, int& heldOpen,
                                  const std::function<bool()>& stop) {
  called("awaitAlone");
  Open* open = find(file);
  // The hook has run by now, so a test that closes its OtherOpen there lets the wait succeed. An
  // unknown handle counts as alone.
  if (open == nullptr || othersOpen(*open->node) == 0) return true;
  // Nobody closes it while the protocol waits: the longest wait runs out.
  stop();
  ++heldOpen;
  return false;
}

void ScriptedPlatform::letGo(NativeFile) {}

std::vector<std::string> ScriptedPlatform::namesHolding(const ListFile&, std::string_view part) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) {
    // The names are copies, so a caller can remove them while going through the result. An empty
    // part matches every name.
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

bool ScriptedPlatform::removeName(const ListFile&, const std::string& name) {
  return entries_.erase(name) != 0;
}

bool ScriptedPlatform::processRuns(long) { return false; }

void ScriptedPlatform::noteOwnChange(const ListFile&) {}

std::unique_ptr<ListPlatform::HeldOff> ScriptedPlatform::holdOff() {
  return std::make_unique<HeldOff>();
}

void ScriptedPlatform::pause(std::chrono::microseconds duration) {
  called("pause");
  // Moves after the hook, which therefore still sees the time before the pause. Pauses of 200 and
  // 300 make waited() 500.
  clock_ += duration;
}

std::chrono::steady_clock::time_point ScriptedPlatform::now() {
  return std::chrono::steady_clock::time_point(clock_);
}

}  // namespace zorvik::host
