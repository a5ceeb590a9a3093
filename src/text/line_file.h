#ifndef ZORVIK_TEXT_LINE_FILE_H
#define ZORVIK_TEXT_LINE_FILE_H

#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "text/failure.h"
#include "text/fixed_text.h"
#include "text/read_buffer.h"

namespace zorvik::text {

// One open text file. Lines are read through a block of kReadBlock bytes;
// written bytes gather in a buffer of kBufferSize bytes. Owned by LineFiles,
// which does all work on it.
class LineFile {
 public:
  static constexpr std::size_t kBufferSize = 1024;
  static constexpr std::size_t kReadBlock = 64 * 1024;

  // The name it was opened with, without blanks around it, case as given.
  const std::string& name() const { return name_; }

 private:
  friend class LineFiles;

  std::string name_;
  host::Handle handle_ = -1;
  host::Access access_ = host::Access::kReadOnly;
  std::unique_ptr<char[]> buffer_;  // bytes gathered for writing
  std::size_t gathered_ = 0;
  ReadBuffer block_;          // bytes read, made at the first read
  std::size_t position_ = 0;  // next byte of the block to read
  std::size_t valid_ = 0;     // bytes read into the block
  std::size_t hole_ = 0;      // the first Ctrl-Z/NUL byte from position_ on, or valid_
  bool holeKnown_ = false;
  bool drained_ = false;  // the system gave the end of the file
  bool atEnd_ = false;    // the end of the text was met: no more lines
  bool writing_ = false;
  bool failed_ = false;           // a write failed: nothing more is written
  std::uint64_t fileOffset_ = 0;  // bytes taken from the file so far
  bool lineEnded_ = false;        // the last line read ended with LF
  std::unique_ptr<host::Replacement> replacement_;
  bool list_ = false;        // opened with openList
  bool log_ = false;         // opened with openLog
  bool listToRead_ = false;  // opened with openListToRead
  // A list's bytes from its start, read whole, held while it is open.
  ReadBuffer whole_;
  std::size_t wholeSize_ = 0;
  bool holdsWhole_ = false;
};

// A run of Ctrl-Z and NUL bytes this long or longer is not text: read whole,
// a file's text ends there; read line by line, it ends the line it stands in.
// A run of any length that reaches the end of the file ends the text.
inline constexpr std::size_t kLongEndRun = 1024;
inline bool isEndOfFileByte(int byte) { return byte == 0x1A || byte == 0x00; }

// Where the text of a file read whole ends: at its first run of Ctrl-Z/NUL
// bytes that reaches the end of the file or is kLongEndRun bytes long; the
// file's size when it has none.
std::size_t endOfText(std::string_view bytes);

// The line files open in the run (at most 20) and the operations on them.
// Failures that no caller is prepared for are thrown as RunFailure.
class LineFiles {
 public:
  static constexpr std::size_t kMaxOpen = 20;

  explicit LineFiles(host::Host& host) : host_(host) {}
  LineFiles(const LineFiles&) = delete;
  LineFiles& operator=(const LineFiles&) = delete;

  // Open under that name, an existing file or directory, or a device name.
  // A blank name never exists.
  bool fileExists(std::string_view name);

  // A file that must exist, positioned at its first line.
  LineFile& openExisting(std::string_view name);
  // The log: a file that must exist, opened for reading only (it is never
  // written); one that refuses reading is opened for writing only, so that
  // its first read fails as it would have.
  LineFile& openLog(std::string_view name);
  // A list only to be read: opened as a list (a regular file, locked while
  // it is open), for reading only.
  // Null when its name stayed missing, as for openList.
  LineFile* openListToRead(std::string_view name);
  // A list for its update: read, then rewritten through the same open file.
  // It is locked against other runs from here to its close; it must be a
  // regular file.
  // Null when the list's name stayed missing while it was looked for again
  // (another program saving it by removing the old file first). Lists do
  // not count against kMaxOpen: a run holds the lists of a commit open.
  LineFile* openList(std::string_view name);
  // The same without waiting for another's lock: null, with `busy` set,
  // when another holds it.
  LineFile* openListAtOnce(std::string_view name, bool& busy);
  // A file for writing lines, created empty when missing. Its old contents
  // give way at the first write; the new ones take their place, whole, at close.
  LineFile& openOrCreate(std::string_view name);

  // Reads the next line into the field: 0 for a line, -1 at the end of the
  // file (the field unchanged), kReadFailed when the system failed. A run of
  // kLongEndRun or more Ctrl-Z/NUL bytes followed by more bytes ends a line as
  // a LF does; a run that reaches the end of the file is its end; a shorter
  // run followed by more bytes is text.
  int readLine(LineFile& file, Columns field);
  // The identity of the open file, when the host can tell it.
  std::optional<host::FileIdentity> identify(const LineFile& file) {
    return host_.identify(file.handle_);
  }
  // How many bytes of the file the lines read so far took, line ends included.
  std::uint64_t offset(const LineFile& file) const;
  // How many bytes were read from the file itself: it changes only where a
  // line had to wait for the system to read (or for a pipe to be written).
  std::uint64_t bytesRead(const LineFile& file) const { return file.fileOffset_; }
  // Whether the last line read ended with LF (rather than the file's end).
  bool lastLineEnded(const LineFile& file) const { return file.lineEnded_; }
  // Gives the file's first `count` bytes (fewer when it is shorter) and goes
  // on reading lines from `offset` on. kNoFailure or kReadFailed.
  int readHeadAndSeek(LineFile& file, std::size_t count, std::string& head, std::uint64_t offset);
  // Writes out what is gathered for a rewrite and makes it durable where it
  // stands (a failure ends the run, as at the close). Gives whether the
  // rewrite is made in place, where no new file can be put beside it.
  bool prepareRewrite(LineFile& file);
  // Reads the rest of the file as it stands, bytes added to it since an end
  // was met included: kNoFailure or kReadFailed. Bytes that end inside a
  // line are read on once no other writer holds the file (as far as the host
  // can tell, waiting a bounded time), so that a line still being written
  // comes whole. A list's bytes read from its start are held in a buffer
  // of its own, good while it is open; any other bytes in one buffer that
  // the run keeps for whole files, good until the next readRest.
  int readRest(LineFile& file, std::string_view& bytes);
  // The same, the bytes copied into `bytes`.
  int readRest(LineFile& file, std::string& bytes);

  // Writes the text and CR LF.
  void writeLine(LineFile& file, std::string_view text);
  // Writes the bytes as they are.
  void writeBytes(LineFile& file, std::string_view bytes);
  // The same for the last bytes written before the close, given in pieces
  // that follow one another: the part that would wait for the close goes to
  // the system with the rest, in one hand-over, each part's failure still
  // told as its own (WRITE for the whole blocks, CLOSE for the rest).
  void writeLastPieces(LineFile& file, std::span<const std::string_view> pieces);

  void close(LineFile& file);
  // Puts a list's rewrite in place and closes it, as close does, but gives
  // what another writer did meanwhile: kListGrew (bytes were added: the file
  // stays open, readRest gives them, what is written next is added to the
  // rewrite, and this is called again), kListReplaced (the list changed
  // otherwise: nothing was put in place, the file is closed) or kNoFailure.
  // `placed` is set once the new contents are in place, before the close,
  // whose failure is still thrown.
  int finishRewrite(LineFile& file, bool& placed);
  int finishRewrite(LineFile& file) {
    bool placed = false;
    return finishRewrite(file, placed);
  }
  // Closes every file still open; gives the failures met, each already
  // closed. A rewrite not yet closed is dropped, the file left as it was.
  std::vector<RunFailure> closeAll();

  // The failure `failure` of the operation on the file, explained for the
  // sysop: what was being done, the file's name and host path, and the
  // host's reason. Asked right after the operation failed.
  RunFailure failureOf(const LineFile& file, int failure, Operation operation) {
    return explained(file.name_, kindOf(file), failure, operation);
  }
  // What the lists of these files are called in explanations ("the list"
  // unless set otherwise).
  void callListsThe(std::string word) { listWord_ = std::move(word); }

 private:
  enum class Use { kExisting, kOrCreate, kLog, kList, kListAtOnce, kListToRead };
  // Null only for a list whose name stayed missing (kListMissing).
  LineFile* open(std::string_view name, Use use);
  // Reads until at least `wanted` bytes from the position on are in the
  // block or the file is drained; false when the system failed.
  bool fill(LineFile& file, std::size_t wanted);
  // The first Ctrl-Z/NUL byte of the block from the position on, or valid_.
  std::size_t holeOf(LineFile& file);
  enum class Run { kText, kLineEnd, kTextEnd, kFailed };
  // Looks at the Ctrl-Z/NUL run at the position: a short one followed by
  // more bytes is text (its length in `length`, left in place); a long one
  // followed by more bytes is passed over and ends the line; one that
  // reaches the end of the file ends the text.
  Run examineRun(LineFile& file, std::size_t& length);
  void startWriting(LineFile& file);
  // Gives bytes to the file's replacement; a failure abandons it and ends the run.
  void handOver(LineFile& file, std::string_view bytes, Operation operation);
  // A hand-over the system refused: the rewrite is abandoned and the run ends.
  [[noreturn]] void refuse(LineFile& file, int failure, Operation operation);
  void flush(LineFile& file, Operation operation);
  void release(LineFile& file);
  // What a file is called in an explanation: "the log", "the list", "the file".
  std::string_view kindOf(const LineFile& file) const;
  std::string_view kindOf(Use use) const;
  RunFailure explained(const std::string& name, std::string_view kind, int failure,
                       Operation operation);

  host::Host& host_;
  std::string listWord_ = "the list";
  std::list<LineFile> open_;
  // For reading whole files: grown to the largest one read, never shrunk.
  ReadBuffer bulk_;
};

}  // namespace zorvik::text

#endif
