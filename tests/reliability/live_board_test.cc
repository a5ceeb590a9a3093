// zorvik on a board in use, with real processes on real files: other runs at
// once (also in other PID namespaces), a BBS appending to a list, a file
// stored mid-run, lists that are not regular files, closed standard streams,
// metadata that must survive a rewrite, signals during a large rewrite, a
// full file system and the order of the rewrite's system calls.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace zorvik::reliability {
namespace {

using namespace std::chrono_literals;

// A shell command run as its own process group with drive C: mapped to
// `driveC` and $ZORVIK naming the program; its output goes to files in `work`.
class Command {
 public:
  Command(const std::string& command, const fs::path& driveC, const fs::path& work)
      : out_(work / ("out" + std::to_string(counter()))),
        err_(work / ("err" + std::to_string(counter()))),
        started_(std::chrono::steady_clock::now()) {
    ++counter();
    const std::string full = "exec >" + out_.string() + " 2>" + err_.string() + "; " + command;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(work.c_str()) != 0) ::_exit(126);
      ::setenv("ZORVIK_DRIVE_C", driveC.c_str(), 1);
      ::setenv("ZORVIK", ZORVIK_BINARY, 1);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Command() {
    if (!ended_) {
      ::kill(-pid_, SIGKILL);
      wait(5s);
    }
  }
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  pid_t pid() const { return pid_; }

  // Waits at most `limit`; a command still going then is killed (signal 9).
  Ended wait(std::chrono::duration<double> limit = 30s) {
    Ended result;
    int status = 0;
    for (;;) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() - started_ > limit) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    ended_ = true;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }
  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }

 private:
  static int& counter() {
    static int count = 0;
    return count;
  }
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::chrono::steady_clock::time_point started_;
};

bool toolPresent(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string downloads(std::string_view fileSpec, int count) {
  std::string log;
  for (int i = 0; i < count; ++i) {
    log += "+ 14 Jan 23:12:45 OPUS DL   " + std::string(fileSpec) + "\r\n";
  }
  return log;
}

// The count in the "<n>" field of the first line that starts with `name`, or -1.
int countOf(const std::string& list, const std::string& name) {
  std::size_t at = list.find(name);
  if (at == std::string::npos) return -1;
  std::size_t open = list.find('<', at);
  std::size_t close = list.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return -1;
  return std::atoi(list.substr(open + 1, close - open - 1).c_str());
}

std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class LiveBoardTest : public ::testing::Test {
 protected:
  // A board: drive C: with the area FILES holding GAME.ZIP and its list.
  fs::path board(const std::string& label, const std::string& list) {
    const fs::path driveC = scratch_.path() / label / "c";
    writeFile(driveC / "FILES" / "GAME.ZIP", "zip");
    writeFile(driveC / "FILES" / "FILES.BBS", list);
    return driveC;
  }
  fs::path listOf(const fs::path& driveC) const { return driveC / "FILES" / "FILES.BBS"; }

  ScratchDirectory scratch_;
};

const std::string kGameLine = "GAME.ZIP     <0> A game\r\n";

TEST_F(LiveBoardTest, TwoRunsAtOnceLoseNoCount) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    const fs::path driveC = board("two" + std::to_string(attempt), kGameLine);
    writeFile(driveC / "a.log", downloads("C:\\FILES\\GAME.ZIP", 300));
    writeFile(driveC / "b.log", downloads("C:\\FILES\\GAME.ZIP", 300));
    Command first("$ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
    Command second("$ZORVIK C:\\\\B.LOG", driveC, driveC.parent_path());
    EXPECT_EQ(first.wait().status, 0) << first.err();
    EXPECT_EQ(second.wait().status, 0) << second.err();
    EXPECT_EQ(countOf(readFile(listOf(driveC)), "GAME.ZIP"), 600);
    EXPECT_EQ(namesIn(driveC / "FILES"), (std::set<std::string>{"FILES.BBS", "GAME.ZIP"}));
  }
}

TEST_F(LiveBoardTest, TwoRunsInTwoPidNamespacesBothSucceedAndKeepTheListWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "unshare --pid needs root";
  if (!toolPresent("unshare")) GTEST_SKIP() << "unshare (util-linux) is missing";
  // A list of a few megabytes, so that the two runs' rewrites overlap.
  std::string list = kGameLine;
  for (int i = 0; i < 40000; ++i) list += "FILLER" + std::to_string(i) + ".ZIP <1> Filler line\r\n";
  const fs::path driveC = board("pid", list);
  writeFile(driveC / "a.log", downloads("C:\\FILES\\GAME.ZIP", 20));
  Command first("unshare --pid --fork $ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
  Command second("unshare --pid --fork $ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
  Ended one = first.wait();
  Ended two = second.wait();
  if (first.err().find("unshare:") != std::string::npos) GTEST_SKIP() << first.err();
  EXPECT_EQ(one.status, 0) << first.err();
  EXPECT_EQ(two.status, 0) << second.err();
  std::string expected = list;
  expected.replace(expected.find("<0>"), 3, "<40>");
  EXPECT_EQ(readFile(listOf(driveC)), expected);
  EXPECT_EQ(namesIn(driveC / "FILES"), (std::set<std::string>{"FILES.BBS", "GAME.ZIP"}));
}

// Areas whose lists do not list the file downloaded there: a run holds each
// until its commit and never writes it. Holding a hundred lists, a run
// commits, so that a log that goes through them all commits again and again.
constexpr int kQuietAreas = 99;

std::string quietArea(int area) { return "QUIET" + std::to_string(area); }

void addQuietAreas(const fs::path& driveC) {
  for (int area = 0; area < kQuietAreas; ++area) {
    writeFile(driveC / quietArea(area) / "QUIET.ZIP", "zip");
    writeFile(driveC / quietArea(area) / "FILES.BBS", "OTHER.ZIP    <3> Another file\r\n");
  }
}

std::string quietDownload(int area) {
  return downloads("C:\\" + quietArea(area) + "\\QUIET.ZIP", 1);
}

// A BBS storing uploads: it opens the list for appending, adds one line and
// closes it, every 2 ms, while a run counts downloads. The run goes through
// the quiet areas in every round of its log: it commits the list once a
// round, taking in what was added while it held it.
TEST_F(LiveBoardTest, LinesAppendedDuringARunAreAllKept) {
  constexpr int kRounds = 60;
  constexpr int kGamesPerRound = 10;  // 600 downloads in all
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt + 1));
    const fs::path driveC = board("append" + std::to_string(attempt), kGameLine);
    addQuietAreas(driveC);
    std::string log;
    for (int round = 0; round < kRounds; ++round) {
      for (int area = 0; area < kQuietAreas; ++area) {
        if (area % (kQuietAreas / kGamesPerRound + 1) == 0) {
          log += downloads("C:\\FILES\\GAME.ZIP", 1);
        }
        log += quietDownload(area);
      }
    }
    writeFile(driveC / "a.log", log);
    // Each commit puts a new list in place by a rename. Its temporary's
    // name going keeps the kernel from merging one rename's event into the
    // one before.
    int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (driveC / "FILES").c_str(), IN_MOVED_FROM | IN_MOVED_TO),
              0);
    std::atomic<bool> running = true;
    int appended = 0;
    const fs::path list = listOf(driveC);
    std::thread appender([&] {
      while (running) {
        int descriptor = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (descriptor >= 0) {
          char line[64];
          int length =
              std::snprintf(line, sizeof line, "UPLOAD%05d.ZIP Uploaded file\r\n", appended);
          if (::write(descriptor, line, static_cast<std::size_t>(length)) == length) ++appended;
          ::close(descriptor);
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    Command run("$ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
    Ended ended = run.wait();
    running = false;
    appender.join();
    int commits = 0;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
            std::strcmp(event->name, "FILES.BBS") == 0) {
          ++commits;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    ::close(watch);
    EXPECT_EQ(ended.status, 0) << run.err();
    const std::string after = readFile(list);
    EXPECT_EQ(countOf(after, "GAME.ZIP"), kRounds * kGamesPerRound);
    int missing = 0;
    for (int i = 0; i < appended; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "UPLOAD%05d.ZIP Uploaded file\r\n", i);
      const std::size_t at = after.find(line);
      if (at == std::string::npos || after.find(line, at + 1) != std::string::npos) {
        ++missing;
        if (missing < 4) {
          char before[64];
          std::snprintf(before, sizeof before, "UPLOAD%05d.ZIP", i - 1);
          const std::size_t near = after.find(before);
          ADD_FAILURE() << line << (at == std::string::npos ? " lost" : " doubled") << ", after "
                        << (near == std::string::npos ? std::string("nothing")
                                                      : after.substr(near, 120));
        }
      }
    }
    EXPECT_EQ(missing, 0) << "of " << appended << " lines appended, lost or doubled";
    // The list was rewritten again and again while the appender ran.
    EXPECT_GE(commits, kRounds) << "renames of the list";
    EXPECT_GT(appended, 2 * kRounds) << "the appender must really have run alongside";
    std::printf("%d lines appended while the list was put in place %d times\n", appended, commits);
    for (int area = 0; area < kQuietAreas; ++area) {
      EXPECT_EQ(readFile(driveC / quietArea(area) / "FILES.BBS"),
                "OTHER.ZIP    <3> Another file\r\n");
    }
  }
}

// A BBS that has the list open and has written half a line to it when the
// run reads the list; it writes the rest once the run has read the list
// (seen through inotify), then closes it. The line stays one line.
TEST_F(LiveBoardTest, ALineStillBeingWrittenWhenTheListIsReadStaysWhole) {
  const fs::path driveC = board("half", kGameLine);
  const fs::path list = listOf(driveC);
  writeFile(driveC / "a.log", downloads("C:\\FILES\\GAME.ZIP", 1));
  int writer = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "UPLOAD.ZIP   Upl", 16), 16);
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, list.c_str(), IN_ACCESS), 0);
  std::thread finisher([&] {
    pollfd read{watch, POLLIN, 0};
    ::poll(&read, 1, 10'000);  // the run read the list (or it never did)
    std::this_thread::sleep_for(2ms);
    if (::write(writer, "oaded file\r\n", 12) != 12) ADD_FAILURE() << "writing the rest";
    ::close(writer);
  });
  Command run("$ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
  Ended ended = run.wait();
  finisher.join();
  ::close(watch);
  EXPECT_EQ(ended.status, 0) << run.err();
  EXPECT_EQ(readFile(list), "GAME.ZIP     <1> A game\r\nUPLOAD.ZIP   Uploaded file\r\n");
}

TEST_F(LiveBoardTest, ListsThatAreNotRegularFilesAreRefusedAtOnce) {
  struct Odd {
    const char* label;
    std::function<void(const fs::path&)> make;
    const char* drives = "";  // more drives mapped for the run
  };
  const std::vector<Odd> odds = {
      {"fifo", [](const fs::path& list) { ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0); }},
      // A list is opened only where it lies inside a mapped drive: /dev is one.
      {"link to /dev/zero",
       [](const fs::path& list) { ASSERT_EQ(::symlink("/dev/zero", list.c_str()), 0); },
       "ZORVIK_DRIVE_D=/dev "},
  };
  for (const Odd& odd : odds) {
    SCOPED_TRACE(odd.label);
    const fs::path driveC = board(std::string("odd") + odd.label[0], kGameLine);
    fs::remove(listOf(driveC));
    odd.make(listOf(driveC));
    writeFile(driveC / "a.log", downloads("C:\\FILES\\GAME.ZIP", 1));
    Command run(std::string(odd.drives) + "$ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
    Ended ended = run.wait(10s);
    EXPECT_EQ(ended.signal, 0) << "the run hung and was killed";
    EXPECT_EQ(ended.status, 1);
    // The link is followed: the host path is where it leads.
    const std::string path = odd.drives[0] != 0 ? "/dev/zero" : listOf(driveC).string();
    EXPECT_EQ(run.err(),
              "\r\nrun-time error F6414: OPEN(C:\\FILES\\FILES.BBS)\r\n\r\n"
              "zorvik: cannot open the list C:\\FILES\\FILES.BBS (" +
                  path + "): it is not a regular file\n");
    EXPECT_LT(ended.seconds, 5);
  }
}

TEST_F(LiveBoardTest, AClosedStandardErrorNeverBecomesTheLog) {
  const fs::path driveC = board("closed", "GAME.ZIP     <ab> A game\r\n");
  const std::string log = downloads("C:\\FILES\\GAME.ZIP", 2);
  writeFile(driveC / "a.log", log);
  // Standard input and output closed too: the run still cannot write the log.
  Command run("$ZORVIK C:\\\\A.LOG 2>&- <&- >&-", driveC, driveC.parent_path());
  Ended ended = run.wait();
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(readFile(driveC / "a.log"), log);
  EXPECT_EQ(readFile(listOf(driveC)), "GAME.ZIP     <ab> A game\r\n");
}

// The log comes from a pipe (CON); a file is stored in the area after the
// run rewrote the area's list; its download must be found.
TEST_F(LiveBoardTest, AFileStoredMidRunIsFound) {
  const fs::path driveC = board("stored", kGameLine + "NEW.ZIP      <0> A new file\r\n");
  const fs::path fifo = driveC.parent_path() / "log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Command run("$ZORVIK CON <" + fifo.string(), driveC, driveC.parent_path());
  int feed = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  const std::string first =
      downloads("C:\\FILES\\GAME.ZIP", 1) + downloads("C:\\FILES\\NEW.ZIP", 1);
  ASSERT_EQ(::write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // The run has rewritten the list (and looked for NEW.ZIP, missing) once
  // GAME.ZIP's count shows; then NEW.ZIP is stored in the same tick.
  for (int i = 0; i < 2000 && countOf(readFile(listOf(driveC)), "GAME.ZIP") != 1; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(20ms);
  writeFile(driveC / "FILES" / "NEW.ZIP", "new");
  const std::string second = downloads("C:\\FILES\\NEW.ZIP", 1);
  ASSERT_EQ(::write(feed, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  ::close(feed);
  Ended ended = run.wait();
  EXPECT_EQ(ended.status, 0) << run.err();
  EXPECT_EQ(countOf(readFile(listOf(driveC)), "NEW.ZIP"), 1) << run.out();
}

// The metadata a rewrite keeps, as root and as a member of the list's group.
TEST_F(LiveBoardTest, OwnerGroupSetIdBitsAclAndAttributesSurviveARewrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
  for (const char* tool : {"setfacl", "getfacl", "setpriv"}) {
    if (!toolPresent(tool)) GTEST_SKIP() << tool << " is missing (acl, util-linux)";
  }
  struct Runner {
    const char* label;
    std::string prefix;  // how zorvik is started
    uid_t owner;
    uid_t ownerAfter;  // a member of the group cannot keep another's ownership
    mode_t mode;
    mode_t modeAfter;  // nor set set-user-id on a file it does not own
  };
  const std::vector<Runner> runners = {
      {"root", "", 4711, 4711, 07664, 07664},
      {"group member", "setpriv --reuid=4712 --regid=4712 --groups=4713 ", 4711, 4712, 02664,
       02664},
  };
  for (const Runner& runner : runners) {
    SCOPED_TRACE(runner.label);
    const fs::path driveC = board(std::string("meta") + runner.label[0], kGameLine);
    const fs::path list = listOf(driveC);
    writeFile(driveC / "a.log", downloads("C:\\FILES\\GAME.ZIP", 1));
    ASSERT_EQ(::chown(list.c_str(), runner.owner, 4713), 0);
    ASSERT_EQ(::chmod(list.c_str(), runner.mode), 0);
    ASSERT_EQ(::setxattr(list.c_str(), "user.origin", "upload", 6, 0), 0);
    ASSERT_EQ(std::system(("setfacl -m user:1003:rw " + list.string()).c_str()), 0);
    // The group may write in the directory and read everything on the way.
    ASSERT_EQ(::chown((driveC / "FILES").c_str(), 0, 4713), 0);
    ASSERT_EQ(::chmod((driveC / "FILES").c_str(), 0775), 0);
    for (fs::path up = driveC; up != scratch_.path().parent_path(); up = up.parent_path()) {
      ::chmod(up.c_str(), 0755);
    }
    ::chmod((driveC / "a.log").c_str(), 0644);
    const std::string aclBefore = [&] {
      Command show("getfacl -cp " + list.string(), driveC, driveC.parent_path());
      show.wait();
      return show.out();
    }();
    struct stat before {};
    ASSERT_EQ(::stat(list.c_str(), &before), 0);

    Command run(runner.prefix + "$ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
    Ended ended = run.wait();
    ASSERT_EQ(ended.status, 0) << run.err();
    EXPECT_EQ(countOf(readFile(list), "GAME.ZIP"), 1);

    struct stat after {};
    ASSERT_EQ(::stat(list.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the list was not replaced";
    EXPECT_EQ(after.st_uid, runner.ownerAfter);
    EXPECT_EQ(after.st_gid, 4713u);
    EXPECT_EQ(after.st_mode & 07777, runner.modeAfter) << std::oct << (after.st_mode & 07777);
    char value[16] = {};
    EXPECT_EQ(::getxattr(list.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "upload");
    Command show("getfacl -cp " + list.string(), driveC, driveC.parent_path());
    show.wait();
    EXPECT_EQ(show.out(), aclBefore);
    EXPECT_NE(aclBefore.find("user:1003:rw-"), std::string::npos) << aclBefore;
  }
}

// Each signal that ends a run, sent while it writes a large list: the
// temporary goes, the list is old or new, the process ends by the signal.
TEST_F(LiveBoardTest, SignalsDuringALargeRewriteLeaveNoTemporary) {
  std::string list = kGameLine;
  while (list.size() < 8u << 20) {
    list += "FILLER" + std::to_string(list.size()) + ".ZIP <1> " + std::string(60, 'f') + "\r\n";
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path driveC = board("signal" + std::to_string(signal), list);
    writeFile(driveC / "a.log", downloads("C:\\FILES\\GAME.ZIP", 50));
    // exec: the signal goes to zorvik itself, not to a shell around it.
    Command run("exec $ZORVIK C:\\\\A.LOG", driveC, driveC.parent_path());
    // Watched until the rewrite's temporary shows, however long the run
    // takes to get there on a loaded machine (the log is read ahead first).
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!sent && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : namesIn(driveC / "FILES")) {
        if (name.find(".zorvik-") != std::string::npos) {
          ::kill(run.pid(), signal);
          sent = true;
          break;
        }
      }
      if (!sent) std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(sent) << "no rewrite was seen";
    Ended ended = run.wait();
    EXPECT_EQ(ended.signal, signal);
    EXPECT_EQ(namesIn(driveC / "FILES"), (std::set<std::string>{"FILES.BBS", "GAME.ZIP"}));
    const std::string after = readFile(listOf(driveC));
    const int count = countOf(after, "GAME.ZIP");
    std::string expected = list;
    expected.replace(expected.find("<0>"), 3, "<" + std::to_string(count) + ">");
    EXPECT_TRUE(after == expected) << "a list of " << after.size() << " bytes, count " << count;
  }
}

// A run waiting for a list that another run holds ends at a signal too, at
// once, by the signal, its summary (nothing committed) written first.
TEST_F(LiveBoardTest, ASignalEndsARunWaitingForTheLock) {
  if (!toolPresent("flock")) GTEST_SKIP() << "flock (util-linux) is missing";
  const fs::path driveC = board("waiting", kGameLine);
  writeFile(driveC / "a.log", downloads("C:\\FILES\\GAME.ZIP", 1));
  Command holder("exec flock " + listOf(driveC).string() + " sleep 20", driveC,
                 driveC.parent_path());
  std::this_thread::sleep_for(200ms);  // the holder has the lock
  Command run("exec $ZORVIK --summary C:\\\\A.LOG", driveC, driveC.parent_path());
  std::this_thread::sleep_for(300ms);
  ::kill(run.pid(), SIGTERM);
  Ended ended = run.wait(10s);
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_EQ(readFile(listOf(driveC)), kGameLine);
  const std::string err = run.err();
  EXPECT_TRUE(err.starts_with("zorvik: ") && err.ends_with("\n")) << err;
  EXPECT_NE(err.find("0 download entries: 0 counted in 0 lists, 0 passed over, 0 capped"),
            std::string::npos)
      << err;
  ::kill(-holder.pid(), SIGKILL);
}

// A full file system (a small tmpfs): the rewrite is refused as a full disk
// --check reads a list as a run does: a FIFO is named at once, never waited
// on for a writer, and the other lists are still checked.
TEST_F(LiveBoardTest, CheckNamesAFifoListAtOnce) {
  const fs::path driveC = board("checkfifo", "GAME.ZIP    <1a> A game\r\n");
  fs::create_directories(driveC / "PIPE");
  ASSERT_EQ(::mkfifo((driveC / "PIPE" / "FILES.BBS").c_str(), 0644), 0);
  Command run("$ZORVIK --check", driveC, driveC.parent_path());
  Ended ended = run.wait(10s);
  EXPECT_EQ(ended.signal, 0) << "the check hung and was killed";
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(run.out(), "C:\\FILES\\FILES.BBS (" + listOf(driveC).string() +
                           ") line 1: the counter \"<1a>\" is not a number\n");
  EXPECT_EQ(run.err(), "zorvik: cannot open the list C:\\PIPE\\FILES.BBS (" +
                           (driveC / "PIPE" / "FILES.BBS").string() +
                           "): it is not a regular file\n");
  EXPECT_LT(ended.seconds, 5);
}

// and the list keeps its old contents.
TEST_F(LiveBoardTest, AFullFileSystemIsADiskFullAndKeepsTheList) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path mountPoint = scratch_.path() / "small";
  fs::create_directories(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mount of a tmpfs not permitted here: " << std::strerror(errno);
  }
  std::string list = kGameLine;
  while (list.size() < 40000) list += "FILLER.ZIP <1> " + std::string(60, 'f') + "\r\n";
  const fs::path driveC = mountPoint / "c";
  writeFile(driveC / "FILES" / "GAME.ZIP", "zip");
  writeFile(driveC / "FILES" / "FILES.BBS", list);
  writeFile(scratch_.path() / "a.log", downloads("C:\\FILES\\GAME.ZIP", 1));
  Command run("$ZORVIK " + (scratch_.path() / "a.log").string(), driveC, scratch_.path());
  Ended ended = run.wait();
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(run.err(),
            "\r\nrun-time error F6422: WRITE(C:\\FILES\\FILES.BBS)\r\n\r\n"
            "zorvik: cannot write the list C:\\FILES\\FILES.BBS (" +
                (driveC / "FILES" / "FILES.BBS").string() + "): No space left on device\n");
  EXPECT_EQ(readFile(driveC / "FILES" / "FILES.BBS"), list);
  EXPECT_EQ(namesIn(driveC / "FILES"), (std::set<std::string>{"FILES.BBS", "GAME.ZIP"}));
  ::umount2(mountPoint.c_str(), MNT_DETACH);
}

// The new list is flushed to disk before it takes the list's name, and the
// list's directory after: in a run that commits two lists twice, every
// temporary of a commit is flushed before the commit's first rename, each
// list is renamed once per commit, and each rename's directory is flushed
// before the next commit begins.
TEST_F(LiveBoardTest, TheTemporaryIsFlushedBeforeItsRename) {
  if (!toolPresent("strace")) GTEST_SKIP() << "strace is missing";
  const fs::path driveC = board("order", kGameLine);
  writeFile(driveC / "MORE" / "GAME.ZIP", "zip");
  writeFile(driveC / "MORE" / "FILES.BBS", kGameLine);
  addQuietAreas(driveC);
  // The first commit: both lists and 98 quiet ones held; the second at the end.
  std::string log = downloads("C:\\FILES\\GAME.ZIP", 1) + downloads("C:\\MORE\\GAME.ZIP", 1);
  for (int area = 0; area < kQuietAreas - 1; ++area) log += quietDownload(area);
  log += downloads("C:\\FILES\\GAME.ZIP", 2) + downloads("C:\\MORE\\GAME.ZIP", 1);
  writeFile(driveC / "a.log", log);
  const fs::path trace = driveC.parent_path() / "trace";
  // A sanitizer build's leak check cannot run under ptrace. -y: descriptors
  // are shown with the paths they stand for.
  Command run("ASAN_OPTIONS=detect_leaks=0 strace -qq -y -o " + trace.string() +
                  " -e trace=openat,fsync,fdatasync,renameat,renameat2,close $ZORVIK "
                  "C:\\\\A.LOG",
              driveC, driveC.parent_path());
  Ended ended = run.wait();
  ASSERT_EQ(ended.status, 0) << run.err();
  ASSERT_EQ(countOf(readFile(listOf(driveC)), "GAME.ZIP"), 3);
  ASSERT_EQ(countOf(readFile(driveC / "MORE" / "FILES.BBS"), "GAME.ZIP"), 2);
  std::istringstream lines(readFile(trace));
  std::string line;
  std::map<std::string, bool> temporaries;     // by path, while they have no other: flushed
  std::set<std::string> unflushedDirectories;  // where a rename has not been flushed yet
  std::map<std::string, int> renames;          // by directory
  const std::regex created(
      R"re(openat\(\d+<([^>]*)>, "([^"]*\.zorvik-[0-9a-f]+\.tmp)", [^)]*O_CREAT[^)]*\) = \d+)re");
  const std::regex flush(R"re(^f(?:data)?sync\(\d+<([^>]*)>\) = 0)re");
  const std::regex renamed(
      R"re(^renameat2?\(\d+<([^>]*)>, "([^"]*\.zorvik-[0-9a-f]+\.tmp)", \d+<([^>]*)>, "FILES\.BBS".*= 0)re");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, created)) {
      EXPECT_TRUE(unflushedDirectories.empty())
          << "a new commit before the last one's rename was flushed: " << line;
      temporaries[match[1].str() + "/" + match[2].str()] = false;
    }
    if (std::regex_search(line, match, flush)) {
      if (auto temporary = temporaries.find(match[1]); temporary != temporaries.end()) {
        temporary->second = true;
      }
      unflushedDirectories.erase(match[1]);
    }
    if (std::regex_search(line, match, renamed)) {
      const std::string temporary = match[1].str() + "/" + match[2].str();
      ASSERT_TRUE(temporaries.contains(temporary)) << line;
      for (const auto& [path, flushed] : temporaries) {
        EXPECT_TRUE(flushed) << path << " not flushed at " << line;
      }
      temporaries.erase(temporary);
      ++renames[match[3]];
      unflushedDirectories.insert(match[3]);
    }
  }
  EXPECT_TRUE(unflushedDirectories.empty()) << "a rename's directory was never flushed";
  ASSERT_EQ(renames.size(), 2u) << readFile(trace).substr(0, 4000);
  for (const auto& [directory, count] : renames) EXPECT_EQ(count, 2) << directory;
}

}  // namespace
}  // namespace zorvik::reliability
