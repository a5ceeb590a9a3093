// For the POSIX host's tests: a fresh directory under /tmp standing for
// drive C:, and what the tests do with its files. Several test files include
// this: its functions are inline, and its classes are outside any unnamed
// namespace, as GoogleTest wants one fixture class for a suite's tests.
#ifndef ZORVIK_HOST_POSIX_TEST_FIXTURE_H
#define ZORVIK_HOST_POSIX_TEST_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix/posix_host.h"
#include "text/failure.h"
#include "text/line_file.h"

namespace zorvik::host {

// The names that the fixture and the tests that include it use.
namespace fs = std::filesystem;
using text::LineFile;
using text::LineFiles;
using text::RunFailure;

// Runs `body` in a forked child, for what must not touch this process (its
// descriptors, limits and standard streams), and gives what the body returned.
inline std::string inChild(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string result;
    try {
      result = body();
    } catch (const RunFailure& failure) {
      result = "uncaught " + std::to_string(failure.number());
    }
    std::string_view rest = result;
    while (!rest.empty()) {
      ssize_t written = ::write(channel[1], rest.data(), rest.size());
      if (written <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[512];
  ssize_t count;
  while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, count);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return result;
}

// "number OPERATION(designation)" of the failure that the action ends with.
inline std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    static constexpr const char* kWords[] = {"OPEN", "READ", "WRITE", "CLOSE"};
    return std::to_string(failure.number()) + " " + kWords[static_cast<int>(failure.operation())] +
           "(" + failure.designation() + ")";
  }
  return "no failure";
}

// Sets or clears a directory's immutable flag; false where that cannot be.
inline bool setImmutable(const std::string& path, bool on) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return false;
  int flags = 0;
  bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(descriptor);
  return done;
}

class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvik-host-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    drives_.set('C', root_);
  }

  void TearDown() override {
    for (const std::string& directory : immutable_) setImmutable(directory, false);
    // Directories made unwritable by a test must be writable again to go.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_symlink() && entry.is_directory()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    fs::remove_all(root_);
  }

  std::string at(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  void put(std::string_view relative, std::string_view contents, mode_t mode = 0644) {
    fs::path file = at(relative);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    ::chmod(file.c_str(), mode);
  }

  // Drive C: as c/, anew, with an area of a file and its list, and beside
  // it, outside the drive, an area of the same names whose list says SECRET:
  // for the tests that swap the area for a link to that one.
  void putAreaAndOneOutside() {
    fs::remove_all(at("c"));
    fs::remove_all(at("outside"));
    put("c/Area/GAME.ZIP", "zip");
    put("c/Area/FILES.BBS", "OLD\r\n");
    put("outside/area/GAME.ZIP", "zip");
    put("outside/area/FILES.BBS", "SECRET\r\n");
    drives_.set('C', at("c"));
  }

  std::string contentsOf(std::string_view relative) const {
    std::ifstream in(at(relative), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  std::set<std::string> entriesOf(std::string_view relative) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(at(relative))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  mode_t modeOf(std::string_view relative) const {
    struct stat status {};
    ::stat(at(relative).c_str(), &status);
    return status.st_mode & 07777;
  }

  std::string temporaryName(std::string_view base, pid_t pid = ::getpid()) const {
    return std::string(base) + ".zorvik-" + std::to_string(pid) + ".tmp";
  }

  // The one temporary file of a rewrite in progress beside `base`, or "".
  std::string temporaryBeside(std::string_view relativeDirectory, std::string_view base) const {
    std::string found;
    for (const std::string& name : entriesOf(relativeDirectory)) {
      if (name.starts_with(std::string(base) + ".zorvik-") && name.ends_with(".tmp")) {
        EXPECT_EQ(found, "") << "a second temporary " << name;
        found = name;
      }
    }
    return found;
  }

  // Rewrites the list through the line-file layer, as a run does.
  void rewrite(PosixHost& host, std::string_view name, const std::vector<std::string>& lines) {
    LineFiles files(host);
    LineFile& file = files.openOrCreate(name);
    for (const std::string& line : lines) files.writeLine(file, line);
    files.close(file);
  }

  // A list read and rewritten with one line, as an update does: under its lock.
  void rewriteList(PosixHost& host, std::string_view name, const std::string& line) {
    LineFiles files(host);
    LineFile& file = *files.openList(name);
    std::string bytes;
    ASSERT_EQ(files.readRest(file, bytes), kNoFailure);
    files.writeLine(file, line);
    EXPECT_EQ(files.finishRewrite(file), kNoFailure);
  }

  // Makes the directory refuse new files (EACCES or EPERM), for root too:
  // its write bits go, and for root it is made immutable. False when this
  // file system cannot.
  bool refuseNewFiles(std::string_view relative) {
    if (::geteuid() != 0) return ::chmod(at(relative).c_str(), 0555) == 0;
    if (!setImmutable(at(relative), true)) return false;
    immutable_.push_back(at(relative));
    return true;
  }

  std::string root_;
  DriveMap drives_;
  std::vector<std::string> immutable_;
};

}  // namespace zorvik::host

#endif
