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
#include <vector>

#include "host/posix/beneath.h"
#include "host/posix/directory_cache.h"
#include "host/dos_name.h"
#include "host/drive_table.h"
#include "host/host.h"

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
// ignored; SIGTERM, SIGINT and SIGHUP remove a rewrite's temporary file and
// end the run with status 128 + the signal's number.
void preparePosixProcess();

// What a run learnt of other programs at one list.
struct ListWatch {
  bool othersWrite = false;  // another writer was seen at it, or is likely
  bool seenAdding = false;   // another writer added to it while it was rewritten
  int heldOpen = 0;          // how often its replaced file stayed open elsewhere for long
};

// The real system: DOS names mapped onto this host's directories, files
// through POSIX calls, the console on descriptors 1 and 2.
class PosixHost : public Host {
 public:
  // The longest time a run waits for a list's lock that another run holds.
  static constexpr std::chrono::milliseconds kLockWait{60'000};
  // What a temporary file's name holds after the name of the file it replaces.
  static constexpr char kTemporaryMarker[] = ".zorvik-";

  explicit PosixHost(DriveMap drives, std::chrono::milliseconds lockWait = kLockWait,
                     WalkCalls& calls = WalkCalls::system());
  ~PosixHost() override;

  void confineToDrives() override {
    confined_ = true;
    lastDirectory_ = {};
  }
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
  std::optional<FileIdentity> identify(std::string_view name) override;
  std::optional<FileIdentity> identify(Handle handle) override;
  std::string hostPath(std::string_view name) override;
  std::unique_ptr<Lock> lock(std::string_view path, int& failure) override;
  int readWhole(std::string_view path, std::string& bytes, bool& missing) override;
  int writeWhole(std::string_view path, std::string_view bytes, bool durable) override;
  int writeConsole(std::string_view bytes) override;
  int writeConsoleLines(std::span<const ConsoleLine> lines, std::size_t& done) override;
  void writeError(std::string_view bytes) override;

  // The host path a DOS name designates, or nothing when its drive is not
  // mapped or, once confined, it leads out of the drives. A directory on the way that cannot be listed for the case-folded
  // lookup sets `listingError` (if given) to the system's errno.
  std::optional<std::string> resolve(std::string_view name, int* listingError = nullptr);

 private:
  struct OpenFile {
    int descriptor = -1;
    std::string path;       // empty for devices
    bool locked = false;    // a list whose lock this run holds
    bool leased = false;    // others who open it wait until a read meets its end
    bool endMet = false;    // a list's last read gave fewer bytes than asked for
    struct stat asRead {};  // a list's status when it was locked (st_ino 0 otherwise)
    // A list's read position, kept as it is read (no system call to ask
    // it), shared with the change check of its rewrite.
    std::shared_ptr<off_t> readTo;
    // The directory that holds the file, links followed (null for devices);
    // shared with a replacement of the file.
    std::shared_ptr<const Descriptor> directory;
    std::string name;       // the file's name in it
    std::optional<gid_t> directoryGroup;  // the directory's group, where it was looked at
  };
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
  // Where a DOS name leads. Once confined, a name leads nowhere (EXDEV) unless
  // it ends inside a mapped drive or, without a drive, the current directory.
  Place locate(std::string_view name, bool followLast);
  // `statusCurrent`: the start's status was taken for the names of this entry.
  Place walkFrom(const Root& start, std::span<const std::string> components,
                 const Confinement& confinement, bool followLast, bool statusCurrent = false);
  // Lets go of the directory a walk found, so that the next name is walked
  // anew (a name that changed under its open).
  void forgetDirectory() { lastDirectory_ = {}; }
  // Whether a walk's place is in the directory held for this entry's names.
  bool inHeldDirectory(const Place& place) const;
  Handle remember(int descriptor, Place place);
  OpenFile* find(Handle handle);
  // Lets others open the file again.
  void letGo(OpenFile& file);
  // Writes the rest of console bytes; `progress`: some of them were stored.
  int writeConsoleRest(std::string_view bytes, bool progress);

  // A random value for a temporary file's name.
  std::uint64_t randomValue();
  // After this program replaced or added a file in the directory of `path`.
  void noteOwnChange(const std::string& path, bool added);
  // Removes the temporary files that killed runs left beside a list whose
  // lock this run holds.
  void removeLeftovers(const OpenFile& list);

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

  DriveMap drives_;
  std::chrono::milliseconds lockWait_;
  WalkCalls& calls_;
  uid_t ownUser_;   // whose the files are that this process creates
  gid_t ownGroup_;  // and their group, where the directory does not give its own
  std::vector<OpenFile> files_;
  DirectoryCache listings_{kTemporaryMarker};
  Walk walk_{calls_, listings_};
  std::array<Root, 26> driveRoots_;
  std::vector<std::pair<dev_t, ino_t>> driveRootIds_;
  bool driveRootIdsWhole_ = false;  // every mapped drive's root is open: the ids stand
  DriveTable<bool> mappedDrives_;  // drives found to be directories
  std::array<std::uint64_t, 32> randomValues_{};
  std::size_t randomLeft_ = 0;  // of randomValues_, not used yet
  std::string temporaryPart_;   // the random part of temporary names, drawn at first use
  Root currentDirectory_;
  Root hostRoot_;
  bool confined_ = false;
  WalkedDirectory lastDirectory_;
  std::set<std::string> cleanedTargets_;            // lists whose stale temporaries are gone
  std::map<std::string, struct stat> ownRewrites_;  // each list as this run last left it
  std::map<std::string, ListWatch> watches_;        // what was seen of others at each list
  std::string consoleBytes_;                        // console lines joined for one write
};

}  // namespace zorvik::host

#endif
