#ifndef ZORVIK_HOST_SCRIPTED_PLATFORM_H
#define ZORVIK_HOST_SCRIPTED_PLATFORM_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/list_platform.h"

namespace zorvik::host {

// A file of the scripted directory.
struct ScriptedNode {
  std::string bytes;
  std::uint64_t number = 0;
  std::int64_t time = 0;  // of its last change, on the platform's own count
};

// The rewrite protocol's primitives over one directory held in memory, for
// tests: every call is deterministic, nothing waits (the clock moves only
// when the protocol pauses), and a test can act as another program at every
// step of the protocol (RewriteStep) and before every primitive's call.
class ScriptedPlatform : public ListPlatform {
 public:
  // What another program holds of a file it opened: its bytes stay its own
  // to change after the name has gone to another file.
  class OtherOpen {
   public:
    void append(std::string_view bytes);
    void overwrite(std::string bytes);  // the same file, new contents and time
    void close();

   private:
    friend class ScriptedPlatform;
    ScriptedPlatform* platform_ = nullptr;
    std::shared_ptr<ScriptedNode> node_;
  };

  ScriptedPlatform();
  ~ScriptedPlatform() override;

  // The directory's names, as another program changes them.
  void put(const std::string& name, std::string bytes);  // a new file under the name
  void link(const std::string& name, const std::string& target);
  void remove(const std::string& name);
  // Opens the file a name designates (a link followed), as another program.
  OtherOpen openOther(const std::string& name);
  // The bytes of the file a name designates, a link followed.
  std::optional<std::string> contents(const std::string& name) const;
  std::vector<std::string> names() const;

  // Another program holds the list's lock for the next `tries` tries.
  void holdLock(int tries) { lockHeldFor_ = tries; }
  void refuseNewFiles(bool refuse) { refuseNewFiles_ = refuse; }
  // Called before each primitive, with its name.
  void beforeCall(std::function<void(std::string_view)> hook) { callHook_ = std::move(hook); }
  std::chrono::microseconds waited() const { return clock_; }

  // A handle on the file a name designates without any lock, for the log
  // and other files; for ScriptedHost.
  std::optional<ListFile> openPlain(const std::string& name);
  std::optional<std::size_t> read(NativeFile file, std::span<char> into);
  void seek(NativeFile file, std::uint64_t offset);

  std::optional<FileStatus> statusOf(NativeFile file) override;
  std::optional<FileStatus> statusByName(const ListFile& list) override;
  OpenedList openList(std::string_view name, Access access) override;
  void forgetLookups() override {}
  LockTry tryLock(NativeFile file) override;
  void unlock(NativeFile file) override;
  bool nameCheckedAfterEveryLock() const override { return false; }
  Created createTemporary(const ListFile& list, const std::string& name,
                          const FileStatus& original) override;
  std::string temporaryPart(bool drawAnew) override;
  bool takenNameRemoved(const ListFile&, const std::string&) override { return false; }
  int write(NativeFile file, std::string_view bytes) override;
  std::size_t writeGathered(NativeFile file, std::span<const std::string_view> pieces) override;
  int writeAt(NativeFile file, std::string_view bytes, std::uint64_t offset) override;
  int reserve(NativeFile file, std::uint64_t size) override;
  int setLength(NativeFile file, std::uint64_t size) override;
  std::optional<std::size_t> readAt(NativeFile file, std::span<char> into,
                                    std::uint64_t offset) override;
  int flush(NativeFile file) override;
  int flushDirectory(const ListFile& list) override;
  int copyMetadata(const ListFile& list, NativeFile temporary, const FileStatus& original,
                   const std::optional<FileStatus>& current) override;
  Placed placeTemporary(const ListFile& list, NativeFile temporary,
                        const std::string& name) override;
  NativeFile openAppending(const ListFile& list, NativeFile placed) override;
  void removeTemporary(const ListFile& list, NativeFile temporary,
                       const std::string& name) override;
  int close(NativeFile file) override;
  bool awaitAlone(NativeFile file, int& heldOpen, const std::function<bool()>& stop) override;
  void letGo(NativeFile file) override;
  std::vector<std::string> namesHolding(const ListFile& list, std::string_view part) override;
  bool removeName(const ListFile& list, const std::string& name) override;
  bool processRuns(long pid) override;
  long ownProcess() override { return 1; }
  void noteOwnChange(const ListFile& list) override;
  std::unique_ptr<HeldOff> holdOff() override;
  void pause(std::chrono::microseconds duration) override;
  std::chrono::steady_clock::time_point now() override;
  std::int64_t wallSeconds() override { return 1'000'000'000; }

 private:
  struct Entry {
    std::shared_ptr<ScriptedNode> node;  // null for a link
    std::string target;                  // a link's
    std::uint64_t linkNumber = 0;
  };
  struct Open {
    std::shared_ptr<ScriptedNode> node;
    std::uint64_t position = 0;
    bool appending = false;
  };

  void called(std::string_view primitive) {
    if (callHook_) callHook_(primitive);
  }
  std::shared_ptr<ScriptedNode> newNode(std::string bytes);
  // The file a name designates, a link followed, and the name it has.
  std::shared_ptr<ScriptedNode> follow(const std::string& name, std::string* resolved) const;
  Open* find(NativeFile file);
  NativeFile remember(std::shared_ptr<ScriptedNode> node);
  void touch(ScriptedNode& node);
  int othersOpen(const ScriptedNode& node) const;

  std::map<std::string, Entry> entries_;
  std::map<NativeFile, Open> open_;
  std::vector<std::shared_ptr<ScriptedNode>> othersOpen_;
  NativeFile nextFile_ = 100;
  std::uint64_t nextNumber_ = 1;
  std::int64_t time_ = 1;  // of the next change
  std::chrono::microseconds clock_{0};
  int lockHeldFor_ = 0;
  bool refuseNewFiles_ = false;
  std::function<void(std::string_view)> callHook_;
};

}  // namespace zorvik::host

#endif
