/*
 * Files live in a map from canonical name to a shared byte string, and a handle is an index into a
 * vector of open files, each with its own read position. Opening a file shares the map's string
 * instead of copying it, so the way a rewrite commits decides what earlier handles see: the
 * in-place kind changes the shared string, the temporary kind puts another string under the name.
 * Operations that can fail ask the fault function first, and mostly return its number before
 * changing anything.
 */
#include "host/memory_host.h"

#include <algorithm>

#include "host/dos_name.h"

namespace zorvik::host {
namespace {

// Cuts at the last separator, so repeated calls climb and end at an empty string: "C:\A\B" gives
// "C:\A", then "C:", then "".
std::string parentOf(const std::string& name) {
  std::size_t separator = name.rfind('\\');
  return separator == std::string::npos ? std::string() : name.substr(0, separator);
}

}  // namespace

std::string MemoryHost::canonical(std::string_view name) {
  DosName parsed = parseDosName(name);
  std::string result;
  if (parsed.base == DosName::Base::kDrive) {
    result += parsed.drive;
    result += ':';
  }
  for (std::size_t i = 0; i < parsed.components.size(); ++i) {
    // A relative name gets no leading separator: components A and B give "A\B", but "C:\A\B" after
    // a drive.
    if (i > 0 || parsed.base != DosName::Base::kCurrentDirectory) result += '\\';
    result += parsed.components[i];
  }
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return result;
}

// The check matters because calling an empty std::function throws. Open and create pass the name
// as the caller spelled it; operations on a handle pass the canonical one, which is empty for a
// device.
int MemoryHost::faultFor(Operation operation, std::string_view name) const {
  return fault_ ? fault_(operation, name) : kNoFailure;
}

void MemoryHost::addFile(std::string_view name, std::string contents, bool readOnly) {
  std::string key = canonical(name);
  // Registers every ancestor, since create refuses a name whose parent is not a known directory.
  for (std::string parent = parentOf(key); !parent.empty(); parent = parentOf(parent)) {
    directories_.insert(parent);
  }
  files_[key] = File{std::make_shared<std::string>(std::move(contents)), readOnly};
}

void MemoryHost::addDirectory(std::string_view name) {
  for (std::string key = canonical(name); !key.empty(); key = parentOf(key)) {
    directories_.insert(key);
  }
}

// Only the map entry goes; a handle already open shares the bytes and can still read them.
void MemoryHost::removeFile(std::string_view name) { files_.erase(canonical(name)); }

void MemoryHost::refuseNewFiles(std::string_view directory) {
  refusingDirectories_.insert(canonical(directory));
}

std::optional<std::string> MemoryHost::contents(std::string_view name) const {
  auto found = files_.find(canonical(name));
  if (found == files_.end()) return std::nullopt;
  return *found->second.bytes;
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
  // A bare drive such as "C:" counts as a directory without having been added.
  return directories_.contains(name) || (name.size() == 2 && name[1] == ':');
}

bool MemoryHost::exists(std::string_view name) {
  std::string key = canonical(name);
  return files_.contains(key) || isDirectory(key);
}

// Takes the lowest closed slot before growing the vector. Slots are never erased, as that would
// shift the indices callers hold; a closed handle's number may therefore come back for another
// file.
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
      // The device gets its own copy of the input, so each opening reads from the beginning.
      return {kNoFailure, remember(OpenFile{{}, std::make_shared<std::string>(standardInput_)})};
    case Device::kNull:
      return {kNoFailure, remember(OpenFile{{}, std::make_shared<std::string>()})};
    case Device::kOther:
    case Device::kNone:
      break;
  }
  std::string key = canonical(name);
  if (isDirectory(key)) return {kOpenRefused};
  auto found = files_.find(key);
  if (found == files_.end()) return {kNotFound};
  if (found->second.readOnly && access != Access::kReadOnly) return {kOpenRefused};
  return {kNoFailure, remember(OpenFile{key, found->second.bytes})};
}

Opened MemoryHost::create(std::string_view name) {
  if (int failure = faultFor(Operation::kCreate, name)) return {failure};
  std::string key = canonical(name);
  if (files_.contains(key) || isDirectory(key)) return {kCreateRaced};
  std::string parent = parentOf(key);
  // An empty parent, as for a relative name without a directory, needs no check.
  if (!parent.empty() && !isDirectory(parent)) return {kNotFound};
  auto bytes = std::make_shared<std::string>();
  files_[key] = File{bytes, false};
  return {kNoFailure, remember(OpenFile{key, bytes})};
}

ReadResult MemoryHost::read(Handle handle, std::span<char> into) {
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  if (int failure = faultFor(Operation::kRead, file.name)) return {failure};
  // With 10 bytes, position 8 and room for 5, the count is 2; the next read succeeds with 0, which
  // marks the end.
  std::size_t count = std::min(into.size(), file.bytes->size() - file.position);
  if (readPiece_ != 0) count = std::min(count, readPiece_);
  std::copy_n(file.bytes->data() + file.position, count, into.data());
  file.position += count;
  return {kNoFailure, count};
}

// Writes go to a temporary file beside the target, which commit renames over it.
class MemoryHost::TemporaryReplacement : public Replacement {
 public:
  TemporaryReplacement(MemoryHost& host, std::string target, std::string temporary)
      : host_(host), target_(std::move(target)), temporary_(std::move(temporary)) {}
  ~TemporaryReplacement() override { abandon(); }

  int write(std::string_view bytes) override {
    // Needs the temporary's map entry, so writes must come before commit or abandon.
    std::string& stored = *host_.files_.at(temporary_).bytes;
    if (int failure = host_.faultFor(Operation::kWrite, target_)) {
      // Leaves a partial temporary, 2 bytes of 5, while the target stays untouched.
      stored.append(bytes.substr(0, bytes.size() / 2));
      return failure;
    }
    stored.append(bytes);
    return kNoFailure;
  }

  int commit() override {
    // Both steps are asked before the map changes, so a failure at either leaves the target as it
    // was and removes the temporary.
    for (Operation step : {Operation::kSync, Operation::kRename}) {
      if (int failure = host_.faultFor(step, target_)) {
        abandon();
        return failure;
      }
    }
    File replaced = host_.files_.at(temporary_);
    auto original = host_.files_.find(target_);
    // The temporary was made writable, so the target's read-only mark has to be carried over.
    if (original != host_.files_.end()) replaced.readOnly = original->second.readOnly;
    host_.files_[target_] = replaced;
    host_.files_.erase(temporary_);
    // An empty name tells the destructor's abandon that nothing is left to remove.
    temporary_.clear();
    return kNoFailure;
  }

  void abandon() override {
    if (!temporary_.empty()) host_.files_.erase(temporary_);
    temporary_.clear();
  }

 private:
  MemoryHost& host_;
  std::string target_;
  std::string temporary_;
};

// Gathers the contents and writes them over the old ones at commit.
class MemoryHost::InPlaceReplacement : public Replacement {
 public:
  InPlaceReplacement(MemoryHost& host, std::string target, std::shared_ptr<std::string> bytes)
      : host_(host), target_(std::move(target)), bytes_(std::move(bytes)) {}

  // Only gathers and cannot fail; a write fault shows up at commit instead.
  int write(std::string_view bytes) override {
    contents_.append(bytes);
    return kNoFailure;
  }

  int commit() override {
    // Space is reserved before anything is overwritten, so a failure here
    // leaves the old contents whole.
    for (Operation step : {Operation::kWrite, Operation::kSync}) {
      if (int failure = host_.faultFor(step, target_)) return failure;
    }
    *bytes_ = contents_;
    return kNoFailure;
  }

  void abandon() override { contents_.clear(); }

 private:
  MemoryHost& host_;
  std::string target_;
  std::shared_ptr<std::string> bytes_;
  std::string contents_;
};

std::unique_ptr<Replacement> MemoryHost::replace(Handle handle, int& failure) {
  failure = kNoFailure;
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  // A device has no name to put a temporary beside, so its handle's own string is rewritten.
  if (file.name.empty()) {
    return std::make_unique<InPlaceReplacement>(*this, file.name, file.bytes);
  }
  // A create fault only selects the in-place way; its number is dropped and `failure` stays
  // kNoFailure.
  if (refusingDirectories_.contains(parentOf(file.name)) ||
      faultFor(Operation::kCreate, file.name) != kNoFailure) {
    return std::make_unique<InPlaceReplacement>(*this, file.name, file.bytes);
  }
  // Canonical names hold no small letters, so this key cannot collide with one.
  std::string temporary = file.name + ".zorvik-1.tmp";
  files_[temporary] = File{std::make_shared<std::string>(), false};
  return std::make_unique<TemporaryReplacement>(*this, file.name, temporary);
}

int MemoryHost::close(Handle handle) {
  OpenFile& file = handles_.at(static_cast<std::size_t>(handle));
  // The slot is freed before the fault is asked, so the handle is gone even when close reports a
  // failure.
  file.open = false;
  return faultFor(Operation::kClose, file.name);
}

int MemoryHost::writeConsole(std::string_view bytes) {
  if (int failure = faultFor(Operation::kConsole, "CON")) return failure;
  console_.append(bytes);
  return kNoFailure;
}

void MemoryHost::writeError(std::string_view bytes) { errors_.append(bytes); }

}  // namespace zorvik::host
