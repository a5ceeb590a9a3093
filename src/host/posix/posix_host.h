#ifndef ZORVIK_HOST_POSIX_HOST_H
#define ZORVIK_HOST_POSIX_HOST_H

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/posix/beneath.h"
#include "host/leftovers.h"
#include "host/posix/directory_cache.h"
#include "host/dos_name.h"
#include "host/drive_table.h"
#include "host/host.h"
#include "host/list_rewrite.h"
#include "host/name_hash.h"
#include "host/posix/posix_list_platform.h"
#include "host/posix/signal_cleanup.h"

namespace zorvik::host {

// The drive map: drive X is the host directory named by ZORVIK_DRIVE_X; set
// to the empty string it stands for nothing, on purpose.
class DriveMap {
 public:
  static DriveMap fromEnvironment(char** environment);
  void set(char drive, std::string directory);
  const std::string* directoryOf(char drive) const;

 private:
  DriveTable<std::string> directories_;
};

// Readies the process for a run: a closed standard descriptor is opened on
// /dev/null; the signals that would otherwise end the process where a
// failure number is wanted instead (a closed pipe, a file-size limit) are
// ignored; SIGTERM, SIGINT and SIGHUP, unless ignored at start, remove a
// rewrite's temporary file and end the run by the signal (signal_cleanup.h).
void preparePosixProcess();

// The real system: DOS names mapped onto this host's directories, files
// through POSIX calls, the console on descriptors 1 and 2.
class PosixHost : public Host {
  friend class PosixListPlatform;

 public:
  // The longest time a run waits for a list's lock that another run holds.
  static constexpr std::chrono::milliseconds kLockWait{60'000};

  explicit PosixHost(DriveMap drives, std::chrono::milliseconds lockWait = kLockWait,
                     WalkCalls& calls = WalkCalls::system());
  ~PosixHost() override;

  void confineToDrives(bool confined = true) override {
    confined_ = confined;
    forgetDirectory();
  }
  bool exists(std::string_view name) override;
  void letGoOfDirectories() override { checkedDirectories_.clear(); }
  Opened open(std::string_view name, Access access) override;
  Opened openList(std::string_view name, Access access) override;
  Opened openListAtOnce(std::string_view name, Access access) override;
  // A list opened with its locks waited for at most `lockWait`.
  Opened openListWaiting(std::string_view name, Access access, std::chrono::milliseconds lockWait);
  Opened create(std::string_view name) override;
  ReadResult read(Handle handle, std::span<char> into) override;
  void awaitWholeLines(Handle handle) override;
  void holdReadBytes(Handle handle, std::function<std::string_view()> heldBytes) override;
  std::unique_ptr<Replacement> replace(Handle handle, int& failure) override;
  int close(Handle handle) override;
  int seek(Handle handle, std::uint64_t offset) override;
  DriveMapping drive(char letter) override;
  FileKind kindOf(std::string_view name) override;
  std::optional<FileIdentity> identify(std::string_view name) override;
  std::optional<FileIdentity> identify(Handle handle) override;
  std::string hostPath(std::string_view name) override;
  std::unique_ptr<Lock> lock(std::string_view path, int& failure) override;
  std::unique_ptr<Lock> tryLock(std::string_view path, int& failure) override;
  long processNumber() override;
  std::chrono::milliseconds lockWait() const override { return lockWait_; }
  OwnFileKind ownFileKind(std::string_view path) override;
  std::string linkTarget(std::string_view path) override;
  std::string absolutePath(std::string_view path) override;
  int readWhole(std::string_view path, std::string& bytes, bool& missing) override;
  int writeWhole(std::string_view path, std::string_view bytes, bool durable) override;
  int writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) override;
  int writeConsole(std::string_view bytes) override;
  int writeConsoleLines(std::span<const ConsoleLine> lines, std::size_t& done) override;
  void writeError(std::string_view bytes) override;

  // The host path a DOS name designates, or nothing when its drive is not
  // mapped or, once confined, it leads out of the drives. A directory on the way that cannot be listed for the case-folded
  // lookup sets `listingError` (if given) to the system's errno.
  std::optional<std::string> resolve(std::string_view name, int* listingError = nullptr);

  // The rewrite protocol's primitives, for tests that act at its steps.
  ListPlatform& listPlatform() { return platform_; }
  void deferSignals(bool defer) override { host::deferSignals(defer); }
  int deferredSignal() override { return host::deferredSignal(); }
  void noteLastWords(std::string_view bytes) override { host::noteLastWords(bytes); }
  std::unique_ptr<Lock> holdOffSignals() override {
    return std::make_unique<HeldOffLock>(platform_.holdOff());
  }

 private:
  struct OpenFile {
    ListFile list;          // list.file is -1 when the slot is free
    bool endMet = false;    // a list's last read gave fewer bytes than asked for
  };
  // The lock of an own file, waited for (up to the longest wait) or not.
  std::unique_ptr<Lock> lockOwn(std::string_view path, int& failure, bool waits);
  // A directory where names start: a drive's or the current one.
  struct Root {
    Descriptor descriptor;
    struct stat status {};
    std::string path;
  };
  // The root of a mapped drive, or of the host or the current directory,
  // opened at first use; null with `error` set when it cannot be.
  const Root* rootOf(char drive, int& error);
  const Root* startOf(DosName::Base base, int& error);
  bool openRoot(Root& root, const char* path, std::string shownPath, int& error);
  // Device and inode of every mapped drive's root that could be opened, in
  // drive order.
  const std::vector<std::pair<dev_t, ino_t>>& driveRootIds();
  // Whether `name` is an operator's host path that the system finds as it
  // stands, before the run is confined: not a DOS name (a drive, a device),
  // looked up by the system, magic links of /proc included; `status` is
  // then what it designates. Otherwise (not found so) the DOS lookup is
  // tried, which also finds names written in other cases or with `\`.
  bool foundAsGiven(std::string_view name, struct stat& status) const;
  // The open of such a name: plain, by the system's lookup.
  Opened openAsGiven(std::string_view name, const struct stat& status, Access access, int flags);
  // Where a DOS name leads. Once confined, a name leads nowhere (EXDEV) unless
  // it ends inside a mapped drive or, without a drive, the current directory.
  Place locate(std::string_view name, bool followLast);
  // `statusCurrent`: the start's status was taken for the names of this entry.
  Place walkFrom(const Root& start, std::span<const std::string> components,
                 const Confinement& confinement, bool followLast, bool statusCurrent = false);
  // Lets go of the directory a walk found, so that the next name is walked
  // anew (a name that changed under its open).
  void forgetDirectory() {
    lastDirectory_ = {};
    checkedDirectories_.clear();
  }
  // Whether a walk's place is in the directory held for this entry's names.
  bool inHeldDirectory(const Place& place) const;
  // What the rewrite protocol knows of a file opened at `place`; false
  // (the descriptor closed) when its directory cannot be kept open.
  bool placeFile(int descriptor, Place place, ListFile& file);
  Handle remember(int descriptor, Place place);
  Handle store(ListFile file);
  OpenFile* find(Handle handle);
  // The names holding `part` in the directory open under `directory`, whose
  // host path is that of `path`'s directory.
  std::vector<std::string> namesHolding(int directory, const std::string& path,
                                        std::string_view part);
  // Writes the rest of console bytes; `progress`: some of them were stored.
  int writeConsoleRest(std::string_view bytes, bool progress);

  // After this program replaced or added a file in the directory of `path`.
  void noteOwnChange(const std::string& path, bool added);

  // The directory part of the last name walked, held open: it serves the
  // names of the next two lookups in the same directory part, written the
  // same way (a download entry's file, its list and the list's open), and
  // is then walked anew.
  struct WalkedDirectory {
    std::string key;  // the base, the drive and the components as written; empty when none
    Root directory;
    int uses = 0;
    // The answer of an existence check of a name in it: the next look at the
    // same name (the list's open after its check) takes it instead of
    // looking again. What is then opened must still be the file it found.
    std::string lookedName;
    std::optional<Place> looked;
  };
  static constexpr int kDirectoryUses = 2;
  // A drive's name split at its last separator, when its last part is a
  // name: the directory part as written, and the last part.
  struct NameParts {
    std::string_view directory;
    std::string_view last;
  };
  static std::optional<NameParts> partsOf(std::string_view name);
  // The existence check of a name in a directory held for such checks: its
  // answer, or nothing when the name has no directory held, or the one held
  // changed since it was walked (it is then let go of).
  std::optional<bool> existsInChecked(const NameParts& parts);
  // Holds the directory that the walk of `name`, whose directory part is
  // written `directoryPart`, went to, for the checks that follow.
  void holdForChecks(std::string_view name, std::string_view directoryPart);

  DriveMap drives_;
  std::chrono::milliseconds lockWait_;
  WalkCalls& calls_;
  uid_t ownUser_;   // whose the files are that this process creates
  gid_t ownGroup_;  // and their group, where the directory does not give its own
  std::vector<OpenFile> files_;
  DirectoryCache listings_{std::string(kTemporaryMarker)};
  Walk walk_{calls_, listings_};
  std::array<Root, 26> driveRoots_;
  std::vector<std::pair<dev_t, ino_t>> driveRootIds_;
  bool driveRootIdsWhole_ = false;  // every mapped drive's root is open: the ids stand
  DriveTable<bool> mappedDrives_;  // drives found to be directories
  Root currentDirectory_;
  Root hostRoot_;
  bool confined_ = false;
  WalkedDirectory lastDirectory_;
  // The directories that existence checks walked to, by the directory part
  // of the names as written (which, for a last part that is a name, leads
  // where the walk of the whole name takes it), held open for the checks of
  // later download entries (most of a log's entries name files of a few
  // areas) until the run lets go of them at its next commit. A directory
  // whose status is not what it was when it was walked (a name added,
  // removed or renamed in it, or itself moved or renamed) is walked anew. At
  // most kCheckedDirectories at a time.
  struct CheckedDirectory {
    Root directory;
    std::string key;  // as lastDirectory_'s
  };
  std::unordered_map<std::string, CheckedDirectory, NameHash> checkedDirectories_;
  std::string checkedKey_;  // room for the key looked up
  static constexpr std::size_t kCheckedDirectories = 128;
  std::string consoleBytes_;  // console lines joined for one write
  PosixListPlatform platform_{*this};
  ListRewrite rewrite_{platform_, lockWait_};
};

}  // namespace zorvik::host

#endif
