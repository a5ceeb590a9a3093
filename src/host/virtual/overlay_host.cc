/*
 * Lays a record of rewrites over a base host and, in a dry run, holds the rewritten files in
 * memory. A file's name turns into the base's host path, the key under which rewrites are kept and
 * noted, and a handle is a slot that leads either to a base handle or to bytes in memory.
 * replace() notes the old contents before it gives out a Replacement, and a successful commit
 * fills in the new ones. In a dry run the commit also puts the bytes in kept_, where later opens
 * look before they turn to the base.
 */
#include "host/virtual/overlay_host.h"

#include <algorithm>
#include <cstdint>

#include "host/dos_name.h"

namespace zorvik::host {
namespace {

FileIdentity keptIdentity(const std::shared_ptr<std::string>& bytes) {
  // Device 0 is no real one; the object stands for the file's version.
  return {0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(bytes.get())),
          bytes->size()};
}

class NoLock : public Lock {};

}  // namespace

// A dry run's rewrite: gathered, and put in memory at commit.
class OverlayHost::KeptReplacement : public Replacement {
 public:
  KeptReplacement(OverlayHost& host, std::string key, std::size_t change)
      : host_(host), key_(std::move(key)), change_(change) {}

  int write(std::string_view bytes) override {
    contents_.append(bytes);
    return kNoFailure;
  }
  int commit() override {
    // A new string takes the old one's place instead of changing it: handles opened earlier go on
    // reading the version they hold, and the identity, taken from the address, changes. The bytes
    // are copied here because the next line moves them away.
    host_.kept_[key_] = std::make_shared<std::string>(contents_);
    host_.changes_[change_].after = std::move(contents_);
    return kNoFailure;
  }
  void abandon() override { contents_.clear(); }
  // The identity depends on the address of a string that commit has yet to make, so it cannot be
  // told beforehand.
  std::optional<FileIdentity> identityAfterCommit() override { return std::nullopt; }

 private:
  OverlayHost& host_;
  std::string key_;
  std::size_t change_;
  std::string contents_;
};

// A real rewrite, its bytes noted on the way.
class OverlayHost::PassedOnReplacement : public Replacement {
 public:
  PassedOnReplacement(OverlayHost& host, std::unique_ptr<Replacement> base, std::size_t change)
      : host_(host), base_(std::move(base)), change_(change) {}

  int write(std::string_view bytes) override {
    int failure = base_->write(bytes);
    if (failure == kNoFailure) contents_.append(bytes);
    return failure;
  }
  int prepare() override { return base_->prepare(); }
  int commit() override {
    int failure = base_->commit();
    // After a failed commit the change still shows the last successful one, or the original
    // contents if there was none.
    if (failure == kNoFailure) host_.changes_[change_].after = std::move(contents_);
    return failure;
  }
  void abandon() override {
    base_->abandon();
    contents_.clear();
  }
  std::optional<FileIdentity> identityAfterCommit() override {
    return base_->identityAfterCommit();
  }

 private:
  OverlayHost& host_;
  std::unique_ptr<Replacement> base_;
  std::size_t change_;
  std::string contents_;
};

// Gives null for a handle that is closed or out of range. The pointer leads into files_, which
// remember() may move, so it must not be held across an open or create.
OverlayHost::OpenFile* OverlayHost::find(Handle handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size()) return nullptr;
  OpenFile& file = files_[static_cast<std::size_t>(handle)];
  return file.open ? &file : nullptr;
}

// Takes the lowest closed slot before it grows the vector: with 0, 1 and 2 given out and 1 closed
// again, the next file gets 1. A handle used after its close may therefore reach another file.
Handle OverlayHost::remember(OpenFile file) {
  file.open = true;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i].open) {
      files_[i] = std::move(file);
      return static_cast<Handle>(i);
    }
  }
  files_.push_back(std::move(file));
  return static_cast<Handle>(files_.size() - 1);
}

bool OverlayHost::exists(std::string_view name) {
  if (keptInMemory() && deviceOf(name) == Device::kNone && kept_.contains(base_.hostPath(name))) {
    return true;
  }
  return base_.exists(name);
}

Opened OverlayHost::open(std::string_view name, Access access) {
  return openThrough(name, access, false);
}

Opened OverlayHost::openList(std::string_view name, Access access) {
  return openThrough(name, access, true);
}

Opened OverlayHost::openListAtOnce(std::string_view name, Access access) {
  return openThrough(name, access, true, true);
}

Opened OverlayHost::openThrough(std::string_view name, Access access, bool list, bool atOnce) {
  const bool device = deviceOf(name) != Device::kNone;
  // A device gets an empty key, by which replace() knows it later.
  std::string key = device ? std::string() : base_.hostPath(name);
  if (keptInMemory() && !device) {
    if (auto kept = kept_.find(key); kept != kept_.end()) {
      // Kept bytes win over the base, whose file still has the old contents, and no list lock is
      // taken for them. The base handle of -1 sends read, seek and close to the bytes.
      return {kNoFailure, remember(OpenFile{std::string(name), key, -1, kept->second})};
    }
  }
  // A list is locked as in a real run, so that a dry run reads no list that
  // another run is halfway through.
  Opened opened = !list    ? base_.open(name, access)
                  : atOnce ? base_.openListAtOnce(name, access)
                           : base_.openList(name, access);
  if (opened.failure != kNoFailure) return opened;
  return {kNoFailure, remember(OpenFile{std::string(name), key, opened.handle, nullptr})};
}

Opened OverlayHost::create(std::string_view name) {
  if (!keptInMemory()) {
    Opened opened = base_.create(name);
    if (opened.failure != kNoFailure) return opened;
    return {kNoFailure,
            remember(OpenFile{std::string(name), base_.hostPath(name), opened.handle, nullptr})};
  }
  std::string key = base_.hostPath(name);
  // Both places are asked, as the base knows nothing of files made in memory.
  if (kept_.contains(key) || base_.exists(name)) return {kCreateRaced};
  auto bytes = std::make_shared<std::string>();
  kept_[key] = bytes;
  return {kNoFailure, remember(OpenFile{std::string(name), key, -1, bytes})};
}

ReadResult OverlayHost::read(Handle handle, std::span<char> into) {
  OpenFile* file = find(handle);
  if (file == nullptr) return {kReadFailed};
  if (file->base >= 0) return base_.read(file->base, into);
  // The position never passes the size, since seek() caps it and a kept string is replaced, not
  // changed, so the subtraction cannot wrap. At the end the count is 0.
  std::size_t count = std::min(into.size(), file->bytes->size() - file->position);
  std::copy_n(file->bytes->data() + file->position, count, into.data());
  file->position += count;
  return {kNoFailure, count};
}

void OverlayHost::awaitWholeLines(Handle handle) {
  OpenFile* file = find(handle);
  if (file != nullptr && file->base >= 0) base_.awaitWholeLines(file->base);
}

int OverlayHost::seek(Handle handle, std::uint64_t offset) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kReadFailed;
  if (file->base >= 0) return base_.seek(file->base, offset);
  file->position = static_cast<std::size_t>(std::min<std::uint64_t>(offset, file->bytes->size()));
  return kNoFailure;
}

int OverlayHost::readFromBase(const std::string& name, std::string& bytes) {
  // A second handle, so that the caller's own keeps its place in the file.
  Opened opened = base_.open(name, Access::kReadOnly);
  if (opened.failure != kNoFailure) return opened.failure;
  char block[64 * 1024];
  for (;;) {
    ReadResult read = base_.read(opened.handle, block);
    if (read.failure != kNoFailure) {
      base_.close(opened.handle);
      return read.failure;
    }
    if (read.count == 0) break;
    bytes.append(block, read.count);
  }
  return base_.close(opened.handle);
}

// There is one change per host path: a later rewrite finds the first one's entry and leaves its
// old contents alone. A file in memory supplies them from its bytes, which are empty for one just
// created. After a failed read the new entry is still there, for replace() to take away.
OverlayHost::Change& OverlayHost::changeOf(const OpenFile& file, int& failure) {
  failure = kNoFailure;
  for (Change& change : changes_) {
    if (change.hostPath == file.key) return change;
  }
  Change& change = changes_.emplace_back(Change{file.key, {}, {}});
  if (file.base < 0) {
    change.before = *file.bytes;
  } else {
    failure = readFromBase(file.name, change.before);
  }
  change.after = change.before;
  return change;
}

std::unique_ptr<Replacement> OverlayHost::replace(Handle handle, int& failure) {
  failure = kNoFailure;
  OpenFile* file = find(handle);
  if (file == nullptr) {
    failure = kWriteRefused;
    return nullptr;
  }
  if (file->key.empty()) {  // a device: nothing to remember
    if (keptInMemory()) return std::make_unique<KeptReplacement>(*this, std::string(), 0);
    return base_.replace(file->base, failure);
  }
  Change& change = changeOf(*file, failure);
  // The replacement keeps an index, not a reference, since the first rewrite of another file may
  // move the vector in the meantime.
  const auto index = static_cast<std::size_t>(&change - changes_.data());
  if (failure != kNoFailure) {
    // Failure comes only with an entry just added, so the last one is the right one to drop, and
    // no earlier file's change is lost.
    changes_.pop_back();
    return nullptr;
  }
  if (keptInMemory()) return std::make_unique<KeptReplacement>(*this, file->key, index);
  std::unique_ptr<Replacement> replacement = base_.replace(file->base, failure);
  if (!replacement) return nullptr;
  return std::make_unique<PassedOnReplacement>(*this, std::move(replacement), index);
}

int OverlayHost::close(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kNoFailure;
  file->open = false;
  file->bytes.reset();
  return file->base >= 0 ? base_.close(file->base) : kNoFailure;
}

std::optional<FileIdentity> OverlayHost::identify(std::string_view name) {
  if (keptInMemory() && deviceOf(name) == Device::kNone) {
    if (auto kept = kept_.find(base_.hostPath(name)); kept != kept_.end()) {
      return keptIdentity(kept->second);
    }
  }
  return base_.identify(name);
}

std::optional<FileIdentity> OverlayHost::identify(Handle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return std::nullopt;
  if (file->base >= 0) return base_.identify(file->base);
  return keptIdentity(file->bytes);
}

std::unique_ptr<Lock> OverlayHost::lock(std::string_view path, int& failure) {
  // A dry run writes nothing, so it has nothing to keep from others.
  if (keptInMemory()) {
    failure = kNoFailure;
    return std::make_unique<NoLock>();
  }
  return base_.lock(path, failure);
}

std::unique_ptr<Lock> OverlayHost::tryLock(std::string_view path, int& failure) {
  if (keptInMemory()) return lock(path, failure);
  return base_.tryLock(path, failure);
}

int OverlayHost::readWhole(std::string_view path, std::string& bytes, bool& missing) {
  if (auto kept = keptOwnFiles_.find(std::string(path)); kept != keptOwnFiles_.end()) {
    bytes = kept->second;
    missing = false;
    return kNoFailure;
  }
  return base_.readWhole(path, bytes, missing);
}

int OverlayHost::writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) {
  if (!keptInMemory()) return base_.writeAt(path, offset, bytes);
  std::string file;
  bool missing = false;
  if (int failure = readWhole(path, file, missing)) return failure;
  if (missing) return kNotFound;
  // A write past the end fills the gap with zero bytes: two bytes at offset 5 of a three-byte file
  // make it seven long, with zeros at 3 and 4. A write inside the file keeps what follows it.
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
  keptOwnFiles_[std::string(path)] = std::move(file);
  return kNoFailure;
}

int OverlayHost::writeWhole(std::string_view path, std::string_view bytes, bool durable) {
  if (!keptInMemory()) return base_.writeWhole(path, bytes, durable);
  keptOwnFiles_[std::string(path)] = std::string(bytes);
  return kNoFailure;
}

}  // namespace zorvik::host
