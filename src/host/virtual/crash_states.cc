#include "host/virtual/crash_states.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

namespace zorvik::host {
namespace {

using Kind = DiskOperation::Kind;
using Space = DiskOperation::Space;

// What became of a write that was not flushed.
enum class Fate : unsigned char { kKept, kDropped, kZeroed };
constexpr std::uint64_t kFates = 3;

bool isMetadata(Kind kind) {
  return kind == Kind::kCreate || kind == Kind::kRename || kind == Kind::kUnlink ||
         kind == Kind::kSetLength;
}

bool isFlush(Kind kind) { return kind == Kind::kFlush || kind == Kind::kFlushDirectory; }

// The operations a crash point saw: the first `done` whole, then, when the
// next is a write that the crash cut, its first half.
class Prefix {
 public:
  Prefix(std::span<const DiskOperation> operations, std::size_t done, bool torn)
      : operations_(operations), done_(done) {
    if (torn) {
      cut_ = operations[done];
      cut_->bytes.resize(cut_->bytes.size() / 2);
    }
  }
  std::size_t size() const { return done_ + (cut_ ? 1 : 0); }
  const DiskOperation& operator[](std::size_t index) const {
    return index < done_ ? operations_[index] : *cut_;
  }
  // Where the last flush of anything stands, which has the journal committed.
  std::optional<std::size_t> lastFlush() const {
    for (std::size_t i = size(); i-- > 0;) {
      if (isFlush((*this)[i].kind)) return i;
    }
    return std::nullopt;
  }

 private:
  std::span<const DiskOperation> operations_;
  std::size_t done_;
  std::optional<DiskOperation> cut_;
};

using Place = std::pair<Space, std::string>;

// Operations replayed onto the disk before them, to see what it holds after.
class Replay {
 public:
  explicit Replay(const DiskImage& before) {
    for (Space space : {Space::kDrives, Space::kOwn}) {
      for (const auto& [name, file] : space == Space::kDrives ? before.files : before.ownFiles) {
        names_[{space, name}] = file.number;
        data_[file.number] = file.bytes;
        readOnly_[file.number] = file.readOnly;
      }
    }
  }

  void metadata(const DiskOperation& operation) {
    switch (operation.kind) {
      case Kind::kCreate:
        names_[{operation.space, operation.name}] = operation.file;
        data_[operation.file].clear();
        break;
      case Kind::kRename: {
        auto from = names_.find({operation.space, operation.name});
        if (from == names_.end()) break;
        const std::uint64_t number = from->second;
        names_.erase(from);
        auto over = names_.find({operation.space, operation.target});
        // The new file keeps the one it replaces read-only, as the host does.
        if (over != names_.end()) readOnly_[number] = readOnly_[over->second];
        names_[{operation.space, operation.target}] = number;
        break;
      }
      case Kind::kUnlink:
        names_.erase({operation.space, operation.name});
        break;
      case Kind::kSetLength:
        data_[operation.file].resize(operation.offset, '\0');
        break;
      case Kind::kWrite:
      case Kind::kFlush:
      case Kind::kFlushDirectory:
        break;
    }
  }

  void write(const DiskOperation& operation, Fate fate) {
    if (fate == Fate::kDropped) return;
    std::string& bytes = data_[operation.file];
    const std::size_t end = operation.offset + operation.bytes.size();
    if (bytes.size() < end) bytes.resize(end, '\0');
    if (fate == Fate::kKept) {
      bytes.replace(operation.offset, operation.bytes.size(), operation.bytes);
    } else {
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(operation.offset),
                  operation.bytes.size(), '\0');
    }
  }

  bool named(std::uint64_t number) const {
    return std::any_of(names_.begin(), names_.end(),
                       [number](const auto& entry) { return entry.second == number; });
  }

  DiskImage image() const {
    DiskImage disk;
    for (const auto& [place, number] : names_) {
      auto& files = place.first == Space::kDrives ? disk.files : disk.ownFiles;
      auto data = data_.find(number);
      auto readOnly = readOnly_.find(number);
      files[place.second] =
          DiskImage::File{number, data == data_.end() ? std::string() : data->second,
                          readOnly != readOnly_.end() && readOnly->second};
    }
    return disk;
  }

 private:
  std::map<Place, std::uint64_t> names_;
  std::map<std::uint64_t, std::string> data_;
  std::map<std::uint64_t, bool> readOnly_;
};

// One crash point with one choice of how many of the metadata operations
// after its last flush reached the disk; the fates of its unflushed writes
// to files that are there in the end are open.
struct Cell {
  std::size_t done = 0;
  bool torn = false;
  std::size_t laterMetadata = 0;  // after the last flush
  std::size_t persisted = 0;      // of those, how many reached the disk
  std::vector<std::size_t> open;  // the writes whose fate is open, in order
  std::uint64_t count = 1;        // kFates to the power of open.size(), at most kMany
};

constexpr std::uint64_t kMany = std::uint64_t{1} << 62;

// The metadata operations that reach the disk in a cell.
std::vector<bool> persistedIn(const Prefix& prefix, std::size_t persisted) {
  const std::optional<std::size_t> lastFlush = prefix.lastFlush();
  std::vector<bool> result(prefix.size(), false);
  std::size_t later = 0;  // metadata operations after the last flush so far
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!isMetadata(prefix[i].kind)) continue;
    if (lastFlush && i < *lastFlush) {
      result[i] = true;
    } else {
      result[i] = later++ < persisted;
    }
  }
  return result;
}

// The cells of one crash point.
std::vector<Cell> cellsAt(const DiskImage& before, std::span<const DiskOperation> operations,
                          std::size_t done, bool torn) {
  const Prefix prefix(operations, done, torn);
  // Writes followed by a flush of their file are on disk.
  std::vector<bool> flushed(prefix.size(), false);
  std::set<std::uint64_t> flushedFiles;
  for (std::size_t i = prefix.size(); i-- > 0;) {
    if (prefix[i].kind == Kind::kFlush) flushedFiles.insert(prefix[i].file);
    if (prefix[i].kind == Kind::kWrite) flushed[i] = flushedFiles.contains(prefix[i].file);
  }
  const std::optional<std::size_t> lastFlush = prefix.lastFlush();
  std::size_t later = 0;
  for (std::size_t i = lastFlush ? *lastFlush + 1 : 0; i < prefix.size(); ++i) {
    later += isMetadata(prefix[i].kind);
  }
  std::vector<Cell> cells;
  for (std::size_t persisted = 0; persisted <= later; ++persisted) {
    Cell cell{done, torn, later, persisted, {}, 1};
    const std::vector<bool> kept = persistedIn(prefix, persisted);
    Replay names(before);
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (kept[i]) names.metadata(prefix[i]);
    }
    // Only the writes to files that are there in the end matter.
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i].kind != Kind::kWrite || flushed[i] || !names.named(prefix[i].file)) continue;
      cell.open.push_back(i);
      cell.count = std::min(kMany, cell.count * kFates);
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

bool cuttable(std::span<const DiskOperation> operations, std::size_t done) {
  return done < operations.size() && operations[done].kind == Kind::kWrite &&
         operations[done].bytes.size() >= 2;
}

std::vector<Cell> cellsOf(const DiskImage& before, std::span<const DiskOperation> operations) {
  std::vector<Cell> cells;
  for (std::size_t done = 0; done <= operations.size(); ++done) {
    for (bool torn : {false, true}) {
      if (torn && !cuttable(operations, done)) continue;
      for (Cell& cell : cellsAt(before, operations, done, torn)) cells.push_back(std::move(cell));
    }
  }
  return cells;
}

// How many disks each cell gives: all where they fit, else evenly.
std::vector<std::uint64_t> shares(const std::vector<Cell>& cells, std::size_t most,
                                  std::uint64_t seed) {
  std::vector<std::uint64_t> share(cells.size(), 0);
  std::uint64_t total = 0;
  for (const Cell& cell : cells) total = std::min(kMany, total + cell.count);
  if (total <= most) {
    for (std::size_t i = 0; i < cells.size(); ++i) share[i] = cells[i].count;
    return share;
  }
  if (cells.size() >= most) {
    // One disk each of `most` cells, spread evenly, the first chosen by the seed.
    const std::size_t stride = cells.size() / std::max<std::size_t>(most, 1);
    const std::size_t offset = static_cast<std::size_t>(seed % stride);
    for (std::size_t i = 0; i < most; ++i) share[i * cells.size() / most + offset] = 1;
    return share;
  }
  // The smallest cells first, each getting all it has up to an even share of
  // what is left.
  std::vector<std::size_t> order(cells.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&cells](std::size_t a, std::size_t b) {
    return cells[a].count < cells[b].count;
  });
  std::uint64_t left = most;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint64_t even = left / (order.size() - k);
    share[order[k]] = std::min(cells[order[k]].count, even);
    left -= std::min(left, share[order[k]]);
  }
  return share;
}

std::uint64_t nextRandom(std::uint64_t& state) {
  // splitmix64: the same numbers on every platform.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The fates of a cell's open writes to try for `share` disks: every one where
// the cell has no more; else all kept, all dropped, the last few dropped (the
// writes that came before them on disk), the same with the one before them
// zeroed, then random ones, more than `share` since some give the same disk.
std::vector<std::vector<Fate>> fatesOf(const Cell& cell, std::uint64_t share, std::uint64_t seed) {
  const std::size_t open = cell.open.size();
  std::vector<std::vector<Fate>> chosen;
  if (share >= cell.count) {
    for (std::uint64_t index = 0; index < cell.count; ++index) {
      std::vector<Fate> fates(open);
      std::uint64_t digits = index;
      for (Fate& fate : fates) {
        fate = static_cast<Fate>(digits % kFates);
        digits /= kFates;
      }
      chosen.push_back(std::move(fates));
    }
    return chosen;
  }
  const std::uint64_t wanted = 4 * share + 16;
  std::set<std::vector<Fate>> seen;
  auto offer = [&](std::vector<Fate> fates) {
    if (chosen.size() < wanted && seen.insert(fates).second) chosen.push_back(std::move(fates));
  };
  offer(std::vector<Fate>(open, Fate::kKept));
  offer(std::vector<Fate>(open, Fate::kDropped));
  for (std::size_t last = 1; last <= open; ++last) {
    std::vector<Fate> fates(open, Fate::kKept);
    std::fill(fates.end() - static_cast<std::ptrdiff_t>(last), fates.end(), Fate::kDropped);
    offer(fates);
    fates[open - last] = Fate::kZeroed;
    offer(fates);
  }
  std::uint64_t state = seed ^ (cell.done * 0x9e3779b97f4a7c15ull) ^ (cell.persisted << 1) ^
                        (cell.torn ? 0x5bd1e995ull : 0);
  for (std::uint64_t tries = 0; chosen.size() < wanted && tries < 4 * wanted; ++tries) {
    std::vector<Fate> fates(open);
    for (Fate& fate : fates) fate = static_cast<Fate>(nextRandom(state) % kFates);
    offer(std::move(fates));
  }
  return chosen;
}

DiskImage imageOf(const DiskImage& before, std::span<const DiskOperation> operations,
                  const Cell& cell, const std::vector<Fate>& fates) {
  const Prefix prefix(operations, cell.done, cell.torn);
  const std::vector<bool> kept = persistedIn(prefix, cell.persisted);
  std::vector<Fate> fateAt(prefix.size(), Fate::kKept);
  for (std::size_t i = 0; i < fates.size(); ++i) fateAt[cell.open[i]] = fates[i];
  Replay replay(before);
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i].kind == Kind::kWrite) {
      replay.write(prefix[i], fateAt[i]);
    } else if (kept[i]) {
      replay.metadata(prefix[i]);
    }
  }
  return replay.image();
}

std::string operationAt(std::span<const DiskOperation> operations, std::size_t index) {
  return "operation " + std::to_string(index + 1) + " of " + std::to_string(operations.size()) +
         " (" + describe(operations[index]) + ")";
}

std::string describeCrash(std::span<const DiskOperation> operations, const Cell& cell,
                          const std::vector<Fate>& fates) {
  std::string text;
  if (cell.torn) {
    text = "a crash in the middle of " + operationAt(operations, cell.done);
  } else if (cell.done == 0) {
    text = "a crash before the first operation";
  } else {
    text = "a crash after " + operationAt(operations, cell.done - 1);
  }
  if (cell.laterMetadata > 0) {
    text += "; of the " + std::to_string(cell.laterMetadata) +
            " metadata operations after the last flush, " + std::to_string(cell.persisted) +
            " on disk";
  }
  std::string lost[2];  // dropped, zeroed
  for (std::size_t i = 0; i < fates.size(); ++i) {
    if (fates[i] == Fate::kKept) continue;
    std::string& list = lost[fates[i] == Fate::kDropped ? 0 : 1];
    list += (list.empty() ? "" : ", ") + std::to_string(cell.open[i] + 1);
  }
  if (!lost[0].empty()) text += "; writes not on disk: " + lost[0];
  if (!lost[1].empty()) text += "; writes zero-filled: " + lost[1];
  if (!fates.empty() && lost[0].empty() && lost[1].empty()) {
    text += "; every write that was not flushed kept";
  }
  return text;
}

// The disk as bytes, to tell disks apart.
std::string keyOf(const DiskImage& disk) {
  std::string key;
  for (const auto* files : {&disk.files, &disk.ownFiles}) {
    for (const auto& [name, file] : *files) {
      key += name + '\0' + std::to_string(file.number) + (file.readOnly ? 'r' : 'w') +
             std::to_string(file.bytes.size()) + '\0' + file.bytes;
    }
    key += '\1';
  }
  return key;
}

}  // namespace

std::vector<CrashImage> crashImages(const DiskImage& before,
                                    std::span<const DiskOperation> operations, std::size_t most,
                                    std::uint64_t seed) {
  if (most == 0) return {};
  const std::vector<Cell> cells = cellsOf(before, operations);
  const std::vector<std::uint64_t> share = shares(cells, most, seed);
  std::vector<CrashImage> images;
  std::set<std::string> seen;
  // A cell whose disks were seen already leaves its share to the next ones.
  std::uint64_t carried = 0;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const std::uint64_t wanted = share[c] + carried;
    if (wanted == 0) continue;
    const Cell& cell = cells[c];
    std::uint64_t added = 0;
    // The cell's own share bounds what is tried; what is carried only fills up.
    for (const std::vector<Fate>& fates : fatesOf(cell, share[c], seed)) {
      if (added == wanted || images.size() == most) break;
      DiskImage disk = imageOf(before, operations, cell, fates);
      if (!seen.insert(keyOf(disk)).second) continue;
      images.push_back(
          {describeCrash(operations, cell, fates), cell.done, cell.torn, std::move(disk)});
      ++added;
    }
    carried = wanted - added;
  }
  return images;
}

std::vector<DiskImage> crashImagesAt(const DiskImage& before,
                                     std::span<const DiskOperation> operations, std::size_t done,
                                     bool torn) {
  std::vector<DiskImage> images;
  if (done > operations.size() || (torn && !cuttable(operations, done))) return images;
  std::set<std::string> seen;
  for (const Cell& cell : cellsAt(before, operations, done, torn)) {
    for (const std::vector<Fate>& fates : fatesOf(cell, cell.count, 0)) {
      DiskImage disk = imageOf(before, operations, cell, fates);
      if (seen.insert(keyOf(disk)).second) images.push_back(std::move(disk));
    }
  }
  return images;
}

std::vector<CrashState> crashStates(const MemoryHost& board, const DiskImage& before,
                                    std::span<const DiskOperation> operations, std::size_t most,
                                    std::uint64_t seed) {
  std::vector<CrashState> states;
  for (CrashImage& image : crashImages(before, operations, most, seed)) {
    states.push_back(
        {std::move(image.description), image.done, image.torn, board.withDisk(image.disk)});
  }
  return states;
}

std::string describe(const DiskOperation& operation) {
  const std::string file = " (file " + std::to_string(operation.file) + ")";
  switch (operation.kind) {
    case Kind::kCreate:
      return "create " + operation.name + file;
    case Kind::kWrite:
      return "write " + std::to_string(operation.bytes.size()) + " bytes at " +
             std::to_string(operation.offset) + " of " + operation.name + file;
    case Kind::kSetLength:
      return "set the length of " + operation.name + file + " to " +
             std::to_string(operation.offset);
    case Kind::kFlush:
      return "flush " + operation.name + file;
    case Kind::kRename:
      return "rename " + operation.name + " to " + operation.target;
    case Kind::kUnlink:
      return "remove " + operation.name;
    case Kind::kFlushDirectory:
      return "flush the directory of " + operation.name;
  }
  return "?";
}

}  // namespace zorvik::host
