#ifndef ZORVIK_HOST_SCRIPTED_HOST_H
#define ZORVIK_HOST_SCRIPTED_HOST_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/list_rewrite.h"
#include "host/virtual/scripted_platform.h"

namespace zorvik::host {

// Passes a replacement's calls on and keeps what its commits answered.
class RecordedReplacement : public Replacement {
 public:
  RecordedReplacement(std::unique_ptr<Replacement> replacement, std::vector<int>& answers)
      : replacement_(std::move(replacement)), answers_(answers) {}

  int write(std::string_view bytes) override { return replacement_->write(bytes); }
  int writePieces(std::span<const std::string_view> pieces, std::size_t blockBytes,
                  bool& blocksWritten) override {
    return replacement_->writePieces(pieces, blockBytes, blocksWritten);
  }
  int prepare() override { return replacement_->prepare(); }
  int commit() override {
    answers_.push_back(replacement_->commit());
    return answers_.back();
  }
  void abandon() override { replacement_->abandon(); }
  std::optional<FileIdentity> identityAfterCommit() override {
    return replacement_->identityAfterCommit();
  }

 private:
  std::unique_ptr<Replacement> replacement_;
  std::vector<int>& answers_;
};

// A host whose files are the scripted platform's one directory: a DOS name
// designates the file named by its last component. Lists are opened and
// rewritten through the rewrite protocol over that platform, so that a test
// can act as another program at every step; the console and the error
// stream are kept, and so is every answer a list's commit gave.
class ScriptedHost : public Host {
 public:
  explicit ScriptedHost(ScriptedPlatform& platform,
                        std::chrono::milliseconds lockWait = std::chrono::milliseconds(60'000))
      : platform_(platform), rewrite_(platform, lockWait) {}

  const std::string& console() const { return console_; }
  const std::string& errors() const { return errors_; }
  // The answers of the lists' commits, in order: kNoFailure, kListGrew,
  // kListReplaced or a failure number.
  const std::vector<int>& answers() const { return answers_; }

  void confineToDrives(bool = true) override {}
  bool exists(std::string_view name) override;
  Opened open(std::string_view name, Access access) override;
  Opened openList(std::string_view name, Access access) override;
  Opened openListAtOnce(std::string_view name, Access access) override;
  Opened create(std::string_view) override { return {kWriteRefused}; }
  ReadResult read(Handle handle, std::span<char> into) override;
  void awaitWholeLines(Handle handle) override;
  void holdReadBytes(Handle handle, std::function<std::string_view()> heldBytes) override;
  std::unique_ptr<Replacement> replace(Handle handle, int& failure) override;
  int close(Handle handle) override;
  int seek(Handle handle, std::uint64_t offset) override;
  DriveMapping drive(char) override { return {}; }
  std::optional<FileIdentity> identify(std::string_view name) override;
  std::optional<FileIdentity> identify(Handle handle) override;
  std::string hostPath(std::string_view name) override { return "/files/" + nameOf(name); }
  std::unique_ptr<Lock> lock(std::string_view, int& failure) override;
  // Only the one list and the log live here; no own files.
  OwnFileKind ownFileKind(std::string_view) override { return OwnFileKind::kMissing; }
  int readWhole(std::string_view, std::string& bytes, bool& missing) override;
  int writeWhole(std::string_view, std::string_view, bool) override { return kWriteRefused; }
  int writeAt(std::string_view, std::uint64_t, std::string_view) override { return kWriteRefused; }
  int writeConsole(std::string_view bytes) override {
    console_.append(bytes);
    return kNoFailure;
  }
  void writeError(std::string_view bytes) override { errors_.append(bytes); }

  // The scripted name a DOS name stands for: its last component.
  static std::string nameOf(std::string_view name);

 private:
  ListFile* find(Handle handle);
  Handle store(ListFile file);

  ScriptedPlatform& platform_;
  ListRewrite rewrite_;
  std::map<Handle, ListFile> files_;
  Handle next_ = 0;
  std::string console_;
  std::string errors_;
  std::vector<int> answers_;
};

}  // namespace zorvik::host

#endif
