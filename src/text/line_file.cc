#include "text/line_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/dos_name.h"

namespace zorvik::text {
namespace {

constexpr int kEnd = -1;
constexpr int kFailed = -2;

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
    if (host::equalIgnoringCase(file.name_, trimmed)) return true;
  }
  return host_.exists(trimmed) || host::deviceOf(trimmed) != host::Device::kNone;
}

LineFile& LineFiles::openExisting(std::string_view name) { return open(name, Use::kExisting); }

LineFile& LineFiles::openOrCreate(std::string_view name) { return open(name, Use::kOrCreate); }

LineFile& LineFiles::openLog(std::string_view name) { return open(name, Use::kLog); }

LineFile& LineFiles::openList(std::string_view name) { return open(name, Use::kList); }

LineFile& LineFiles::open(std::string_view name, Use use) {
  std::string trimmed(trimBlanks(name));
  for (const LineFile& file : open_) {
    if (host::equalIgnoringCase(file.name_, trimmed)) {
      throw RunFailure(kAlreadyOpen, Operation::kOpen, trimmed);
    }
  }
  if (open_.size() >= kMaxOpen) throw RunFailure(kTooManyFiles, Operation::kOpen, trimmed);

  host::Opened opened;
  host::Access access = host::Access::kReadWrite;
  if (use == Use::kOrCreate && !host_.exists(trimmed) &&
      host::deviceOf(trimmed) == host::Device::kNone) {
    opened = host_.create(trimmed);
  } else {
    // Read-write first; when that is refused, reading only, then writing only.
    for (host::Access attempt :
         {host::Access::kReadWrite, host::Access::kReadOnly, host::Access::kWriteOnly}) {
      if (use == Use::kLog && attempt == host::Access::kReadWrite) continue;
      access = attempt;
      opened = use == Use::kList ? host_.openList(trimmed, attempt) : host_.open(trimmed, attempt);
      if (opened.failure != kOpenRefused) break;
    }
  }
  if (opened.failure == kListBusy) throw RunFailure(kOpenRefused, Operation::kOpen, trimmed);
  if (opened.failure != kNoFailure) throw RunFailure(opened.failure, Operation::kOpen, trimmed);

  std::unique_ptr<char[]> buffer(new (std::nothrow) char[LineFile::kBufferSize]);
  if (!buffer) {
    host_.close(opened.handle);
    throw RunFailure(kNoMemory, Operation::kOpen, trimmed);
  }
  LineFile& file = open_.emplace_back();
  file.name_ = std::move(trimmed);
  file.handle_ = opened.handle;
  file.access_ = access;
  file.buffer_ = std::move(buffer);
  return file;
}

int LineFiles::peekRawByte(LineFile& file) {
  if (file.atEnd_) return kEnd;
  if (file.position_ == file.valid_) {
    host::ReadResult read = host_.read(file.handle_, {file.buffer_.get(), LineFile::kBufferSize});
    if (read.failure != kNoFailure) return kFailed;
    file.position_ = 0;
    file.valid_ = read.count;
    file.fileOffset_ += read.count;
    if (read.count == 0) {
      file.atEnd_ = true;
      return kEnd;
    }
  }
  return static_cast<unsigned char>(file.buffer_[file.position_]);
}

int LineFiles::rawByte(LineFile& file) {
  int byte = peekRawByte(file);
  if (byte >= 0) ++file.position_;
  return byte;
}

// The next byte of the text. A run of Ctrl-Z and NUL bytes that reaches the
// end of the file, or is 1024 bytes long, is the end of the file; a shorter
// run followed by more text is text.
int LineFiles::nextByte(LineFile& file) {
  if (file.heldBackPosition_ < file.heldBack_.size()) {
    return static_cast<unsigned char>(file.heldBack_[file.heldBackPosition_++]);
  }
  int byte = rawByte(file);
  if (byte < 0 || !isEndOfFileByte(byte)) return byte;
  file.heldBack_.assign(1, static_cast<char>(byte));
  file.heldBackPosition_ = file.heldBack_.size();
  for (;;) {
    int next = peekRawByte(file);
    if (next == kFailed) return kFailed;
    if (next == kEnd || (isEndOfFileByte(next) && file.heldBack_.size() + 1 >= kLongEndRun)) {
      file.atEnd_ = true;
      file.heldBack_.clear();
      file.heldBackPosition_ = 0;
      return kEnd;
    }
    if (!isEndOfFileByte(next)) break;
    file.heldBack_ += static_cast<char>(rawByte(file));
  }
  file.heldBackPosition_ = 1;
  return byte;
}

int LineFiles::readLine(LineFile& file, Columns field) {
  int byte = nextByte(file);
  if (byte == kEnd) return -1;
  std::size_t stored = 0;
  bool skipping = false;  // past a CR or the field's width: dropped up to the LF
  auto take = [&](char c) {
    if (skipping) return;
    if (c == '\r' || stored == field.size()) {
      skipping = true;
    } else {
      field[stored++] = c;
    }
  };
  while (byte >= 0 && byte != '\n') {
    take(static_cast<char>(byte));
    // The bytes that need no look-ahead are taken straight from the buffer.
    if (file.heldBackPosition_ >= file.heldBack_.size()) {
      const char* next = file.buffer_.get() + file.position_;
      const char* const end = file.buffer_.get() + file.valid_;
      while (next < end && *next != '\n' && !isEndOfFileByte(static_cast<unsigned char>(*next))) {
        take(*next++);
      }
      file.position_ = static_cast<std::size_t>(next - file.buffer_.get());
    }
    byte = nextByte(file);
  }
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(stored), field.end(), ' ');
  file.lineEnded_ = byte == '\n';
  return byte == kFailed ? kReadFailed : 0;
}

std::uint64_t LineFiles::offset(const LineFile& file) const {
  // Bytes in the buffer, and held back ones, are not taken yet.
  return file.fileOffset_ - (file.valid_ - file.position_) -
         (file.heldBack_.size() - file.heldBackPosition_);
}

int LineFiles::readHeadAndSeek(LineFile& file, std::size_t count, std::string& head,
                               std::uint64_t offset) {
  head.clear();
  if (host_.seek(file.handle_, 0) != kNoFailure) return kReadFailed;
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
  file.heldBack_.clear();
  file.heldBackPosition_ = 0;
  file.atEnd_ = false;
  file.fileOffset_ = offset;
  return kNoFailure;
}

std::optional<host::FileIdentity> LineFiles::identityAfterClose(LineFile& file) {
  if (!file.writing_ || file.failed_) return std::nullopt;
  flush(file, Operation::kClose);
  return file.replacement_->identityAfterCommit();
}

int LineFiles::readRest(LineFile& file, std::string& bytes) {
  // A whole list is wanted: it is read in large blocks through one buffer
  // that the run keeps for it.
  constexpr std::size_t kBlock = 256 * 1024;
  if (!bulkBuffer_) bulkBuffer_.reset(new char[kBlock]);  // no need to clear it
  bytes.clear();
  if (file.position_ < file.valid_) {
    bytes.append(file.buffer_.get() + file.position_, file.valid_ - file.position_);
  }
  file.position_ = file.valid_ = 0;
  file.atEnd_ = false;
  for (;;) {
    host::ReadResult read = host_.read(file.handle_, {bulkBuffer_.get(), kBlock});
    if (read.failure != kNoFailure) return kReadFailed;
    if (read.count == 0) break;
    file.fileOffset_ += read.count;
    bytes.append(bulkBuffer_.get(), read.count);
  }
  file.atEnd_ = true;
  return kNoFailure;
}

void LineFiles::startWriting(LineFile& file) {
  // The old contents give way here, at the first write. A file that could
  // only be opened for reading refuses it.
  if (file.access_ == host::Access::kReadOnly) {
    throw RunFailure(kWriteRefused, Operation::kWrite, file.name_);
  }
  int failure = kNoFailure;
  file.replacement_ = host_.replace(file.handle_, failure);
  if (failure != kNoFailure) throw RunFailure(failure, Operation::kWrite, file.name_);
  file.writing_ = true;
  file.position_ = 0;
}

void LineFiles::handOver(LineFile& file, std::string_view bytes, Operation operation) {
  if (int failure = file.replacement_->write(bytes)) {
    file.failed_ = true;
    file.replacement_->abandon();
    throw RunFailure(failure, operation, file.name_);
  }
}

void LineFiles::flush(LineFile& file, Operation operation) {
  if (file.position_ == 0) return;
  std::string_view gathered(file.buffer_.get(), file.position_);
  file.position_ = 0;  // written once, never again
  handOver(file, gathered, operation);
}

void LineFiles::writeBytes(LineFile& file, std::string_view bytes) {
  if (file.failed_) return;
  if (!file.writing_) startWriting(file);
  constexpr std::size_t kBlock = LineFile::kBufferSize;
  // Fill the buffer and write it out when full; whole blocks beyond it go to
  // the system in one write, as the buffer would have written them one by
  // one; the rest waits in the buffer.
  std::size_t count = std::min(bytes.size(), kBlock - file.position_);
  std::copy_n(bytes.data(), count, file.buffer_.get() + file.position_);
  file.position_ += count;
  bytes.remove_prefix(count);
  if (file.position_ < kBlock) return;
  flush(file, Operation::kWrite);
  std::size_t wholeBlocks = bytes.size() - bytes.size() % kBlock;
  if (wholeBlocks > 0) {
    handOver(file, bytes.substr(0, wholeBlocks), Operation::kWrite);
    bytes.remove_prefix(wholeBlocks);
  }
  std::copy_n(bytes.data(), bytes.size(), file.buffer_.get());
  file.position_ = bytes.size();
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
      throw RunFailure(failure, Operation::kClose, file.name_);
    }
  }
  file.replacement_.reset();
  int failure = host_.close(file.handle_);
  std::string name = file.name_;
  release(file);
  if (failure != kNoFailure) throw RunFailure(failure, Operation::kClose, name);
}

int LineFiles::finishRewrite(LineFile& file) {
  if (file.writing_ && !file.failed_) {
    flush(file, Operation::kClose);
    int status = file.replacement_->commit();
    if (status == kListGrew) return status;
    if (status != kNoFailure && status != kListReplaced) {
      file.failed_ = true;
      throw RunFailure(status, Operation::kClose, file.name_);
    }
    file.writing_ = false;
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
