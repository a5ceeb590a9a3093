#ifndef ZORVIK_HOST_BENEATH_H
#define ZORVIK_HOST_BENEATH_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/posix/directory_cache.h"

namespace zorvik::host {

// The system calls a walk makes, one place to put failing ones in for tests.
// Each gives -1 and sets errno on failure, as the system does.
class WalkCalls {
 public:
  virtual ~WalkCalls() = default;
  virtual int openAt(int directory, const char* name, int flags);
  // openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS; ENOSYS where the
  // kernel has no such call.
  virtual int openBeneath(int directory, const char* path, int flags);
  virtual ssize_t readLinkAt(int descriptor, char* into, std::size_t size);
  virtual int statOf(int descriptor, struct stat* status);
  // fstatat of a name in a directory, a link not followed.
  virtual int statAt(int directory, const char* name, struct stat* status);

  static WalkCalls& system();
};

// Whether a name holds no small letter a to z: it is its own folded form,
// the first in byte order of all the names that differ from it in case.
inline bool inCapitals(std::string_view name) {
  for (char c : name) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor();
  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_ = -1;
};

// A directory a walk starts from: open, and the host path that names it.
struct WalkStart {
  int descriptor = -1;
  std::string path;                     // empty for the current directory
  const struct stat* status = nullptr;  // of `descriptor`, when known: it is not looked at again
  bool statusCurrent = false;  // `status` was taken for this lookup: it stands for the stamp too
};

// Where a name leads: the directory that holds it, open (its lookups done
// through the descriptor, so that what was checked is what is used), and the
// name in that directory. A name that leads to a directory itself has "." as
// its last name.
struct Place {
  int error = 0;  // errno when there is no such place
  Descriptor directory;        // or, when it is the walk's borrowed start, not owned:
  int borrowedDirectory = -1;  // valid while the start's descriptor is
  std::string directoryPath;   // host path; empty for the current directory
  std::string name;
  bool present = false;    // the name designates something
  struct stat status {};  // of what the name designates, when present
  std::vector<std::string> unresolved;  // the components not looked at after a missing one

  bool exists() const { return error == 0 && present; }
  int directoryDescriptor() const {
    return directory.valid() ? directory.get() : borrowedDirectory;
  }
  std::string path() const;  // directoryPath and name, then anything unresolved
};

// The directories a confined walk may end in, each as device and inode.
struct Confinement {
  bool confined = false;
  std::vector<std::pair<dev_t, ino_t>> roots;
  bool admits(const struct stat& directory) const;
};

// Walks DOS components from a start directory, component by component: each
// is looked for as written and, when missing, through `listings` ignoring the
// case of A to Z. Links are followed by the walk itself (never by the
// kernel), at most 40 in a row, their targets taken as host paths. Under a
// confinement, every component of the name must end in a directory that lies
// below one of its roots, or the name leads nowhere (error EXDEV); where the
// kernel can check this itself (openat2 with RESOLVE_BENEATH) the directories
// of a name that stays below its start are opened with one call.
class Walk {
 public:
  static constexpr int kMaxLinks = 40;

  Walk(WalkCalls& calls, DirectoryCache& listings) : calls_(calls), listings_(listings) {}

  // `followLast`: a link as the last component is followed too.
  Place to(const WalkStart& start, std::span<const std::string> components,
           const Confinement& confinement, bool followLast);

 private:
  struct Level {
    Descriptor descriptor;
    struct stat status {};
    std::string path;
    bool childOfPrevious = false;  // the level before it is its parent
    int borrowed = -1;             // the start's descriptor, not owned, when `descriptor` is not
    bool statusCurrent = false;    // a borrowed start's status was taken for this lookup
    int get() const { return descriptor.valid() ? descriptor.get() : borrowed; }
  };
  struct Item {
    std::string text;
    bool fromName;  // a component of the DOS name, not of a link's target
  };

  bool openDirectoriesAtOnce(const WalkStart& start, std::span<const std::string> directories,
                             const Confinement& confinement, std::vector<Level>& levels);
  int climb(std::vector<Level>& levels);
  // `attempt` (an errno, 0 for success) with `name`; when nothing has that
  // name and it comes from the DOS name, once more with the entry of `here`
  // that matches it but for case, which `name` then holds. A directory that
  // cannot be listed sets `listingError`.
  template <typename Attempt>
  int tryFoldedToo(const Level& here, std::string& name, bool fromName, int& listingError,
                   Attempt attempt);
  int admitted(std::vector<Level>& levels, const Confinement& confinement, bool& inside);

  WalkCalls& calls_;
  DirectoryCache& listings_;
  bool beneathMissing_ = false;  // the kernel has no openat2
};

}  // namespace zorvik::host

#endif
