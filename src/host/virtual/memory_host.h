#ifndef ZORVIK_HOST_MEMORY_HOST_H
#define ZORVIK_HOST_MEMORY_HOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace zorvik::host {

// A change to the files as a file system sees it, for tests of what a crash
// leaves behind (crash_states.h). Files are told by their numbers, as by
// inodes: a rename moves a name to another number.
struct DiskOperation {
  enum class Kind {
    kCreate,          // `name` is made, naming the new empty file `file`
    kWrite,           // `bytes` go to `file` at `offset`, not yet on disk
    kSetLength,       // `file` is cut or extended to `offset` bytes
    kFlush,           // the data of `file` is on disk
    kRename,          // `name` is moved over `target`
    kUnlink,          // `name` is removed
    kFlushDirectory,  // the entries of the directory that holds `name` are on disk
  };
  // The drives' files by canonical DOS name, or the program's own by host path.
  enum class Space { kDrives, kOwn };
  Kind kind = Kind::kWrite;
  Space space = Space::kDrives;
  std::string name;
  std::string target;
  std::uint64_t file = 0;
  std::uint64_t offset = 0;
  std::string bytes;
  bool operator==(const DiskOperation&) const = default;

  static DiskOperation create(std::string name, std::uint64_t file, Space space = Space::kDrives) {
    return {Kind::kCreate, space, std::move(name), {}, file, 0, {}};
  }
  static DiskOperation write(std::string name, std::uint64_t file, std::uint64_t offset,
                             std::string bytes, Space space = Space::kDrives) {
    return {Kind::kWrite, space, std::move(name), {}, file, offset, std::move(bytes)};
  }
  static DiskOperation setLength(std::string name, std::uint64_t file, std::uint64_t length,
                                 Space space = Space::kDrives) {
    return {Kind::kSetLength, space, std::move(name), {}, file, length, {}};
  }
  static DiskOperation flush(std::string name, std::uint64_t file, Space space = Space::kDrives) {
    return {Kind::kFlush, space, std::move(name), {}, file, 0, {}};
  }
  static DiskOperation rename(std::string name, std::string target, Space space = Space::kDrives) {
    return {Kind::kRename, space, std::move(name), std::move(target), 0, 0, {}};
  }
  static DiskOperation unlink(std::string name, Space space = Space::kDrives) {
    return {Kind::kUnlink, space, std::move(name), {}, 0, 0, {}};
  }
  static DiskOperation flushDirectory(std::string name, Space space = Space::kDrives) {
    return {Kind::kFlushDirectory, space, std::move(name), {}, 0, 0, {}};
  }
};

// The files on a disk, each with its number: the board before a run, or
// what a crash left.
struct DiskImage {
  struct File {
    std::uint64_t number = 0;
    std::string bytes;
    bool readOnly = false;
    bool operator==(const File&) const = default;
  };
  std::map<std::string, File> files;     // by canonical DOS name
  std::map<std::string, File> ownFiles;  // by host path
  bool operator==(const DiskImage&) const = default;
};

// A file system and console held in memory, for tests: every operation can be
// made to fail with any failure number, so that every failure path of the
// program can be driven. Names are DOS names; case and the separator do not
// matter, as under DOS.
class MemoryHost : public Host {
 public:
  enum class Operation {
    kOpen,
    kLock,
    kCreate,
    kRead,
    kWrite,
    kMetadata,
    kSync,
    kCheck,
    kRename,
    kClose,
    kConsole
  };
  // Asked before each operation; a failure number other than kNoFailure makes
  // the operation fail with it. A failed write stores half of its bytes.
  using Fault = std::function<int(Operation operation, std::string_view name)>;

  void setFault(Fault fault) { fault_ = std::move(fault); }
  // Another writer of the lists: called when a rewrite of a list opened with
  // openList is about to be checked (`placed` false) and after it was put in
  // place (`placed` true), with the bytes of the list as opened (after the
  // placing, those of the file replaced). It may change them, or the files.
  using Writer = std::function<void(std::string& opened, bool placed)>;
  void setWriter(Writer writer) { writer_ = std::move(writer); }
  // Another process that has a list open, perhaps in the middle of writing a
  // line to it: called when the run waits for it to let go of the list, with
  // the list's bytes, to which it may add before it lets go.
  using Holder = std::function<void(std::string& bytes)>;
  void setHolder(Holder holder) { holder_ = std::move(holder); }
  // Told every change to the files, in order, as a file system sees it: a
  // rewrite through a temporary as its creation, writes, flush, rename and
  // the directory's flush; one in place as a write, the length set and a
  // flush; the program's own files likewise; a lock file's creation. (A
  // recording host keeps the lock files among its own files, as a disk does.)
  using Recorder = std::function<void(const DiskOperation& operation)>;
  void setRecorder(Recorder recorder) { recorder_ = std::move(recorder); }
  // The files now, with their numbers.
  DiskImage disk() const;
  // A host laid out as this one (directories, those that refuse new files,
  // drive map, standard input, read piece) that holds `disk`'s files, their
  // numbers kept; new files get numbers this host has not given yet. Nothing
  // else is carried over: no fault, writer, holder, recorder, handle or output.
  MemoryHost withDisk(const DiskImage& disk) const;
  void addFile(std::string_view name, std::string contents, bool readOnly = false);
  void addDirectory(std::string_view name);
  // Cuts the file short in place (the same file, as copytruncate leaves it).
  void cutFile(std::string_view name, std::size_t size);
  void removeFile(std::string_view name);
  // Puts new contents under the name as a new file (as a rename over it does).
  void replaceFile(std::string_view name, std::string contents);
  // Whether a list's lock is held now; for tests.
  bool locked(std::string_view name) const;
  // Makes the directory refuse new files, so that a rewrite happens in place.
  void refuseNewFiles(std::string_view directory);
  void setStandardInput(std::string bytes) { standardInput_ = std::move(bytes); }
  // Each read gives at most this many bytes, as a pipe may (0: no limit).
  void setReadPiece(std::size_t bytes) { readPiece_ = bytes; }
  // Every drive is mapped until set otherwise.
  void setDrive(char letter, DriveMapping mapping);
  // The program's own small files (a state file), by host path.
  void addOwnFile(std::string path, std::string contents) {
    ownFiles_[path] = OwnFile{std::move(contents), nextNumber_++};
  }
  std::optional<std::string> ownFile(const std::string& path) const;
  int locksHeld() const { return *locksHeld_; }

  std::optional<std::string> contents(std::string_view name) const;
  // The canonical names of all files, temporaries included.
  std::vector<std::string> fileNames() const;
  const std::string& console() const { return console_; }
  const std::string& errors() const { return errors_; }
  int openHandles() const;

  // Without links, only a host path or a climb out of the current directory
  // leads out of the drives.
  void confineToDrives(bool confined = true) override { confined_ = confined; }
  bool exists(std::string_view name) override;
  Opened open(std::string_view name, Access access) override;
  Opened openList(std::string_view name, Access access) override;
  Opened create(std::string_view name) override;
  ReadResult read(Handle handle, std::span<char> into) override;
  void awaitWholeLines(Handle handle) override;
  std::unique_ptr<Replacement> replace(Handle handle, int& failure) override;
  int close(Handle handle) override;
  int seek(Handle handle, std::uint64_t offset) override;
  DriveMapping drive(char letter) override;
  // The directories of the drive whose FILES.BBS it holds.
  std::vector<std::string> areasBeneath(char letter) override;
  std::optional<FileIdentity> identify(std::string_view name) override;
  std::optional<FileIdentity> identify(Handle handle) override;
  std::string hostPath(std::string_view name) override;
  std::unique_ptr<Lock> lock(std::string_view path, int& failure) override;
  OwnFileKind ownFileKind(std::string_view path) override;
  int readWhole(std::string_view path, std::string& bytes, bool& missing) override;
  int writeWhole(std::string_view path, std::string_view bytes, bool durable) override;
  int writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) override;
  int writeConsole(std::string_view bytes) override;
  void writeError(std::string_view bytes) override;

  static std::string canonical(std::string_view name);

 private:
  struct File {
    std::shared_ptr<std::string> bytes;
    bool readOnly = false;
    std::uint64_t number = 0;  // which file it is, as an inode tells
  };
  struct OwnFile {
    std::string bytes;
    std::uint64_t number = 0;
  };
  struct OpenFile {
    std::string name;  // canonical; empty for devices
    std::shared_ptr<std::string> bytes;
    std::uint64_t number = 0;
    std::size_t position = 0;
    bool open = false;
    bool list = false;  // opened with openList: locked and checked at commit
  };
  class RenamedOverReplacement;
  class OverwrittenReplacement;

  int faultFor(Operation operation, std::string_view name) const;
  // A failure of the host's own with its reason noted.
  int refuse(int failure, std::string reason) const;
  // The change check of a rewrite of the list open as `file`.
  int checkUnchanged(OpenFile& file);
  bool isDirectory(const std::string& name) const;
  Handle remember(OpenFile file);
  bool outside(std::string_view name) const;
  File newFile(std::string contents = {}, bool readOnly = false);
  bool recording() const { return static_cast<bool>(recorder_); }
  void note(const DiskOperation& operation) const {
    if (recorder_) recorder_(operation);
  }

  Fault fault_;
  Writer writer_;
  Holder holder_;
  Recorder recorder_;
  std::map<std::string, File> files_;
  std::set<std::string> directories_;
  std::set<std::string> refusingDirectories_;
  std::vector<OpenFile> handles_;
  std::map<char, DriveMapping> drives_;
  std::map<std::string, OwnFile> ownFiles_;
  std::shared_ptr<int> locksHeld_ = std::make_shared<int>(0);
  std::string standardInput_;
  std::size_t readPiece_ = 0;
  std::string console_;
  std::string errors_;
  bool confined_ = false;
  std::uint64_t nextNumber_ = 1;
};

}  // namespace zorvik::host

#endif
