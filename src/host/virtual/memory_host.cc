/*
 * Keeps drives, the program's own files, a console and a lock count in memory. Names map to
 * numbered files, and an open handle shares the file's bytes by pointer, so renaming or replacing
 * a name leaves the handle on the old bytes. A list is rewritten by openList, read to its end,
 * replace, write and commit. Commit compares the handle's bytes and position with what the name
 * now holds, to tell a list that grew from one that was replaced. Host operations ask the fault
 * hook, and changes made through them are told to the recorder in order.
 */
#include "host/virtual/memory_host.h"

#include <algorithm>
#include <cstdint>

#include "host/dos_name.h"

namespace zorvik::host {
namespace {

// A file is told by its number, as by an inode.
FileIdentity identityOf(std::uint64_t number, const std::shared_ptr<std::string>& bytes) {
  // The first field is the same for all files here, so identities differ by number and size alone.
  return {1, number, bytes->size()};
}

using Space = DiskOperation::Space;

// Steps up one level: "C:\A\B" gives "C:\A", then "C:", then an empty string, which ends the loops
// that climb with it.
std::string parentOf(const std::string& name) {
  std::size_t separator = name.rfind('\\');
  return separator == std::string::npos ? std::string() : name.substr(0, separator);
}

}  // namespace

// Builds the key used for the drives' files and directories. Drive c with the components files and
// a.txt gives "C:\FILES\A.TXT", and a drive without components gives "C:", the form isDirectory
// looks for.
std::string MemoryHost::canonical(std::string_view name) {
  DosName parsed = parseDosName(name);
  std::string result;
  if (parsed.base == DosName::Base::kDrive) {
    result += parsed.drive;
    result += ':';
  }
  for (std::size_t i = 0; i < parsed.components.size(); ++i) {
    // A name relative to the current directory gets no leading separator, which keeps "A.TXT"
    // distinct from "\A.TXT".
    if (i > 0 || parsed.base != DosName::Base::kCurrentDirectory) result += '\\';
    result += parsed.components[i];
  }
  for (char& c : result) {
    // Only ASCII letters are folded; other bytes stay as they are, whatever the locale.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

// Without a hook nothing fails. Callers test the result with a bare if, so kNoFailure has to be
// zero.
int MemoryHost::faultFor(Operation operation, std::string_view name) const {
  const int failure = fault_ ? fault_(operation, name) : kNoFailure;
  // A failure made to happen has the fixed words of its number as its reason.
  if (failure != kNoFailure) noteFailureReason(failure, std::string(fixedReasonOf(failure)));
  return failure;
}

int MemoryHost::refuse(int failure, std::string reason) const {
  noteFailureReason(failure, std::move(reason));
  return failure;
}

// Each call makes a new string and takes a new number, so even equal contents under the same name
// count as a different file in checkUnchanged.
MemoryHost::File MemoryHost::newFile(std::string contents, bool readOnly) {
  return File{std::make_shared<std::string>(std::move(contents)), readOnly, nextNumber_++};
}

void MemoryHost::addFile(std::string_view name, std::string contents, bool readOnly) {
  std::string key = canonical(name);
  // Every directory above the file is made too: "C:\A\B.TXT" adds "C:\A" and "C:".
  for (std::string parent = parentOf(key); !parent.empty(); parent = parentOf(parent)) {
    directories_.insert(parent);
  }
  files_[key] = newFile(std::move(contents), readOnly);
}

// The name must exist, since at() throws for an unknown one.
void MemoryHost::cutFile(std::string_view name, std::size_t size) {
  std::string& bytes = *files_.at(canonical(name)).bytes;
  // The minimum keeps resize from lengthening the file: 10 bytes cut to 20 stay 10. Open handles
  // share this string and may be left with a position past its end.
  bytes.resize(std::min(bytes.size(), size));
}

void MemoryHost::addDirectory(std::string_view name) {
  for (std::string key = canonical(name); !key.empty(); key = parentOf(key)) {
    directories_.insert(key);
  }
}

// Only the name goes. Its directories stay, and an open handle keeps the bytes alive.
void MemoryHost::removeFile(std::string_view name) { files_.erase(canonical(name)); }

void MemoryHost::replaceFile(std::string_view name, std::string contents) {
  auto found = files_.find(canonical(name));
  // The read-only mark is carried over from the old file; a name not yet there becomes a writable
  // file.
  bool readOnly = found != files_.end() && found->second.readOnly;
  files_[canonical(name)] = newFile(std::move(contents), readOnly);
}

// A list's lock has no record of its own: it is held as long as an open handle is marked as a
// list, and close clears both marks.
bool MemoryHost::locked(std::string_view name) const {
  const std::string key = canonical(name);
  return std::any_of(handles_.begin(), handles_.end(), [&key](const OpenFile& file) {
    return file.open && file.list && file.name == key;
  });
}

void MemoryHost::refuseNewFiles(std::string_view directory) {
  refusingDirectories_.insert(canonical(directory));
}

std::optional<std::string> MemoryHost::contents(std::string_view name) const {
  auto found = files_.find(canonical(name));
  if (found == files_.end()) return std::nullopt;
  return *found->second.bytes;
}

// Copies the bytes out, so later changes to the host do not show in the image.
DiskImage MemoryHost::disk() const {
  DiskImage disk;
  for (const auto& [name, file] : files_) {
    disk.files[name] = DiskImage::File{file.number, *file.bytes, file.readOnly};
  }
  for (const auto& [path, file] : ownFiles_) {
    disk.ownFiles[path] = DiskImage::File{file.number, file.bytes, false};
  }
  return disk;
}

MemoryHost MemoryHost::withDisk(const DiskImage& disk) const {
  // Starting from a new host instead of a copy gives it its own lock counter, which a copy would
  // share through the pointer.
  MemoryHost host;
  host.directories_ = directories_;
  host.refusingDirectories_ = refusingDirectories_;
  host.drives_ = drives_;
  host.standardInput_ = standardInput_;
  host.readPiece_ = readPiece_;
  host.nextNumber_ = nextNumber_;
  for (const auto& [name, file] : disk.files) {
    host.files_[name] = File{std::make_shared<std::string>(file.bytes), file.readOnly, file.number};
    // Keeps new numbers above those in the image: if the next number was 5 and the image holds
    // file 9, the next becomes 10.
    host.nextNumber_ = std::max(host.nextNumber_, file.number + 1);
  }
  for (const auto& [path, file] : disk.ownFiles) {
    host.ownFiles_[path] = OwnFile{file.bytes, file.number};
    host.nextNumber_ = std::max(host.nextNumber_, file.number + 1);
  }
  return host;
}

std::vector<std::string> MemoryHost::fileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  return names;
}

int MemoryHost::openHandles() const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                        [](const OpenFile& file) { return file.open; }));
}

bool MemoryHost::isDirectory(const std::string& name) const {
  // A bare drive such as "C:" counts as a directory even if nothing was added beneath it.
  return directories_.contains(name) || (name.size() == 2 && name[1] == ':');
}

bool MemoryHost::outside(std::string_view name) const {
  if (!confined_) return false;
  DosName parsed = parseDosName(name);
  return parsed.base == DosName::Base::kHostRoot ||
         (parsed.base == DosName::Base::kCurrentDirectory && !parsed.components.empty() &&
          parsed.components.front() == "..");
}

bool MemoryHost::exists(std::string_view name) {
  // A name outside the drives looks missing rather than forbidden; open and create likewise answer
  // kNotFound.
  if (outside(name)) return false;
  std::string key = canonical(name);
  return files_.contains(key) || isDirectory(key);
}

// A handle is an index into handles_, and the first closed slot is reused: with 0 and 2 open and 1
// closed, the result is 1. Adding a slot may move the vector, so no pointer or reference to an
// OpenFile may be relied on after another open.
Handle MemoryHost::remember(OpenFile file) {
  file.open = true;
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    if (!handles_[i].open) {
      handles_[i] = std::move(file);
      return static_cast<Handle>(i);
    }
  }
  handles_.push_back(std::move(file));
  return static_cast<Handle>(handles_.size() - 1);
}

Opened MemoryHost::open(std::string_view name, Access access) {
  if (int failure = faultFor(Operation::kOpen, name)) return {failure};
  switch (deviceOf(name)) {
    case Device::kConsole:
      // Each opening of the console gets its own copy of the input and reads it from the start.
      // The empty name marks the handle as a device for openList and replace.
      return {kNoFailure,
              remember(OpenFile{{}, std::make_shared<std::string>(standardInput_), nextNumber_++})};
    case Device::kNull:
      return {kNoFailure, remember(OpenFile{{}, std::make_shared<std::string>(), nextNumber_++})};
    case Device::kOther:
    case Device::kNone:
      break;
  }
  if (outside(name)) return {kNotFound};
  std::string key = canonical(name);
  if (isDirectory(key)) return {refuse(kOpenRefused, "it is a directory")};
  auto found = files_.find(key);
  if (found == files_.end()) return {kNotFound};
  if (found->second.readOnly && access != Access::kReadOnly) {
    return {refuse(kOpenRefused, "it is read-only")};
  }
  // The handle shares the file's bytes instead of copying them, so growth or a cut in place is
  // seen by later reads.
  return {kNoFailure, remember(OpenFile{key, found->second.bytes, found->second.number})};
}

Opened MemoryHost::openList(std::string_view name, Access access) {
  Opened opened = open(name, access);
  if (opened.failure != kNoFailure) return opened;
  OpenFile& file = handles_[static_cast<std::size_t>(opened.handle)];
  // A lock fault is a wait for the lock that ran out.
  if (faultFor(Operation::kLock, name) != kNoFailure) {
    // The slot was already taken by open, so it is given back here; otherwise a list that could
    // not be locked would stay open.
    file.open = false;
    return {refuse(kListBusy, "is locked by another run; gave up after " + waitText(lockWait()))};
  }
  // A device has no name and is not marked as a list, so it is neither locked nor checked at
  // commit.
  file.list = !file.name.empty();
  return opened;
}

// Takes the handle's position as the length the caller has read. At position 100, a size of 120
// means the list grew, 80 means it was replaced, and 100 means no change.
int MemoryHost::checkUnchanged(OpenFile& file) {
  // The other writer runs first, so that the checks below see whatever it did to the bytes or the
  // name.
  if (writer_) writer_(*file.bytes, false);
  if (int failure = faultFor(Operation::kCheck, file.name)) return failure;
  auto current = files_.find(file.name);
  // Compares pointers, not contents: a new file put under the name is a replacement even if its
  // bytes are equal.
  if (current == files_.end() || current->second.bytes != file.bytes) return kListReplaced;
  if (file.bytes->size() > file.position) return kListGrew;
  if (file.bytes->size() < file.position) return kListReplaced;
  return kNoFailure;
}

Opened MemoryHost::create(std::string_view name) {
  if (int failure = faultFor(Operation::kCreate, name)) return {failure};
  if (outside(name)) return {kNotFound};
  std::string key = canonical(name);
  // A name already taken, by a file or a directory, is reported as a race and the existing entry
  // is left alone.
  if (files_.contains(key) || isDirectory(key)) return {kCreateRaced};
  std::string parent = parentOf(key);
  // The parent directory must exist already; only addFile and addDirectory make missing ones. A
  // name without a parent is accepted as it is.
  if (!parent.empty() && !isDirectory(parent)) return {kNotFound};
  const File file = newFile();
  files_[key] = file;
  note(DiskOperation::create(key, file.number));
  return {kNoFailure, remember(OpenFile{key, file.bytes, file.number})};
}

ReadResult MemoryHost::read(Handle handle, std::span<char> into) {
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  if (int failure = faultFor(Operation::kRead, file.name)) return {failure};
  // Nothing past the end of a file cut short meanwhile.
  if (file.position >= file.bytes->size()) return {kNoFailure, 0};
  // The check above keeps this unsigned subtraction from wrapping. With 10 bytes, position 4, room
  // for 8 and a read piece of 3, the count is first 6, then 3.
  std::size_t count = std::min(into.size(), file.bytes->size() - file.position);
  if (readPiece_ != 0) count = std::min(count, readPiece_);
  std::copy_n(file.bytes->data() + file.position, count, into.data());
  file.position += count;
  return {kNoFailure, count};
}

void MemoryHost::awaitWholeLines(Handle handle) {
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  // The holder adds to the shared bytes, so what it finishes writing is there for the next read of
  // this handle.
  if (file.list && holder_) holder_(*file.bytes);
}

// Writes go to a temporary file beside the target, which commit renames over it.
class MemoryHost::RenamedOverReplacement : public Replacement {
 public:
  // The temporary must already be in files_, as replace has put it there; its number is kept
  // because a rename does not change it.
  RenamedOverReplacement(MemoryHost& host, std::string target, std::string temporary,
                         OpenFile* list)
      : host_(host), target_(std::move(target)), temporary_(std::move(temporary)), list_(list) {
    if (list_ != nullptr) listHandle_ = *list_;
    number_ = host_.files_.at(temporary_).number;
  }
  // A replacement dropped without a commit removes its temporary. After a commit temporary_ is
  // empty and this does nothing.
  ~RenamedOverReplacement() override { abandon(); }

  int write(std::string_view bytes) override {
    // After the rename further bytes go straight to the file in place, which lets a caller add
    // lines that reached the old list late.
    std::string& stored = placed_ ? *placedBytes_ : *host_.files_.at(temporary_).bytes;
    // Bytes added after prepare() are not flushed yet, so commit has to flush again.
    prepared_ = false;
    const int failure = host_.faultFor(Operation::kWrite, target_);
    // A failed write stores half of its bytes.
    const std::string_view taken =
        failure != kNoFailure ? bytes.substr(0, bytes.size() / 2) : bytes;
    if (host_.recording()) {
      // Noted before the append, while stored.size() is still the offset: with 100 bytes stored,
      // the next write is noted at 100.
      host_.note(DiskOperation::write(placed_ ? target_ : temporary_, number_, stored.size(),
                                      std::string(taken)));
    }
    stored.append(taken);
    return failure;
  }

  int prepare() override {
    if (placed_ || prepared_) return kNoFailure;
    if (int failure = flushTemporary()) return failure;
    prepared_ = true;
    return kNoFailure;
  }

  // The first successful pass flushes, checks the list and renames; a later call only syncs what
  // was written since. kListGrew can come before or after the rename, and either way the caller
  // can read the rest through the list's handle, write it and commit again.
  int commit() override {
    OpenFile* list = listFile();
    if (!placed_) {
      if (!prepared_) {
        if (int failure = flushTemporary()) return failure;
      }
      if (list != nullptr) {
        int change = host_.checkUnchanged(*list);
        // Growth keeps the temporary, so the rewrite can be completed and tried again; any other
        // change abandons it.
        if (change == kListGrew) return change;
        if (change != kNoFailure) return fail(change);
      }
      if (int failure = host_.faultFor(Operation::kRename, target_)) return fail(failure);
      File replaced = host_.files_.at(temporary_);
      auto original = host_.files_.find(target_);
      // The temporary was made writable, so the mark has to be taken from the file it replaces.
      if (original != host_.files_.end()) replaced.readOnly = original->second.readOnly;
      host_.files_[target_] = replaced;
      host_.files_.erase(temporary_);
      host_.note(DiskOperation::rename(temporary_, target_));
      host_.note(DiskOperation::flushDirectory(target_));
      // With the name cleared, neither abandon nor the destructor can report the removal of a file
      // that has become the target.
      temporary_.clear();
      placedBytes_ = replaced.bytes;
      placed_ = true;
    } else if (int failure = host_.faultFor(Operation::kSync, target_)) {
      // The file is already in place and no temporary is left, so there is nothing to abandon.
      return failure;
    } else {
      host_.note(DiskOperation::flush(target_, number_));
    }
    if (list != nullptr) {
      if (host_.writer_) host_.writer_(*list->bytes, true);
      // The handle still holds the bytes of the replaced file, so lines another writer added to it
      // around the rename show up as growth here.
      if (list->bytes->size() > list->position) return kListGrew;
    }
    return kNoFailure;
  }

  void abandon() override {
    if (!temporary_.empty()) {
      host_.files_.erase(temporary_);
      host_.note(DiskOperation::unlink(temporary_));
    }
    temporary_.clear();
  }

  std::optional<FileIdentity> identityAfterCommit() override {
    // Before the rename this foretells the target's identity, since the temporary keeps its
    // number. After a commit or an abandon there is nothing left to foretell.
    if (temporary_.empty()) return std::nullopt;
    return identityOf(number_, host_.files_.at(temporary_).bytes);
  }

 private:
  int fail(int failure) {
    abandon();
    return failure;
  }

  // The metadata copied and the data flushed, before the rename.
  int flushTemporary() {
    for (Operation step : {Operation::kMetadata, Operation::kSync}) {
      // A failure here removes the temporary as well, so no further write or commit can follow.
      if (int failure = host_.faultFor(step, target_)) return fail(failure);
    }
    host_.note(DiskOperation::flush(temporary_, number_));
    return kNoFailure;
  }

  // The list's handle, while it is still the one the replacement was made for.
  OpenFile* listFile() {
    if (list_ == nullptr) return nullptr;
    for (OpenFile& file : host_.handles_) {
      // Looks the handle up by its bytes instead of following list_, whose slot may have moved or
      // been reused. Once the list is closed the result is null, and commit goes ahead without the
      // change check.
      if (file.open && file.list && file.bytes == listHandle_.bytes) return &file;
    }
    return nullptr;
  }

  MemoryHost& host_;
  std::string target_;
  std::string temporary_;
  OpenFile* list_;
  // This copy keeps the old bytes alive, so no newer string can take their address and be mistaken
  // for them.
  OpenFile listHandle_;
  std::uint64_t number_ = 0;  // the temporary's, the list's once it is in place
  // Null until the rename, then the bytes now under target_.
  std::shared_ptr<std::string> placedBytes_;
  bool placed_ = false;
  bool prepared_ = false;  // flushed by prepare(), nothing written since
};

// Gathers the contents and writes them over the old ones at commit.
class MemoryHost::OverwrittenReplacement : public Replacement {
 public:
  OverwrittenReplacement(MemoryHost& host, std::string target, std::shared_ptr<std::string> bytes,
                         std::uint64_t number, Handle list = -1)
      : host_(host),
        target_(std::move(target)),
        bytes_(std::move(bytes)),
        number_(number),
        list_(list) {}

  int write(std::string_view bytes) override {
    // No fault is asked for here; a write failure shows up at commit.
    contents_.append(bytes);
    return kNoFailure;
  }

  int commit() override {
    // Space is reserved before anything is overwritten, so a failure here
    // leaves the old contents whole.
    if (list_ >= 0) {
      if (int change = host_.checkUnchanged(host_.handles_.at(static_cast<std::size_t>(list_)))) {
        // The gathered contents are kept, so after kListGrew the caller can write the new lines
        // and commit again.
        return change;
      }
    }
    for (Operation step : {Operation::kWrite, Operation::kSync}) {
      if (int failure = host_.faultFor(step, target_)) return failure;
    }
    *bytes_ = contents_;
    // A device has no name and is no file on a disk, so the recorder is told nothing.
    if (!target_.empty() && host_.recording()) {
      host_.note(DiskOperation::write(target_, number_, 0, contents_));
      // The length is set after the write because a shorter text leaves the old tail: 6 bytes over
      // 10 leave bytes 6 to 9 until the cut.
      host_.note(DiskOperation::setLength(target_, number_, contents_.size()));
      host_.note(DiskOperation::flush(target_, number_));
    }
    // The handle shares the bytes just rewritten. If 100 bytes became 120 and the position stayed
    // at 100, the next check would take the difference for growth.
    if (list_ >= 0) host_.handles_.at(static_cast<std::size_t>(list_)).position = bytes_->size();
    return kNoFailure;
  }

  // Nothing reached the file before commit, so dropping the gathered text is enough.
  void abandon() override { contents_.clear(); }

  std::optional<FileIdentity> identityAfterCommit() override { return std::nullopt; }

 private:
  MemoryHost& host_;
  std::string target_;
  std::shared_ptr<std::string> bytes_;
  std::uint64_t number_;
  Handle list_;
  std::string contents_;
};

// Chooses how a rewrite is done: devices and directories that refuse new files are overwritten in
// place, everything else goes through a temporary. A null result comes with `failure` set.
std::unique_ptr<Replacement> MemoryHost::replace(Handle handle, int& failure) {
  failure = kNoFailure;
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  if (file.name.empty()) {
    return std::make_unique<OverwrittenReplacement>(*this, file.name, file.bytes, file.number);
  }
  const Handle list = file.list ? handle : -1;
  // Only a directory that refuses new files gets the list rewritten in
  // place; any other failure to create the temporary leaves it as it is.
  int refused = refusingDirectories_.contains(parentOf(file.name))
                    ? kOpenRefused
                    : faultFor(Operation::kCreate, file.name);
  // A fault that answers kOpenRefused to the creation leads here too, just as a refusing directory
  // does.
  if (refused == kOpenRefused) {
    return std::make_unique<OverwrittenReplacement>(*this, file.name, file.bytes, file.number,
                                                    list);
  }
  if (refused != kNoFailure) {
    failure = refused;
    return nullptr;
  }
  // The name is fixed for each target, so only one rewrite of a file through a temporary can be
  // under way at a time.
  std::string temporary = file.name + ".zorvik-1.tmp";
  const File created = newFile();
  files_[temporary] = created;
  note(DiskOperation::create(temporary, created.number));
  return std::make_unique<RenamedOverReplacement>(*this, file.name, temporary,
                                                  file.list ? &file : nullptr);
}

int MemoryHost::close(Handle handle) {
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  // The handle is closed and its lock released before the fault is asked, so a reported failure
  // does not leave it open.
  file.open = false;
  file.list = false;
  return faultFor(Operation::kClose, file.name);
}

int MemoryHost::seek(Handle handle, std::uint64_t offset) {
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  if (int failure = faultFor(Operation::kRead, file.name)) return failure;
  // An offset past the end stops at the end: 500 in a file of 200 bytes gives 200.
  file.position = std::min<std::size_t>(static_cast<std::size_t>(offset), file.bytes->size());
  return kNoFailure;
}

void MemoryHost::setDrive(char letter, DriveMapping mapping) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  drives_[letter] = std::move(mapping);
}

DriveMapping MemoryHost::drive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  auto found = drives_.find(letter);
  // An unset drive gives a default mapping and adds no entry.
  return found == drives_.end() ? DriveMapping{} : found->second;
}

std::optional<FileIdentity> MemoryHost::identify(std::string_view name) {
  auto found = files_.find(canonical(name));
  if (found == files_.end()) return std::nullopt;
  return identityOf(found->second.number, found->second.bytes);
}

// Tells which file was opened, even if its name has since moved to another; comparing with the
// identity by name shows such a change.
std::optional<FileIdentity> MemoryHost::identify(Handle handle) {
  const OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  return identityOf(file.number, file.bytes);
}

std::string MemoryHost::hostPath(std::string_view name) {
  return outside(name) ? std::string() : canonical(name);
}

namespace {

class CountedLock : public Lock {
 public:
  explicit CountedLock(std::shared_ptr<int> held) : held_(std::move(held)) { ++*held_; }
  ~CountedLock() override { --*held_; }
  // A copy would lower the count a second time when destroyed.
  CountedLock(const CountedLock&) = delete;
  CountedLock& operator=(const CountedLock&) = delete;

 private:
  // Shared with the host, so a lock that outlives the host still has a counter to lower.
  std::shared_ptr<int> held_;
};

}  // namespace

// Busy comes from the fault hook alone: locks taken through this host on one path do not block
// each other, they only raise the count.
std::unique_ptr<Lock> MemoryHost::lock(std::string_view path, int& failure) {
  failure = faultFor(Operation::kOpen, path);
  if (failure != kNoFailure) return nullptr;
  // A lock fault is another process that holds it (longer than the longest
  // wait, where the run waits).
  if (faultFor(Operation::kLock, path) != kNoFailure) {
    failure = kListBusy;
    return nullptr;
  }
  const std::string key(path);
  // A lock file that is already there keeps its number and is not created again.
  if (recording() && !ownFiles_.contains(key)) {
    ownFiles_[key] = OwnFile{{}, nextNumber_++};
    note(DiskOperation::create(key, ownFiles_[key].number, Space::kOwn));
  }
  return std::make_unique<CountedLock>(locksHeld_);
}

std::optional<std::string> MemoryHost::ownFile(const std::string& path) const {
  auto found = ownFiles_.find(path);
  if (found == ownFiles_.end()) return std::nullopt;
  return found->second.bytes;
}

OwnFileKind MemoryHost::ownFileKind(std::string_view path) {
  // Own files by their paths; the board's files by their canonical names.
  if (ownFiles_.contains(std::string(path)) || files_.contains(canonical(path))) {
    return OwnFileKind::kRegular;
  }
  return OwnFileKind::kMissing;
}

// A missing file is no failure: `missing` is set and `bytes` emptied. On a failure both are left
// untouched.
int MemoryHost::readWhole(std::string_view path, std::string& bytes, bool& missing) {
  if (int failure = faultFor(Operation::kRead, path)) return failure;
  auto found = ownFiles_.find(std::string(path));
  missing = found == ownFiles_.end();
  bytes = missing ? std::string() : found->second.bytes;
  return kNoFailure;
}

int MemoryHost::writeWhole(std::string_view path, std::string_view bytes, bool durable) {
  // All faults are asked before anything changes, so a failed call leaves the old contents whole.
  // The rename fault counts even when the file is then written in place.
  for (Operation step : {Operation::kWrite, Operation::kRename}) {
    if (int failure = faultFor(step, path)) return failure;
  }
  if (durable) {
    if (int failure = faultFor(Operation::kSync, path)) return failure;
  }
  const std::string key(path);
  auto found = ownFiles_.find(key);
  // Twelve bytes over twelve keep the file and its number; twelve over ten, or any durable write,
  // make a new file.
  if (!durable && found != ownFiles_.end() && found->second.bytes.size() == bytes.size()) {
    // Over a file of its own length, in one write where it stands.
    found->second.bytes = bytes;
    note(DiskOperation::write(key, found->second.number, 0, std::string(bytes), Space::kOwn));
    return kNoFailure;
  }
  // Through a new file renamed over the old one, flushed when it is to last.
  const OwnFile written{std::string(bytes), nextNumber_++};
  if (recording()) {
    const std::string temporary = key + ".tmp";
    note(DiskOperation::create(temporary, written.number, Space::kOwn));
    note(DiskOperation::write(temporary, written.number, 0, written.bytes, Space::kOwn));
    // The data is flushed before the rename and the directory after it, so the name never leads to
    // contents that are not yet on disk.
    if (durable) note(DiskOperation::flush(temporary, written.number, Space::kOwn));
    note(DiskOperation::rename(temporary, key, Space::kOwn));
    if (durable) note(DiskOperation::flushDirectory(key, Space::kOwn));
  }
  ownFiles_[key] = written;
  return kNoFailure;
}

int MemoryHost::writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) {
  auto found = ownFiles_.find(std::string(path));
  if (found == ownFiles_.end()) return kNotFound;
  if (int failure = faultFor(Operation::kWrite, path)) return failure;
  std::string& file = found->second.bytes;
  // A gap is filled with zero bytes: 3 bytes at offset 6 of a 4-byte file give 9 bytes, with 4 and
  // 5 zero. This also keeps replace() from throwing for an offset past the end.
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
  if (recording()) {
    note(DiskOperation::write(found->first, found->second.number, offset, std::string(bytes),
                              Space::kOwn));
  }
  // The bytes have already changed at this point, so a sync failure leaves them written but with
  // no flush noted.
  if (int failure = faultFor(Operation::kSync, path)) return failure;
  note(DiskOperation::flush(found->first, found->second.number, Space::kOwn));
  return kNoFailure;
}

int MemoryHost::writeConsole(std::string_view bytes) {
  // A failed console write stores nothing, unlike a failed write to a temporary.
  if (int failure = faultFor(Operation::kConsole, "CON")) return failure;
  console_.append(bytes);
  return kNoFailure;
}

void MemoryHost::writeError(std::string_view bytes) { errors_.append(bytes); }

std::vector<std::string> MemoryHost::areasBeneath(char letter) {
  std::set<std::string> areas;
  const std::string drive{static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter),
                          ':', '\\'};
  // The leading separator keeps a name such as "C:\OLDFILES.BBS" from matching.
  constexpr std::string_view kList = "\\FILES.BBS";
  for (const auto& [name, file] : files_) {
    (void)file;
    // The length check comes first, because the subtraction after it would wrap for a shorter
    // name.
    if (name.starts_with(drive) && name.size() > kList.size() &&
        name.compare(name.size() - kList.size(), kList.size(), kList) == 0) {
      const std::string area = name.substr(0, name.size() - kList.size());
      // "C:\GAMES\FILES.BBS" gives "C:\GAMES", while "C:\FILES.BBS" leaves just "C:" and gets its
      // separator back to name the root.
      areas.insert(area.size() == 2 ? area + "\\" : area);
    }
  }
  return {areas.begin(), areas.end()};
}

}  // namespace zorvik::host
