#ifndef ZORVIK_HOST_OVERLAY_HOST_H
#define ZORVIK_HOST_OVERLAY_HOST_H

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace zorvik::host {

// A host laid over another. It remembers what every rewritten file held
// before its first rewrite and after its last; in a dry run it also keeps
// the rewrites (and the program's own small files) in memory, so that later
// reads see them and nothing on disk changes.
class OverlayHost : public Host {
 public:
  enum class Writes { kKeptInMemory, kPassedOn };

  struct Change {
    std::string hostPath;
    std::string before;
    std::string after;
  };

  OverlayHost(Host& base, Writes writes) : base_(base), writes_(writes) {}

  // The rewritten files, in the order of their first rewrite.
  const std::vector<Change>& changes() const { return changes_; }

  // The files it keeps were reached through the base host, so the base's
  // confinement holds for them too.
  void confineToDrives(bool confined = true) override { base_.confineToDrives(confined); }
  bool exists(std::string_view name) override;
  void letGoOfDirectories() override { base_.letGoOfDirectories(); }
  Opened open(std::string_view name, Access access) override;
  Opened openList(std::string_view name, Access access) override;
  Opened openListAtOnce(std::string_view name, Access access) override;
  std::unique_ptr<Lock> holdOffSignals() override { return base_.holdOffSignals(); }
  void deferSignals(bool defer) override { base_.deferSignals(defer); }
  int deferredSignal() override { return base_.deferredSignal(); }
  void noteLastWords(std::string_view bytes) override { base_.noteLastWords(bytes); }
  Opened create(std::string_view name) override;
  ReadResult read(Handle handle, std::span<char> into) override;
  void awaitWholeLines(Handle handle) override;
  std::unique_ptr<Replacement> replace(Handle handle, int& failure) override;
  int close(Handle handle) override;
  int seek(Handle handle, std::uint64_t offset) override;
  DriveMapping drive(char letter) override { return base_.drive(letter); }
  bool boardDrive(char letter) override { return base_.boardDrive(letter); }
  std::vector<std::string> areasBeneath(char letter) override { return base_.areasBeneath(letter); }
  FileKind kindOf(std::string_view name) override { return base_.kindOf(name); }
  std::optional<FileIdentity> identify(std::string_view name) override;
  std::optional<FileIdentity> identify(Handle handle) override;
  std::string hostPath(std::string_view name) override { return base_.hostPath(name); }
  std::string reasonOf(int failure) override { return base_.reasonOf(failure); }
  std::unique_ptr<Lock> lock(std::string_view path, int& failure) override;
  std::unique_ptr<Lock> tryLock(std::string_view path, int& failure) override;
  long processNumber() override { return base_.processNumber(); }
  std::chrono::milliseconds lockWait() const override { return base_.lockWait(); }
  OwnFileKind ownFileKind(std::string_view path) override { return base_.ownFileKind(path); }
  std::string linkTarget(std::string_view path) override { return base_.linkTarget(path); }
  std::string absolutePath(std::string_view path) override { return base_.absolutePath(path); }
  int readWhole(std::string_view path, std::string& bytes, bool& missing) override;
  int writeWhole(std::string_view path, std::string_view bytes, bool durable) override;
  int writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) override;
  int writeConsole(std::string_view bytes) override { return base_.writeConsole(bytes); }
  int writeConsoleLines(std::span<const ConsoleLine> lines, std::size_t& done) override {
    return base_.writeConsoleLines(lines, done);
  }
  void writeError(std::string_view bytes) override { base_.writeError(bytes); }

 private:
  struct OpenFile {
    std::string name;  // as opened
    std::string key;   // the host path
    Handle base = -1;  // the base host's handle; -1 for a file held in memory
    std::shared_ptr<std::string> bytes;
    std::size_t position = 0;
    bool open = false;
  };
  class KeptReplacement;
  class PassedOnReplacement;

  bool keptInMemory() const { return writes_ == Writes::kKeptInMemory; }
  OpenFile* find(Handle handle);
  Handle remember(OpenFile file);
  Opened openThrough(std::string_view name, Access access, bool list, bool atOnce = false);
  // Notes the contents a file has before its first rewrite; gives its change.
  Change& changeOf(const OpenFile& file, int& failure);
  int readFromBase(const std::string& name, std::string& bytes);

  Host& base_;
  Writes writes_;
  std::vector<OpenFile> files_;
  std::map<std::string, std::shared_ptr<std::string>> kept_;  // by host path
  std::map<std::string, std::string> keptOwnFiles_;
  std::vector<Change> changes_;
};

}  // namespace zorvik::host

#endif
