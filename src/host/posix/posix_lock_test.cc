// The lock of a list on real files: waited for at most the longest wait,
// however another program holds it, and never a lease that keeps others out.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/posix/posix_host.h"
#include "host/posix/posix_test_fixture.h"
#include "text/line_file.h"

namespace zorvik::host {
namespace {

// How another program locks a list: with flock as other runs do, with a
// process's record lock as DOS programs under an emulator do, or with a
// record lock of its open file description.
enum class LockKind { kFlock, kRecord, kOpenFileRecord };

bool lockWhole(int descriptor, LockKind kind) {
  if (kind == LockKind::kFlock) return ::flock(descriptor, LOCK_EX) == 0;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(descriptor, kind == LockKind::kRecord ? F_SETLKW : F_OFD_SETLKW, &whole) == 0;
}

// Another process that locks the list for a while; before it lets go it
// may put a new list in its place, or finish a line it began.
class LockHolder {
 public:
  LockHolder(const std::string& list, std::chrono::milliseconds holdFor,
             const std::string& replaceWith = {}, LockKind kind = LockKind::kFlock,
             const std::string& begun = {}, const std::string& finished = {}) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      int descriptor = ::open(list.c_str(), O_RDWR);
      if (descriptor < 0 || !lockWhole(descriptor, kind)) ::_exit(1);
      ::lseek(descriptor, 0, SEEK_END);
      if (::write(descriptor, begun.data(), begun.size()) < 0) ::_exit(1);
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      ::usleep(static_cast<useconds_t>(holdFor.count() * 1000));
      if (::write(descriptor, finished.data(), finished.size()) < 0) ::_exit(1);
      if (!replaceWith.empty()) {
        const std::string temporary = list + ".new";
        std::ofstream(temporary, std::ios::binary) << replaceWith;
        ::rename(temporary.c_str(), list.c_str());
      }
      ::_exit(0);
    }
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class PosixLockTest : public PosixHostTest {};

TEST_F(PosixLockTest, ARunWaitsForTheLockAtMostItsLongestWait) {
  put("Files/FILES.BBS", "OLD\r\n");
  LockHolder holder(at("Files/FILES.BBS"), std::chrono::seconds(10));
  PosixHost host(drives_, std::chrono::milliseconds(300));
  LineFiles files(host);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { files.openList("C:\\FILES\\FILES.BBS"); }),
            "6414 OPEN(C:\\FILES\\FILES.BBS)");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // The line after the report says who holds it and how long the run waited.
  try {
    files.openList("C:\\FILES\\FILES.BBS");
    ADD_FAILURE() << "the list was opened";
  } catch (const text::RunFailure& failure) {
    EXPECT_EQ(failure.explanation(), "C:\\FILES\\FILES.BBS (" + at("Files/FILES.BBS") +
                                         ") is locked by another run; gave up after 300 ms");
  }
  EXPECT_TRUE(files.closeAll().empty());
}

// The lock of an own file (the state file's): another run's is waited for
// at most the longest wait, and the file names the process that holds it.
TEST_F(PosixLockTest, AnOwnFilesLockIsWaitedForAtMostTheLongestWaitAndNamesItsHolder) {
  const std::string path = at("zorvik.state.lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    PosixHost host(drives_);
    int failure = kNoFailure;
    std::unique_ptr<Lock> lock = host.lock(path, failure);
    if (!lock || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::sleep(20);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  PosixHost host(drives_, std::chrono::milliseconds(300));
  int failure = kNoFailure;
  EXPECT_EQ(host.tryLock(path, failure), nullptr);
  EXPECT_EQ(failure, kListBusy);
  std::string holderNumber;
  bool missing = false;
  EXPECT_EQ(host.readWhole(path, holderNumber, missing), kNoFailure);
  EXPECT_EQ(holderNumber, std::to_string(holder) + "\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host.lock(path, failure), nullptr);
  EXPECT_EQ(failure, kListBusy);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_NE(host.tryLock(path, failure), nullptr);
  EXPECT_EQ(failure, kNoFailure);
}

TEST_F(PosixLockTest, TheLockIsTakenOnTheListThatTheHolderPutInPlace) {
  put("Files/FILES.BBS", "OLD\r\n");
  LockHolder holder(at("Files/FILES.BBS"), std::chrono::milliseconds(200), "NEW\r\n");
  PosixHost host(drives_, std::chrono::seconds(10));
  LineFiles files(host);
  LineFile& file = *files.openList("C:\\FILES\\FILES.BBS");
  std::string bytes;
  ASSERT_EQ(files.readRest(file, bytes), kNoFailure);
  EXPECT_EQ(bytes, "NEW\r\n");
  files.writeLine(file, "NEWER");
  EXPECT_EQ(files.finishRewrite(file), kNoFailure);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEWER\r\n");
}

class PosixLockKindTest : public PosixHostTest, public ::testing::WithParamInterface<LockKind> {};

// A program that locks the list while it adds a line in pieces is waited
// for, however it locks: the line is read whole, never split.
TEST_P(PosixLockKindTest, ALockingWriterIsWaitedForAndItsLineNeverSplit) {
  put("Files/FILES.BBS", "OLD\r\n");
  LockHolder holder(at("Files/FILES.BBS"), std::chrono::milliseconds(200), {}, GetParam(),
                    "HALF.ZIP Ha", "lf\r\n");
  PosixHost host(drives_, std::chrono::seconds(10));
  LineFiles files(host);
  LineFile& file = *files.openList("C:\\FILES\\FILES.BBS");
  std::string bytes;
  ASSERT_EQ(files.readRest(file, bytes), kNoFailure);
  EXPECT_EQ(bytes, "OLD\r\nHALF.ZIP Half\r\n");
  EXPECT_TRUE(files.closeAll().empty());
}

// Held for longer than the longest wait, however it is held: the open fails.
TEST_P(PosixLockKindTest, AListLockedForLongerThanTheWaitIsRefused) {
  put("Files/FILES.BBS", "OLD\r\n");
  LockHolder holder(at("Files/FILES.BBS"), std::chrono::seconds(10), {}, GetParam());
  PosixHost host(drives_, std::chrono::milliseconds(100));
  EXPECT_EQ(host.openList("C:\\FILES\\FILES.BBS", Access::kReadWrite).failure, kListBusy);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "OLD\r\n");
}

INSTANTIATE_TEST_SUITE_P(EachLock, PosixLockKindTest,
                         ::testing::Values(LockKind::kFlock, LockKind::kRecord,
                                           LockKind::kOpenFileRecord),
                         [](const auto& info) {
                           switch (info.param) {
                             case LockKind::kFlock:
                               return "Flock";
                             case LockKind::kRecord:
                               return "RecordLock";
                             case LockKind::kOpenFileRecord:
                               return "OpenFileRecordLock";
                           }
                           return "";
                         });

// A run stopped (SIGSTOP, a frozen container) right after it waited for a
// line that another writer was adding holds no lease: every other program
// can still open the list at once.
TEST_F(PosixLockTest, ARunStoppedAfterWaitingForAWholeLineKeepsNobodyOut) {
  put("Files/FILES.BBS", "OLD\r\nHALF");
  pid_t child = ::fork();
  if (child == 0) {
    PosixHost host(drives_);
    LineFiles files(host);
    int reads = 0;
    // Stopped at the read after the wait.
    host.listPlatform().onStep([&](RewriteStep step) {
      if (step == RewriteStep::kRead && ++reads == 2) ::raise(SIGSTOP);
    });
    LineFile& file = *files.openList("C:\\FILES\\FILES.BBS");
    std::string bytes;
    files.readRest(file, bytes);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  // An open of a file under another's lease waits for it, or with
  // O_NONBLOCK fails at once.
  int opened = ::open(at("Files/FILES.BBS").c_str(), O_RDONLY | O_NONBLOCK);
  const int error = errno;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_GE(opened, 0) << std::strerror(error);
  if (opened >= 0) ::close(opened);
}

TEST_F(PosixLockTest, ListsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  fs::create_directories(at("Files"));
  ASSERT_EQ(::mkfifo(at("Files/FIFO.BBS").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", at("Files/ZERO.BBS").c_str()), 0);
  PosixHost host(drives_);
  for (const char* name : {"C:\\FILES\\FIFO.BBS", "C:\\FILES\\ZERO.BBS"}) {
    for (Access access : {Access::kReadWrite, Access::kReadOnly, Access::kWriteOnly}) {
      EXPECT_EQ(host.openList(name, access).failure, kOpenRefused) << name;
      EXPECT_EQ(host.reasonOf(kOpenRefused), "it is not a regular file") << name;
    }
  }
}

}  // namespace
}  // namespace zorvik::host
