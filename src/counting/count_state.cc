#include "counting/count_state.h"

#include <charconv>
#include <vector>

namespace zorvik::counting {
namespace {

constexpr std::string_view kHeader = "zorvik-state 1";

std::string hex(std::uint64_t value) {
  char digits[17];
  auto end = std::to_chars(digits, digits + 16, value, 16).ptr;
  return std::string(digits, end);
}

bool readNumber(std::string_view text, std::uint64_t& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    std::size_t blank = text.find(' ');
    result.push_back(text.substr(0, blank));
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
  }
  return result;
}

}  // namespace

namespace {

constexpr std::uint64_t kHashStart = 14695981039346656037ull;

std::uint64_t hashOn(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::uint64_t contentsHash(std::string_view bytes) { return hashOn(kHashStart, bytes); }

std::string formatState(const StateRecord& record) {
  std::string text(kHeader);
  text += "\nlog " + std::to_string(record.logDevice) + " " + std::to_string(record.logInode);
  text += "\ncheck " + std::to_string(record.checkLength) + " " + hex(record.checkHash);
  text += "\nposition " + std::to_string(record.position) + "\n";
  if (const auto& pending = record.pending) {
    text += "pending-end " + std::to_string(pending->end) + "\n";
    if (pending->identity) {
      text += "pending-identity " + std::to_string(pending->identity->device) + " " +
              std::to_string(pending->identity->inode) + " " +
              std::to_string(pending->identity->size) + "\n";
    } else {
      text += "pending-contents " + std::to_string(pending->contentsSize) + " " +
              hex(pending->contentsHash) + "\n";
    }
    // Last: the name runs to the line's end, blanks and all.
    text += "pending-list " + pending->list + "\n";
  }
  // Every record has the same length, a line of blanks making up the rest,
  // so that the next one can be written over it in one go.
  if (text.size() + 1 < kStateFileLength)
    text += std::string(kStateFileLength - text.size() - 1, ' ') + "\n";
  return text;
}

std::optional<StateRecord> parseState(std::string_view text) {
  if (!text.starts_with(kHeader) || !text.ends_with('\n')) return std::nullopt;
  StateRecord record;
  bool log = false, check = false, position = false;
  bool pendingEnd = false, pendingList = false, pendingWhat = false;
  StateRecord::Pending pending;
  text.remove_prefix(kHeader.size());
  if (!text.starts_with('\n')) return std::nullopt;
  text.remove_prefix(1);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;  // the filling
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, blank);
    std::string_view value = line.substr(blank + 1);
    if (key == "pending-list") {
      pending.list = std::string(value);
      pendingList = true;
      continue;
    }
    std::vector<std::string_view> fields = words(value);
    auto numbers = [&fields](std::size_t count) { return fields.size() == count; };
    bool good = true;
    if (key == "log" && numbers(2)) {
      good = readNumber(fields[0], record.logDevice) && readNumber(fields[1], record.logInode);
      log = true;
    } else if (key == "check" && numbers(2)) {
      good =
          readNumber(fields[0], record.checkLength) && readNumber(fields[1], record.checkHash, 16);
      check = true;
    } else if (key == "position" && numbers(1)) {
      good = readNumber(fields[0], record.position);
      position = true;
    } else if (key == "pending-end" && numbers(1)) {
      good = readNumber(fields[0], pending.end);
      pendingEnd = true;
    } else if (key == "pending-identity" && numbers(3)) {
      host::FileIdentity identity;
      good = readNumber(fields[0], identity.device) && readNumber(fields[1], identity.inode) &&
             readNumber(fields[2], identity.size);
      pending.identity = identity;
      pendingWhat = true;
    } else if (key == "pending-contents" && numbers(2)) {
      good = readNumber(fields[0], pending.contentsSize) &&
             readNumber(fields[1], pending.contentsHash, 16);
      pendingWhat = true;
    } else {
      return std::nullopt;
    }
    if (!good) return std::nullopt;
  }
  if (!log || !check || !position) return std::nullopt;
  if (pendingEnd || pendingList || pendingWhat) {
    if (!(pendingEnd && pendingList && pendingWhat) || pending.end < record.position) {
      return std::nullopt;
    }
    record.pending = pending;
  }
  return record;
}

int CountState::load() {
  int failure = kNoFailure;
  lock_ = host_.lock(path_ + ".lock", failure);
  if (failure != kNoFailure) return failure;
  std::string text;
  bool missing = false;
  if (int read = host_.readWhole(path_, text, missing)) return read;
  if (missing) return kNoFailure;
  auto record = parseState(text);
  if (!record) return -1;
  record_ = *record;
  started_ = true;
  return kNoFailure;
}

bool CountState::pendingLanded(const StateRecord::Pending& pending) {
  if (pending.identity) {
    // The new file took the list's name; lines that other writers added
    // after it did may have made it longer since.
    std::optional<host::FileIdentity> now = host_.identify(pending.list);
    return now && now->device == pending.identity->device &&
           now->inode == pending.identity->inode && now->size >= pending.identity->size;
  }
  // A rewrite in place: told by the list's contents.
  host::Opened opened = host_.open(pending.list, host::Access::kReadOnly);
  if (opened.failure != kNoFailure) return false;
  std::string bytes;
  char block[64 * 1024];
  for (;;) {
    host::ReadResult read = host_.read(opened.handle, block);
    if (read.failure != kNoFailure || read.count == 0) break;
    bytes.append(block, read.count);
  }
  host_.close(opened.handle);
  return bytes.size() == pending.contentsSize && contentsHash(bytes) == pending.contentsHash;
}

std::uint64_t CountState::startFor(const host::FileIdentity& identity, std::string_view head) {
  const bool sameLog = started_ && record_.logDevice == identity.device &&
                       record_.logInode == identity.inode && identity.size >= record_.position &&
                       head.size() >= record_.checkLength &&
                       contentsHash(head.substr(0, record_.checkLength)) == record_.checkHash;
  std::uint64_t start = 0;
  if (sameLog) {
    start = record_.position;
    if (record_.pending && record_.pending->end <= identity.size &&
        pendingLanded(*record_.pending)) {
      start = record_.pending->end;
    }
  }
  record_ = StateRecord{};
  record_.logDevice = identity.device;
  record_.logInode = identity.inode;
  record_.checkLength = std::min<std::uint64_t>(head.size(), kCheckLength);
  record_.checkHash = contentsHash(head.substr(0, record_.checkLength));
  position_ = start;
  counting_ = true;
  return start;
}

int CountState::beforeListReplaced(std::string_view list,
                                   std::optional<host::FileIdentity> identity,
                                   std::span<const std::string_view> contents, std::uint64_t end) {
  StateRecord::Pending pending;
  pending.end = end;
  pending.list = std::string(list);
  pending.identity = identity;
  if (!identity) {
    pending.contentsHash = kHashStart;
    for (std::string_view piece : contents) {
      pending.contentsSize += piece.size();
      pending.contentsHash = hashOn(pending.contentsHash, piece);
    }
  }
  pending_ = std::move(pending);
  // Not flushed to disk: the order of the two renames is what a kill needs.
  return write(false);
}

void CountState::entryDone(std::uint64_t end) {
  pending_.reset();
  position_ = end;
}

int CountState::finish() { return write(true); }

int CountState::write(bool durable) {
  record_.position = position_;
  record_.pending = pending_;
  return host_.writeWhole(path_, formatState(record_), durable);
}

}  // namespace zorvik::counting
