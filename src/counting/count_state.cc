/*
 * Keeps the progress of counting one log in a checksummed text record, so that a run after a crash
 * neither loses nor repeats entries. A run calls load, which takes the lock and parses the file,
 * then start, which compares the record with the open log and settles interrupted commits. Each
 * commit is then a pair: beginCommit records the lists about to change while the position stays
 * put, and commitDone moves the position on. Both go through write, which alternates between two
 * slots by the generation's parity. The free functions at the top turn records into text and back,
 * and refuse a record at the first malformed line.
 */
#include "counting/count_state.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <vector>

#include "host/dos_name.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kHeader = "zorvik-state 2\n";
constexpr std::string_view kEarlierHeader = "zorvik-state 1\n";
constexpr std::string_view kChecksumKey = "checksum ";

// Lower case without leading zeros. A 64-bit value needs at most 16 hexadecimal digits, so the
// conversion always fits, and the text is built from the end pointer because to_chars writes no
// terminator.
std::string hex(std::uint64_t value) {
  char digits[17];
  auto end = std::to_chars(digits, digits + 16, value, 16).ptr;
  return std::string(digits, end);
}

// The whole text must be the number: "12x", "-1", a leading blank and a value beyond 64 bits all
// give false. With "12x" the value is already set to 12 by then, so callers must go by the answer
// and not by the value.
bool readNumber(std::string_view text, std::uint64_t& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits at each single blank, so "a  b" gives three words, the middle one empty, while a blank at
// the very end adds none. The parsers rely on the number of words to tell whether a line is well
// formed.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    std::size_t blank = text.find(' ');
    result.push_back(text.substr(0, blank));
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
  }
  return result;
}

// A byte as %XX, in capital hexadecimal digits.
void appendEscaped(std::string& text, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += '%';
  text += kDigits[c >> 4];
  text += kDigits[c & 0xF];
}

// Names go into a record with every byte that could end or split a field
// (blanks, controls, '%') as %XX.
std::string escaped(std::string_view name) {
  std::string text;
  for (unsigned char c : name) {
    // Without this a name such as "MY LIST" would split into two words when read back; it is
    // written as "MY%20LIST". The '%' itself must be escaped too, or a name holding "%20" would
    // come back with a blank. Bytes from 0x80 up pass unchanged.
    if (c <= ' ' || c == '%' || c == 0x7F) {
      appendEscaped(text, c);
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// The reverse of escaped. Two hexadecimal digits must follow each '%', so "A%2" and "A%G1" give
// nothing rather than a damaged name.
std::optional<std::string> unescaped(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    std::uint64_t value = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    if (!readNumber(text.substr(i + 1, 2), value, 16)) return std::nullopt;
    name += static_cast<char>(value);
    i += 2;
  }
  return name;
}

// The lines both formats have: which log, the check of its first bytes,
// the position. Nothing for another key; else whether the line is good.
struct SeenLines {
  bool log = false, check = false, position = false;
};

std::optional<bool> readLogLine(std::string_view key, const std::vector<std::string_view>& fields,
                                StateRecord& record, SeenLines& seen) {
  if (key == "log" && (fields.size() == 2 || fields.size() == 3)) {
    // A log whose name the host could not tell (and every log of the
    // earlier format) has none.
    std::optional<std::string> name =
        fields.size() == 3 ? unescaped(fields[2]) : std::optional<std::string>("");
    if (name) record.log.name = *name;
    seen.log = true;
    // A name that does not decode makes the line bad, not unknown: the answer is false, which the
    // parsers treat as a reason to drop the record.
    return name && readNumber(fields[0], record.log.device) &&
           readNumber(fields[1], record.log.inode);
  }
  if (key == "check" && fields.size() == 2) {
    seen.check = true;
    return readNumber(fields[0], record.log.checkLength) &&
           readNumber(fields[1], record.log.checkHash, 16);
  }
  if (key == "position" && fields.size() == 1) {
    seen.position = true;
    return readNumber(fields[0], record.position);
  }
  // Also reached by a known key with the wrong number of fields; the parsers then find no other
  // use for the line and refuse the record.
  return std::nullopt;
}

constexpr std::uint64_t kHashStart = 14695981039346656037ull;

// Carries a hash on over more bytes, so that text hashed in pieces gives the same result as the
// text joined. Bytes are taken as unsigned, since a sign-extended one above 0x7F would change the
// high bits, and the multiplication is meant to wrap at 64 bits.
std::uint64_t hashOn(std::uint64_t hash, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The first record of the earlier format, one per file, without checksum,
// whose pending entry needs the list's file or contents to be settled.
struct EarlierPending {
  std::uint64_t end = 0;
  std::string list;
  std::optional<host::FileIdentity> identity;
  std::uint64_t contentsSize = 0;
  std::uint64_t contentsHash = 0;
};

// Reads a record of the earlier format, which has no checksum, so its structure is the only check.
// An interrupted commit goes to `pendingOut`, when given, only if its description is complete;
// otherwise that argument is left as it was.
std::optional<StateRecord> parseEarlier(std::string_view text,
                                        std::optional<EarlierPending>* pendingOut) {
  // The final LF is required here because the loop below looks for one at the end of every line
  // and does not test whether it found it.
  if (!text.starts_with(kEarlierHeader) || !text.ends_with('\n')) return std::nullopt;
  text.remove_prefix(kEarlierHeader.size());
  StateRecord record;
  SeenLines seen;
  EarlierPending pending;
  bool pendingEnd = false, pendingList = false, pendingWhat = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;  // the filling
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, blank);
    std::string_view value = line.substr(blank + 1);
    // Taken before the value is split into words, so a list's path may contain blanks; this format
    // does not escape them.
    if (key == "pending-list") {
      pending.list = std::string(value);
      pendingList = true;
      continue;
    }
    std::vector<std::string_view> fields = words(value);
    bool good = true;
    // readLogLine would also accept a third field, the name, which belongs to the newer format
    // alone.
    if (key == "log" && fields.size() != 2) return std::nullopt;
    if (std::optional<bool> read = readLogLine(key, fields, record, seen)) {
      good = *read;
    } else if (key == "pending-end" && fields.size() == 1) {
      good = readNumber(fields[0], pending.end);
      pendingEnd = true;
    } else if (key == "pending-identity" && fields.size() == 3) {
      host::FileIdentity identity;
      good = readNumber(fields[0], identity.device) && readNumber(fields[1], identity.inode) &&
             readNumber(fields[2], identity.size);
      pending.identity = identity;
      pendingWhat = true;
    } else if (key == "pending-contents" && fields.size() == 2) {
      good = readNumber(fields[0], pending.contentsSize) &&
             readNumber(fields[1], pending.contentsHash, 16);
      pendingWhat = true;
    } else {
      return std::nullopt;
    }
    if (!good) return std::nullopt;
  }
  if (!seen.log || !seen.check || !seen.position) return std::nullopt;
  if (pendingEnd || pendingList || pendingWhat) {
    // The end, the list and one way of recognising its new contents are useful only together. An
    // end before the position would contradict the record, as those entries are already counted.
    if (!(pendingEnd && pendingList && pendingWhat) || pending.end < record.position) {
      return std::nullopt;
    }
    if (pendingOut != nullptr) *pendingOut = pending;
  }
  return record;
}

}  // namespace

std::uint64_t contentsHash(std::string_view bytes) { return hashOn(kHashStart, bytes); }

// Equal to the hash of the pieces joined in order, without building the joined text.
std::uint64_t contentsHash(std::span<const std::string_view> pieces) {
  std::uint64_t hash = kHashStart;
  for (std::string_view piece : pieces) hash = hashOn(hash, piece);
  return hash;
}

std::string formatState(const StateRecord& record) {
  std::string text(kHeader);
  // One "key value value ..." line; an empty last value is left out.
  auto line = [&text](std::string_view key, std::initializer_list<std::string> values) {
    text.append(key);
    for (const std::string& value : values) {
      if (value.empty()) continue;
      text.push_back(' ');
      text.append(value);
    }
    text.push_back('\n');
  };
  line("generation", {std::to_string(record.generation)});
  line("log", {std::to_string(record.log.device), std::to_string(record.log.inode),
               escaped(record.log.name)});
  line("check", {std::to_string(record.log.checkLength), hex(record.log.checkHash)});
  line("position", {std::to_string(record.position)});
  for (const CommitList& list : record.lists) {
    line("list", {std::to_string(list.end), std::to_string(list.size), hex(list.hash),
                  list.kept ? std::to_string(list.keptAt) : std::string("-"), escaped(list.name)});
  }
  // The argument is computed before the line is appended, so the checksum covers everything up to
  // the start of its own line. The key's last character, a blank, is cut off because `line` adds
  // one itself.
  line(kChecksumKey.substr(0, kChecksumKey.size() - 1), {hex(contentsHash(text))});
  return text;
}

// Reads lines up to the checksum line and stops there, so remains of a longer record later in the
// same slot do no harm. A text that ends before a checksum line is refused, which is how a record
// cut short shows itself.
std::optional<StateRecord> parseState(std::string_view text) {
  if (!text.starts_with(kHeader)) return std::nullopt;
  StateRecord record;
  bool generation = false;
  SeenLines seen;
  std::size_t at = kHeader.size();
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(kChecksumKey)) {
      std::uint64_t checksum = 0;
      // `at` still marks the start of the checksum line here, so the hash is taken over the same
      // bytes that formatState hashed.
      if (!readNumber(line.substr(kChecksumKey.size()), checksum, 16) ||
          checksum != contentsHash(text.substr(0, at))) {
        return std::nullopt;
      }
      break;
    }
    at = end + 1;
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, blank);
    std::vector<std::string_view> fields = words(line.substr(blank + 1));
    bool good = true;
    if (key == "generation" && fields.size() == 1) {
      good = readNumber(fields[0], record.generation);
      generation = true;
    } else if (std::optional<bool> read = readLogLine(key, fields, record, seen)) {
      good = *read;
    } else if (key == "list" && fields.size() == 5) {
      CommitList list;
      std::optional<std::string> name = unescaped(fields[4]);
      good = name && readNumber(fields[0], list.end) && readNumber(fields[1], list.size) &&
             readNumber(fields[2], list.hash, 16);
      // "-" stands for a list without kept contents. It has to be a visible word, since an empty
      // value would be left out on writing and the line would have four fields instead of five.
      if (fields[3] != "-") {
        list.kept = true;
        good = good && readNumber(fields[3], list.keptAt);
      }
      if (name) list.name = *name;
      record.lists.push_back(std::move(list));
    } else {
      return std::nullopt;
    }
    if (!good) return std::nullopt;
  }
  // A repeated line overwrites the earlier value, but a missing one is fatal: a position without
  // its log, or the reverse, says nothing about where to go on.
  if (!generation || !seen.log || !seen.check || !seen.position) return std::nullopt;
  return record;
}

// Each slot is parsed on its own, so a bad one does not spoil the other. With generations 6 and 7
// in the slots the answer is 7; if 7 fails its checksum, it is 6. A file of up to 65536 bytes has
// just the first slot.
std::optional<StateRecord> parseStateFile(std::string_view bytes) {
  std::optional<StateRecord> newest;
  for (std::size_t slot = 0; slot * kStateSlotSize < bytes.size(); ++slot) {
    auto record = parseState(bytes.substr(slot * kStateSlotSize, kStateSlotSize));
    if (record && (!newest || record->generation > newest->generation)) newest = record;
    if (slot == 1) break;
  }
  return newest;
}

text::RunFailure CountState::failure(int failure) const {
  const bool loading = doing_ != Doing::kWriting;
  std::string_view doing = doing_ == Doing::kOpening   ? "cannot open the state file "
                           : doing_ == Doing::kReading ? "cannot read the state file "
                                                       : "cannot write the state file ";
  return text::RunFailure(failure, loading ? text::Operation::kOpen : text::Operation::kWrite,
                          path_)
      .explain(std::string(doing) + path_ + ": " + host_.reasonOf(failure));
}

// The lock is taken before the file is read and stays in `lock_`, so that another run using the
// same lock cannot write between this read and our own records. The first try does not wait, which
// lets `waiting` tell the user before the call that may block.
int CountState::load(const std::function<void()>& waiting) {
  int failure = kNoFailure;
  doing_ = Doing::kOpening;
  host::clearFailureReason();
  lock_ = host_.tryLock(path_ + ".lock", failure);
  if (failure == kListBusy) {
    if (waiting) waiting();
    lock_ = host_.lock(path_ + ".lock", failure);
  }
  if (failure != kNoFailure) return failure;
  std::string bytes;
  bool missing = false;
  doing_ = Doing::kReading;
  if (int read = host_.readWhole(path_, bytes, missing)) return read;
  doing_ = Doing::kWriting;
  // `loaded_` stays empty, so start begins at 0, and the first record creates the file.
  if (missing) {
    upgrade_ = true;
    return kNoFailure;
  }
  loaded_ = parseStateFile(bytes);
  if (loaded_) return kNoFailure;
  // The earlier format: settled as it was written, and written anew in
  // this one at the start.
  std::optional<EarlierPending> pending;
  loaded_ = parseEarlier(bytes, &pending);
  if (!loaded_) return -1;
  upgrade_ = true;
  // The list was to be replaced by a new file with this identity. If that file now stands under
  // the list's name, the commit took effect and the position moves past it; a larger size is
  // accepted because lines may have been added since. Otherwise the position stays, and the
  // entries after it are counted again.
  if (pending && pending->identity) {
    std::optional<host::FileIdentity> now = host_.identify(pending->list);
    if (now && now->device == pending->identity->device && now->inode == pending->identity->inode &&
        now->size >= pending->identity->size) {
      loaded_->position = pending->end;
    }
  } else if (pending) {
    // A rewrite in place, told by the list's contents.
    std::string name = pending->list;
    // Entries name lists in DOS form and capitals, so "files/a.bbs" has to become "FILES\A.BBS"
    // for countedAlready to match it. Whether the contents arrived is left for start to find out
    // through landed.
    for (char& c : name) c = c == '/' ? '\\' : host::upcase(c);
    loaded_->lists.push_back(
        CommitList{name, pending->end, pending->contentsSize, pending->contentsHash});
  }
  return kNoFailure;
}

// Compares only the first `size` bytes with the recorded hash. If 1000 bytes were recorded and the
// list now has 1040, a match on the first 1000 is enough, and size and hash are then renewed for
// all 1040, which later records carry. A list that cannot be read in full counts as not holding
// the contents. On success through finishInPlace the recorded size and hash already fit.
bool CountState::landed(CommitList& list) {
  host::Opened opened = host_.open(list.name, host::Access::kReadOnly);
  bool holds = false;
  if (opened.failure == kNoFailure) {
    std::string bytes;
    char block[64 * 1024];
    bool failed = false;
    for (;;) {
      host::ReadResult read = host_.read(opened.handle, block);
      if (read.failure != kNoFailure) failed = true;
      if (read.failure != kNoFailure || read.count == 0) break;
      bytes.append(block, read.count);
    }
    host_.close(opened.handle);
    holds = !failed && bytes.size() >= list.size &&
            contentsHash(std::string_view(bytes).substr(0, list.size)) == list.hash;
    if (holds) {
      // From now on told by what it holds now.
      list.size = bytes.size();
      list.hash = contentsHash(bytes);
      list.kept = false;
    }
  }
  if (!holds && list.kept && finishInPlace(list)) {
    list.kept = false;
    return true;
  }
  return holds;
}

// The kept contents are checked for length and hash before the list is opened for writing, so a
// kept file that is missing, short or from another commit leaves the list untouched. For keptAt
// 300 and size 200 the file must have at least 500 bytes.
bool CountState::finishInPlace(const CommitList& list) {
  std::string kept;
  bool missing = false;
  if (host_.readWhole(keptPath(), kept, missing) != kNoFailure || missing ||
      kept.size() < list.keptAt + list.size) {
    return false;
  }
  const std::string_view contents = std::string_view(kept).substr(list.keptAt, list.size);
  if (contentsHash(contents) != list.hash) return false;
  host::Opened opened = host_.openList(list.name, host::Access::kReadWrite);
  if (opened.failure != kNoFailure) return false;
  // Read to its end, so that the rewrite's check sees the list as it is.
  char block[64 * 1024];
  for (;;) {
    host::ReadResult read = host_.read(opened.handle, block);
    if (read.failure != kNoFailure || read.count == 0) break;
  }
  int failure = kNoFailure;
  std::unique_ptr<host::Replacement> replacement = host_.replace(opened.handle, failure);
  bool finished = false;
  if (replacement) {
    // Committed only once all the contents have been accepted; a failure in either step abandons
    // the rewrite and the list is reported as not finished.
    finished = replacement->write(contents) == kNoFailure && replacement->commit() == kNoFailure;
    if (!finished) replacement->abandon();
  }
  // The replacement was made from this handle, so it is let go before the handle is closed.
  replacement.reset();
  host_.close(opened.handle);
  return finished;
}

// Must follow a successful load. Three outcomes: the same log goes on from its recorded position,
// a log that was cut or begun anew starts at 0, and a record of another log is refused before
// anything is changed in the file. Nothing is written to the state file here; the new record is
// only prepared in memory.
int CountState::start(LogIdentity log, std::string_view head, std::uint64_t logSize,
                      std::uint64_t& start) {
  doing_ = Doing::kWriting;
  host::clearFailureReason();
  start = 0;
  settled_.clear();
  std::uint64_t generation = 0;
  if (loaded_) {
    StateRecord& old = *loaded_;
    // Carried on even when counting starts again at 0. parseStateFile picks the highest
    // generation, so a count begun anew at 1 would lose to the old record still in the other slot.
    generation = old.generation;
    // The file by its inode (the device may be numbered anew after a
    // reboot) or by its name, and its first bytes.
    const bool sameName = !old.log.name.empty() && old.log.name == log.name;
    // Only as many bytes are compared as the record covered. A log of 100 bytes at that time is
    // checked by those 100, though it may have grown past 256 since.
    const bool sameHead = head.size() >= old.log.checkLength &&
                          contentsHash(head.substr(0, old.log.checkLength)) == old.log.checkHash;
    // A log by another name is another node's, unless it is this very file
    // moved (or the record's name was kept relative, by an earlier version).
    if (!sameName && isAbsolutePath(old.log.name) && !(old.log.inode == log.inode && sameHead)) {
      return kStateOfAnotherLog;
    }
    const bool sameFile = old.log.inode == log.inode || sameName;
    // A log shorter than the recorded position cannot contain the entries counted, so it is taken
    // as a new one and `start` stays 0.
    const bool sameLog = sameFile && logSize >= old.position && sameHead;
    if (sameLog) {
      start = old.position;
      for (CommitList& list : old.lists) {
        // The order of the tests matters: landed may rewrite a list, so it is asked last, and only
        // for lists whose commit reaches beyond the position and lies within the log. A list that
        // did not land is dropped, and its entries are counted again.
        if (list.end > start && list.end <= logSize && landed(list)) settled_.push_back(list);
      }
    }
  }
  record_ = StateRecord{};
  record_.generation = generation;
  // Taken anew from the log as it is now, so a check that once covered a short log grows to the
  // full 256 bytes.
  log.checkLength = std::min<std::uint64_t>(head.size(), kCheckLength);
  log.checkHash = contentsHash(head.substr(0, log.checkLength));
  record_.log = std::move(log);
  record_.position = start;
  record_.lists = settled_;
  // A new file, or one of the earlier format, is made by the first record
  // this run writes.
  return kNoFailure;
}

// Needed because one commit may have reached some lists and not others. With a list settled to
// 900, its entry ending at 850 is passed over, its entry ending at 950 is not, and neither is an
// entry at 850 of a list that did not land. Names are compared exactly, hence the capitals.
bool CountState::countedAlready(std::uint64_t end, const std::string& list) const {
  for (const CommitList& settled : settled_) {
    if (end <= settled.end && settled.name == list) return true;
  }
  return false;
}

bool isAbsolutePath(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return true;
  // The separator after the colon is required: "C:LOG" depends on the drive's current directory
  // and so counts as relative.
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// "/bbs/log 1.txt" gives "bbs-log%201.txt.state". A '-' in the path itself becomes %2D, so "/a-b"
// and "/a/b" get different names.
std::string stateFileNameFor(std::string_view logPath) {
  std::string_view rest = logPath;
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string name;
  for (unsigned char c : rest) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_';
    if (c == '/' || c == '\\') {
      name += '-';
    } else if (kept) {
      name += static_cast<char>(c);
    } else {
      appendEscaped(name, c);
    }
  }
  // Room for ".state", ".lock" and ".kept" within a file name's 255 bytes.
  constexpr std::size_t kLongest = 200;
  // The cut leaves 183 bytes, and '-' with at most 16 digits brings it back to 200 or less. The
  // hash is of the whole path, so two long paths that differ only near their end still get
  // separate files.
  if (name.size() > kLongest)
    name = name.substr(0, kLongest - 17) + "-" + hex(contentsHash(logPath));
  return name + ".state";
}

// The position in the record is still the old one. After a crash from here on, start therefore
// finds these lists with an end beyond the position and checks each of them.
int CountState::beginCommit(std::uint64_t end, std::vector<CommitList> lists,
                            std::string_view kept) {
  doing_ = Doing::kWriting;
  host::clearFailureReason();
  if (!kept.empty()) {
    // Before the record, not after it: a record that pointed to contents not yet written could not
    // be used to finish a rewrite.
    if (int failure = host_.writeWhole(keptPath(), kept, true)) return failure;
  }
  for (CommitList& list : lists) list.end = end;
  // The settled lists stay until the position passes them.
  for (const CommitList& settled : settled_) {
    // For a list settled to 900 and a commit up to 600, the list is recorded again; without it, a
    // second crash would make the next run count its entries between 600 and 900 twice.
    if (settled.end > end) lists.push_back(settled);
  }
  record_.lists = std::move(lists);
  return write();
}

// Call it only when every list of the commit is in place, since the next run starts at `end` and
// does not look at earlier entries again. Lists the position has passed are dropped from
// `settled_` too, or beginCommit would have to carry them on.
int CountState::commitDone(std::uint64_t end) {
  doing_ = Doing::kWriting;
  host::clearFailureReason();
  record_.position = end;
  std::erase_if(record_.lists, [end](const CommitList& list) { return list.end <= end; });
  std::erase_if(settled_, [end](const CommitList& list) { return list.end <= end; });
  return write();
}

// Even generations go to offset 0 and odd ones to 65536, so each record overwrites the older of
// the two and the previous one survives a torn write.
int CountState::write() {
  ++record_.generation;
  if (upgrade_) {
    // Written whole through a new file, flushed, so that no empty or
    // half-written state file is ever left; in the first slot.
    if (record_.generation % 2 != 0) ++record_.generation;
    const std::string bytes = formatState(record_);
    if (bytes.size() > kStateSlotSize) return kWriteRefused;
    if (int failure = host_.writeWhole(path_, bytes, true)) return failure;
    // Cleared only after success, so a failed attempt is followed by another whole write and not
    // by one into a slot of a file that may not exist.
    upgrade_ = false;
    return kNoFailure;
  }
  const std::string bytes = formatState(record_);
  // A longer record would run from the first slot into the second, or be cut at the slot's end
  // when read, so it is refused before anything is written.
  if (bytes.size() > kStateSlotSize) return kWriteRefused;
  return host_.writeAt(path_, (record_.generation % 2) * kStateSlotSize, bytes);
}

}  // namespace zorvik::counting
