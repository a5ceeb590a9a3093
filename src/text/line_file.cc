#include "text/line_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "host/dos_name.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvik::text {
namespace {

// The first Ctrl-Z or NUL byte from `from` on, or the end.
std::size_t nextEndOfFileByte(std::string_view bytes, std::size_t from) {
  const char* start = bytes.data() + from;
  const std::size_t count = bytes.size() - from;
  const void* ctrlZ = std::memchr(start, '\x1A', count);
  const void* nul =
      std::memchr(start, '\0', ctrlZ ? static_cast<const char*>(ctrlZ) - start : count);
  const void* first = nul ? nul : ctrlZ;
  return first ? static_cast<std::size_t>(static_cast<const char*>(first) - bytes.data())
               : bytes.size();
}

// The first LF from `from` on, or `end`.
const char* lineFeedIn(const char* from, const char* end) {
  const void* found = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
  return found ? static_cast<const char*>(found) : end;
}

// The first CR or LF from `from` on, or `end`; sixteen bytes are looked at a
// time where the processor allows.
const char* firstLineEndByte(const char* from, const char* end) {
#if defined(__SSE2__)
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  for (; end - from >= 16; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, carriageReturn), _mm_cmpeq_epi8(chunk, lineFeed))));
    if (found != 0) return from + std::countr_zero(found);
  }
#endif
  for (; from < end; ++from) {
    if (*from == '\r' || *from == '\n') return from;
  }
  return end;
}

}  // namespace

std::size_t endOfText(std::string_view bytes) {
  std::size_t position = nextEndOfFileByte(bytes, 0);
  while (position < bytes.size()) {
    std::size_t runEnd = position;
    while (runEnd < bytes.size() && isEndOfFileByte(static_cast<unsigned char>(bytes[runEnd]))) {
      ++runEnd;
    }
    if (runEnd == bytes.size() || runEnd - position >= kLongEndRun) return position;
    position = nextEndOfFileByte(bytes, runEnd);
  }
  return bytes.size();
}

bool LineFiles::fileExists(std::string_view name) {
  std::string_view trimmed = trimBlanks(name);
  if (trimmed.empty()) return false;
  for (const LineFile& file : open_) {
    // Most names differ in their length or their last byte (a list's and a
    // file's extension).
    if (file.name_.size() == trimmed.size() &&
        host::upcase(file.name_.back()) == host::upcase(trimmed.back()) &&
        host::equalIgnoringCase(file.name_, trimmed)) {
      return true;
    }
  }
  return host_.exists(trimmed) || host::deviceOf(trimmed) != host::Device::kNone;
}

LineFile& LineFiles::openExisting(std::string_view name) { return *open(name, Use::kExisting); }

LineFile& LineFiles::openOrCreate(std::string_view name) { return *open(name, Use::kOrCreate); }

LineFile& LineFiles::openLog(std::string_view name) { return *open(name, Use::kLog); }

LineFile* LineFiles::openListToRead(std::string_view name) { return open(name, Use::kListToRead); }

LineFile* LineFiles::openList(std::string_view name) { return open(name, Use::kList); }

LineFile* LineFiles::openListAtOnce(std::string_view name, bool& busy) {
  busy = false;
  try {
    return open(name, Use::kListAtOnce);
  } catch (const RunFailure& failure) {
    if (failure.number() != kListBusy) throw;
    busy = true;
    return nullptr;
  }
}

std::string_view LineFiles::kindOf(Use use) const {
  switch (use) {
    case Use::kLog:
      return "the log";
    case Use::kList:
    case Use::kListAtOnce:
    case Use::kListToRead:
      return listWord_;
    case Use::kExisting:
    case Use::kOrCreate:
      break;
  }
  return "the file";
}

std::string_view LineFiles::kindOf(const LineFile& file) const {
  return kindOf(file.log_                        ? Use::kLog
                : file.list_ || file.listToRead_ ? Use::kList
                                                 : Use::kExisting);
}

RunFailure LineFiles::explained(const std::string& name, std::string_view kind, int failure,
                                Operation operation) {
  // The reason first: finding the host path may meet failures of its own.
  const std::string reason = failure == kAlreadyOpen || failure == kTooManyFiles
                                 ? std::string(host::fixedReasonOf(failure))
                                 : host_.reasonOf(failure);
  RunFailure explained(failure, operation, name);
  if (host::deviceOf(name) == host::Device::kConsole) {
    const std::string_view stream = operation == Operation::kWrite
                                        ? "cannot write to standard output: "
                                        : "cannot read from standard input: ";
    return explained.explain(std::string(stream) + reason);
  }
  std::string place = name;
  const std::string path = host::deviceOf(name) == host::Device::kNone ? host_.hostPath(name) : "";
  if (!path.empty() && path != name) place += " (" + path + ")";
  if (failure == kListBusy) return explained.explain(place + " " + reason);
  std::string_view doing;
  switch (operation) {
    case Operation::kOpen:
      doing = "cannot open ";
      break;
    case Operation::kRead:
      doing = "cannot read ";
      break;
    case Operation::kWrite:
      doing = "cannot write ";
      break;
    case Operation::kClose:
      doing = "cannot finish writing ";
      break;
  }
  return explained.explain(std::string(doing) + std::string(kind) + " " + place + ": " + reason);
}

LineFile* LineFiles::open(std::string_view name, Use use) {
  std::string trimmed(trimBlanks(name));
  for (const LineFile& file : open_) {
    if (host::equalIgnoringCase(file.name_, trimmed)) {
      throw explained(trimmed, kindOf(use), kAlreadyOpen, Operation::kOpen);
    }
  }
  const bool list = use == Use::kList || use == Use::kListAtOnce;
  const auto others =
      std::count_if(open_.begin(), open_.end(), [](const LineFile& file) { return !file.list_; });
  if (!list && static_cast<std::size_t>(others) >= kMaxOpen) {
    throw explained(trimmed, kindOf(use), kTooManyFiles, Operation::kOpen);
  }
  host::clearFailureReason();

  host::Opened opened;
  host::Access access = host::Access::kReadWrite;
  if (use == Use::kOrCreate && !host_.exists(trimmed) &&
      host::deviceOf(trimmed) == host::Device::kNone) {
    opened = host_.create(trimmed);
  } else {
    // Read-write first; when that is refused, reading only, then writing only.
    // Where all are refused, the reason is the reading's: a file that can
    // be neither read nor written is not merely read-only.
    std::string readingRefused;
    for (host::Access attempt :
         {host::Access::kReadWrite, host::Access::kReadOnly, host::Access::kWriteOnly}) {
      if (use == Use::kLog && attempt == host::Access::kReadWrite) continue;
      if (use == Use::kListToRead && attempt != host::Access::kReadOnly) continue;
      access = attempt;
      // A list to read is opened as a list too: anything but a regular file
      // is refused at once (a FIFO's open would wait for a writer), and a
      // run that rewrites it is waited for.
      opened = use == Use::kList || use == Use::kListToRead ? host_.openList(trimmed, attempt)
               : use == Use::kListAtOnce                    ? host_.openListAtOnce(trimmed, attempt)
                                                            : host_.open(trimmed, attempt);
      if (opened.failure != kOpenRefused) break;
      if (attempt == host::Access::kReadOnly) readingRefused = host_.reasonOf(kOpenRefused);
    }
    if (opened.failure == kOpenRefused && !readingRefused.empty()) {
      host::noteFailureReason(kOpenRefused, readingRefused);
    }
  }
  if (opened.failure == kListBusy) {
    if (use == Use::kListAtOnce) throw RunFailure(kListBusy, Operation::kOpen, trimmed);
    RunFailure busy = explained(trimmed, kindOf(use), kListBusy, Operation::kOpen);
    throw RunFailure(kOpenRefused, Operation::kOpen, trimmed).explain(busy.explanation());
  }
  if (opened.failure == kListMissing) return nullptr;
  if (opened.failure != kNoFailure) {
    throw explained(trimmed, kindOf(use), opened.failure, Operation::kOpen);
  }

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[LineFile::kBufferSize]);
  if (!buffer) {
    host_.close(opened.handle);
    host::noteFailureReason(kNoMemory, "no memory is left for its buffer");
    throw explained(trimmed, kindOf(use), kNoMemory, Operation::kOpen);
  }
  LineFile& file = open_.emplace_back();
  file.name_ = std::move(trimmed);
  file.handle_ = opened.handle;
  file.access_ = access;
  file.log_ = use == Use::kLog;
  file.listToRead_ = use == Use::kListToRead;
  file.buffer_ = std::move(buffer);
  if (list) {
    file.list_ = true;
    // What a list's rewrite compares the list with, should it grow.
    host_.holdReadBytes(file.handle_, [&file] {
      return file.holdsWhole_ ? std::string_view(file.whole_.data(), file.wholeSize_)
                              : std::string_view();
    });
  }
  return &file;
}

bool LineFiles::fill(LineFile& file, std::size_t wanted) {
  file.block_.reserve(LineFile::kReadBlock, 0);
  char* const block = file.block_.data();
  if (file.position_ == file.valid_) {
    file.position_ = file.valid_ = 0;
    file.holeKnown_ = false;
  }
  host::clearFailureReason();
  while (file.valid_ - file.position_ < wanted && !file.drained_) {
    if (LineFile::kReadBlock - file.position_ < wanted) {
      // Too little room behind the position: what is left moves to the front.
      std::memmove(block, block + file.position_, file.valid_ - file.position_);
      file.valid_ -= file.position_;
      file.position_ = 0;
    }
    host::ReadResult read =
        host_.read(file.handle_, {block + file.valid_, LineFile::kReadBlock - file.valid_});
    if (read.failure != kNoFailure) return false;
    if (read.count == 0) file.drained_ = true;
    file.valid_ += read.count;
    file.fileOffset_ += read.count;
    file.holeKnown_ = false;
  }
  return true;
}

std::size_t LineFiles::holeOf(LineFile& file) {
  if (!file.holeKnown_ || file.hole_ < file.position_) {
    std::string_view bytes(file.block_.data(), file.valid_);
    file.hole_ = nextEndOfFileByte(bytes, file.position_);
    file.holeKnown_ = true;
  }
  return file.hole_;
}

LineFiles::Run LineFiles::examineRun(LineFile& file, std::size_t& length) {
  // The run's first kLongEndRun bytes and the byte after them, when there
  // are so many, are brought into the block together.
  if (!fill(file, kLongEndRun + 1)) return Run::kFailed;
  const char* const block = file.block_.data();
  auto runEnd = [&](std::size_t from) {
    while (from < file.valid_ && isEndOfFileByte(static_cast<unsigned char>(block[from]))) ++from;
    return from;
  };
  std::size_t end = runEnd(file.position_);
  length = end - file.position_;
  if (length < kLongEndRun) return end == file.valid_ ? Run::kTextEnd : Run::kText;
  // A long run: passed over to its end, however far that is.
  for (;;) {
    file.position_ = end;
    if (end < file.valid_) return Run::kLineEnd;
    if (!fill(file, 1)) return Run::kFailed;
    if (file.position_ == file.valid_) return Run::kTextEnd;
    end = runEnd(file.position_);
  }
}

int LineFiles::readLine(LineFile& file, Columns field) {
  if (file.atEnd_) return -1;
  std::size_t stored = 0;
  bool skipping = false;  // past a CR or the field's width: dropped up to the line's end
  bool begun = false;     // a byte of the line was read
  file.lineEnded_ = false;
  // Takes bytes without CR or LF into the field, up to its width.
  auto take = [&](const char* bytes, std::size_t count) {
    if (count == 0) return;
    begun = true;
    if (skipping) return;
    const std::size_t room = field.size() - stored;
    const std::size_t copied = std::min(count, room);
    std::copy_n(bytes, copied, field.data() + stored);
    stored += copied;
    if (count > room) skipping = true;
  };
  for (;;) {
    if (file.position_ == file.valid_) {
      if (!fill(file, 1)) return kReadFailed;
      if (file.position_ == file.valid_) {
        // The file ends: with the last line when it has no LF, else here.
        file.atEnd_ = true;
        if (!begun) return -1;
        break;
      }
    }
    const char* const block = file.block_.data();
    const char* const next = block + file.position_;
    const std::size_t hole = holeOf(file);
    const char* const end = block + hole;
    // The stored part of a line ends at its first CR or LF; after a CR all
    // up to the LF is dropped.
    const char* stop = skipping ? lineFeedIn(next, end) : firstLineEndByte(next, end);
    take(next, static_cast<std::size_t>(stop - next));
    if (stop < end && *stop == '\r') {
      begun = true;
      skipping = true;
      stop = stop + 1 < end && stop[1] == '\n' ? stop + 1 : lineFeedIn(stop + 1, end);
    }
    if (stop < end) {
      file.position_ = static_cast<std::size_t>(stop + 1 - block);
      file.lineEnded_ = true;
      break;
    }
    file.position_ = hole;
    if (hole == file.valid_) continue;
    std::size_t length = 0;
    Run run = examineRun(file, length);
    if (run == Run::kFailed) return kReadFailed;
    if (run == Run::kLineEnd) {
      file.lineEnded_ = true;  // a hole ends its line as a LF does
      break;
    }
    if (run == Run::kTextEnd) {
      file.atEnd_ = true;
      if (!begun) return -1;
      break;
    }
    take(file.block_.data() + file.position_, length);
    file.position_ += length;
  }
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(stored), field.end(), ' ');
  return 0;
}

int LineFiles::readRest(LineFile& file, std::string_view& bytes) {
  // Read straight into the run's buffer in as few reads as the system
  // allows: once the buffer is larger than the file, one read and the read
  // that finds the end.
  constexpr std::size_t kFirstCapacity = 256 * 1024;
  // The buffer is the bytes of this file from its start, once read, until
  // it is used again.
  const bool fromStart = offset(file) == 0;
  // A list read from its start is held in its own buffer while it is open,
  // room made for its whole length at once.
  const bool own = fromStart && file.list_;
  ReadBuffer& bulk = own ? file.whole_ : bulk_;
  file.holdsWhole_ = false;
  std::size_t size = file.valid_ - file.position_;
  std::size_t first = kFirstCapacity;
  if (own) {
    std::optional<host::FileIdentity> identity = host_.identify(file.handle_);
    first = identity ? static_cast<std::size_t>(identity->size) + ReadBuffer::kPage : first;
  }
  if (bulk.capacity() <= size || (own && bulk.capacity() < first)) {
    bulk.reserve(std::max(first, 2 * size), 0);
  }
  if (size > 0) std::memcpy(bulk.data(), file.block_.data() + file.position_, size);
  file.position_ = file.valid_ = 0;
  file.drained_ = false;  // bytes added since the end was met are read too
  bool awaited = false;
  host::clearFailureReason();
  for (;;) {
    while (!file.drained_) {
      if (size == bulk.capacity()) bulk.reserve(2 * size, size);
      host::ReadResult read =
          host_.read(file.handle_, {bulk.data() + size, bulk.capacity() - size});
      if (read.failure != kNoFailure) return kReadFailed;
      if (read.count == 0) file.drained_ = true;
      size += read.count;
      file.fileOffset_ += read.count;
    }
    // Bytes that end inside a line may be a line that another writer is
    // still adding: once it has let go of the file, the rest is read too.
    if (awaited || size == 0 || bulk.data()[size - 1] == '\n') break;
    host_.awaitWholeLines(file.handle_);
    awaited = true;
    file.drained_ = false;
  }
  bytes = std::string_view(bulk.data(), size);
  if (own) {
    file.holdsWhole_ = true;
    file.wholeSize_ = size;
  }
  return kNoFailure;
}

std::uint64_t LineFiles::offset(const LineFile& file) const {
  // Bytes in the block are not taken yet.
  return file.fileOffset_ - (file.valid_ - file.position_);
}

int LineFiles::readHeadAndSeek(LineFile& file, std::size_t count, std::string& head,
                               std::uint64_t offset) {
  head.clear();
  if (count > 0 && host_.seek(file.handle_, 0) != kNoFailure) return kReadFailed;
  head.resize(count);
  std::size_t got = 0;
  while (got < count) {
    host::ReadResult read = host_.read(file.handle_, {head.data() + got, count - got});
    if (read.failure != kNoFailure) return kReadFailed;
    if (read.count == 0) break;
    got += read.count;
  }
  head.resize(got);
  if (host_.seek(file.handle_, offset) != kNoFailure) return kReadFailed;
  file.position_ = file.valid_ = 0;
  file.holeKnown_ = false;
  file.drained_ = false;
  file.atEnd_ = false;
  file.fileOffset_ = offset;
  return kNoFailure;
}

bool LineFiles::prepareRewrite(LineFile& file) {
  if (!file.writing_ || file.failed_) return false;
  flush(file, Operation::kClose);
  if (int failure = file.replacement_->prepare()) {
    file.failed_ = true;
    throw failureOf(file, failure, Operation::kClose);
  }
  return !file.replacement_->identityAfterCommit();
}

int LineFiles::readRest(LineFile& file, std::string& bytes) {
  std::string_view read;
  const int status = readRest(file, read);
  bytes.assign(read);
  return status;
}

void LineFiles::startWriting(LineFile& file) {
  // The old contents give way here, at the first write. A file that could
  // only be opened for reading refuses it.
  if (file.access_ == host::Access::kReadOnly) {
    host::noteFailureReason(kWriteRefused, "it could be opened for reading only");
    throw failureOf(file, kWriteRefused, Operation::kWrite);
  }
  host::clearFailureReason();
  int failure = kNoFailure;
  file.replacement_ = host_.replace(file.handle_, failure);
  if (failure != kNoFailure) throw failureOf(file, failure, Operation::kWrite);
  file.writing_ = true;
  file.gathered_ = 0;
}

void LineFiles::handOver(LineFile& file, std::string_view bytes, Operation operation) {
  if (int failure = file.replacement_->write(bytes)) refuse(file, failure, operation);
}

void LineFiles::refuse(LineFile& file, int failure, Operation operation) {
  file.failed_ = true;
  // The reason before the abandon, whose own steps may note others.
  RunFailure refused = failureOf(file, failure, operation);
  file.replacement_->abandon();
  throw refused;
}

void LineFiles::flush(LineFile& file, Operation operation) {
  if (file.gathered_ == 0) return;
  std::string_view gathered(file.buffer_.get(), file.gathered_);
  file.gathered_ = 0;  // written once, never again
  handOver(file, gathered, operation);
}

void LineFiles::writeBytes(LineFile& file, std::string_view bytes) {
  if (file.failed_) return;
  if (!file.writing_) startWriting(file);
  constexpr std::size_t kBlock = LineFile::kBufferSize;
  // Fill the buffer and write it out when full; whole blocks beyond it go to
  // the system in one write, as the buffer would have written them one by
  // one (with the buffer empty, all whole blocks go in that one write); the
  // rest waits in the buffer.
  if (file.gathered_ > 0) {
    std::size_t count = std::min(bytes.size(), kBlock - file.gathered_);
    std::copy_n(bytes.data(), count, file.buffer_.get() + file.gathered_);
    file.gathered_ += count;
    bytes.remove_prefix(count);
    if (file.gathered_ < kBlock) return;
    flush(file, Operation::kWrite);
  }
  std::size_t wholeBlocks = bytes.size() - bytes.size() % kBlock;
  if (wholeBlocks > 0) {
    handOver(file, bytes.substr(0, wholeBlocks), Operation::kWrite);
    bytes.remove_prefix(wholeBlocks);
  }
  std::copy_n(bytes.data(), bytes.size(), file.buffer_.get());
  file.gathered_ = bytes.size();
}

void LineFiles::writeLastPieces(LineFile& file, std::span<const std::string_view> pieces) {
  if (file.failed_) return;
  if (!file.writing_) startWriting(file);
  if (file.gathered_ > 0) {
    // Bytes wait in the buffer: the pieces follow them there.
    for (std::string_view piece : pieces) writeBytes(file, piece);
    return;
  }
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  const std::size_t wholeBlocks = size - size % LineFile::kBufferSize;
  bool blocksWritten = false;
  if (int failure = file.replacement_->writePieces(pieces, wholeBlocks, blocksWritten)) {
    refuse(file, failure, blocksWritten ? Operation::kClose : Operation::kWrite);
  }
}

void LineFiles::writeLine(LineFile& file, std::string_view text) {
  writeBytes(file, text);
  writeBytes(file, "\r\n");
}

void LineFiles::release(LineFile& file) {
  open_.remove_if([&file](const LineFile& candidate) { return &candidate == &file; });
}

void LineFiles::close(LineFile& file) {
  if (file.writing_ && !file.failed_) {
    flush(file, Operation::kClose);
    if (int failure = file.replacement_->commit()) {
      file.failed_ = true;
      throw failureOf(file, failure, Operation::kClose);
    }
  }
  file.replacement_.reset();
  int failure = host_.close(file.handle_);
  if (failure != kNoFailure) {
    RunFailure closing = failureOf(file, failure, Operation::kClose);
    release(file);
    throw closing;
  }
  release(file);
}

int LineFiles::finishRewrite(LineFile& file, bool& placed) {
  placed = false;
  if (file.writing_ && !file.failed_) {
    flush(file, Operation::kClose);
    int status = file.replacement_->commit();
    if (status == kListGrew) return status;
    if (status != kNoFailure && status != kListReplaced) {
      file.failed_ = true;
      throw failureOf(file, status, Operation::kClose);
    }
    file.writing_ = false;
    placed = status == kNoFailure;
    close(file);
    return status;
  }
  close(file);
  return kNoFailure;
}

std::vector<RunFailure> LineFiles::closeAll() {
  std::vector<RunFailure> failures;
  while (!open_.empty()) {
    LineFile& file = open_.front();
    if (file.replacement_) file.replacement_->abandon();
    file.failed_ = true;
    try {
      close(file);
    } catch (const RunFailure& failure) {
      failures.push_back(failure);
    }
  }
  return failures;
}

}  // namespace zorvik::text
