#include "host/posix/posix_host.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text/console.h"
#include "text/failure.h"
#include "text/line_file.h"

namespace zorvik::host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using text::LineFile;
using text::LineFiles;
using text::RunFailure;

// Runs `body` in a forked child, for what must not touch this process (its
// descriptors, limits and standard streams), and gives what the body returned.
std::string inChild(const std::function<std::string()>& body) {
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
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RunFailure& failure) {
    static constexpr const char* kWords[] = {"OPEN", "READ", "WRITE", "CLOSE"};
    return std::to_string(failure.number()) + " " + kWords[static_cast<int>(failure.operation())] +
           "(" + failure.designation() + ")";
  }
  return "no failure";
}

// A process number that no process has: a child that has ended and been reaped.
pid_t deadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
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

  static bool setImmutable(const std::string& path, bool on) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return false;
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return done;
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

TEST(DriveMapTest, ReadsDrivesFromTheEnvironment) {
  std::string settings[] = {"PATH=/bin",
                            "ZORVIK_DRIVE_C=/srv/bbs/c",
                            "ZORVIK_DRIVE_d=/srv/d",
                            "ZORVIK_DRIVE_EE=/srv/e",
                            "XZORVIK_DRIVE_G=/srv/g",
                            "ZORVIK_DRIVE_Z=/srv/z/",
                            "ZORVIK_DRIVE_F="};
  std::vector<char*> environment;
  for (std::string& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);
  DriveMap drives = DriveMap::fromEnvironment(environment.data());
  ASSERT_NE(drives.directoryOf('C'), nullptr);
  EXPECT_EQ(*drives.directoryOf('C'), "/srv/bbs/c");
  ASSERT_NE(drives.directoryOf('Z'), nullptr);
  EXPECT_EQ(*drives.directoryOf('Z'), "/srv/z/");
  // An empty value maps the drive to nothing on purpose (so that its files do
  // not exist), which is told apart from a drive without a variable: only the
  // latter stops a run. It never stands for the host's root.
  ASSERT_NE(drives.directoryOf('F'), nullptr);
  EXPECT_EQ(*drives.directoryOf('F'), "");
  for (char unmapped : {'A', 'D', 'E', 'G'}) EXPECT_EQ(drives.directoryOf(unmapped), nullptr);
  EXPECT_EQ(DriveMap::fromEnvironment(nullptr).directoryOf('C'), nullptr);
  ASSERT_NE(drives.directoryOf('c'), nullptr);
  EXPECT_EQ(*drives.directoryOf('c'), "/srv/bbs/c");
  EXPECT_EQ(drives.directoryOf('1'), nullptr);
}

TEST_F(PosixHostTest, DriveLettersOfEitherCaseAndUnmappedDrives) {
  put("Files/GAME.ZIP", "zip");
  PosixHost host(drives_);
  EXPECT_EQ(host.resolve("C:\\Files\\GAME.ZIP"), at("Files/GAME.ZIP"));
  EXPECT_EQ(host.resolve("c:/Files/GAME.ZIP"), at("Files/GAME.ZIP"));
  EXPECT_EQ(host.resolve("C:GAME.ZIP"), at("GAME.ZIP"));
  EXPECT_EQ(host.resolve("C:\\..\\..\\Files"), at("Files")) << "a DOS name stays in its drive";
  EXPECT_TRUE(host.exists("c:\\files\\game.zip"));
  EXPECT_TRUE(host.exists("C:"));
  EXPECT_EQ(host.resolve("D:\\Files\\GAME.ZIP"), std::nullopt);
  EXPECT_FALSE(host.exists("D:\\Files\\GAME.ZIP"));
  EXPECT_FALSE(host.exists("D:"));
  EXPECT_EQ(host.open("D:\\Files\\GAME.ZIP", Access::kReadOnly).failure, kNotFound);
  EXPECT_EQ(host.create("D:\\NEW.BBS").failure, kNotFound);
}

TEST_F(PosixHostTest, EveryComponentIsFoundIgnoringCase) {
  put("Files/Area1/game.zip", "zip");
  PosixHost host(drives_);
  EXPECT_EQ(host.resolve("C:\\FILES\\AREA1\\GAME.ZIP"), at("Files/Area1/game.zip"));
  EXPECT_TRUE(host.exists("C:\\FILES\\AREA1\\GAME.ZIP"));
  Opened opened = host.open("C:\\FILES\\AREA1\\GAME.ZIP", Access::kReadOnly);
  ASSERT_EQ(opened.failure, kNoFailure);
  char bytes[8];
  ReadResult read = host.read(opened.handle, bytes);
  EXPECT_EQ(std::string(bytes, read.count), "zip");
  EXPECT_EQ(host.close(opened.handle), kNoFailure);
  // A missing component is kept as written, and so is everything after it.
  EXPECT_EQ(host.resolve("C:\\FILES\\NEW\\GAME.ZIP"), at("Files/NEW/GAME.ZIP"));
  // A host absolute name is folded the same way.
  std::string hostName = at("FILES/AREA1/GAME.ZIP");
  EXPECT_EQ(host.resolve(hostName), at("Files/Area1/game.zip"));
}

TEST_F(PosixHostTest, SeveralCaseVariantsGiveTheSmallestAndExactWins) {
  put("dup/game.Zip", "1");
  put("dup/Game.zip", "2");
  put("dup/gAME.zip", "3");
  put("exact/GAME.ZIP", "capitals");
  put("exact/game.zip", "small");
  PosixHost host(drives_);
  EXPECT_EQ(host.resolve("C:\\DUP\\GAME.ZIP"), at("dup/Game.zip"));
  EXPECT_EQ(host.resolve("C:\\exact\\game.zip"), at("exact/game.zip"));
  EXPECT_EQ(host.resolve("C:\\exact\\Game.Zip"), at("exact/GAME.ZIP"));
}

TEST_F(PosixHostTest, RelativeNamesStartInTheCurrentDirectory) {
  put("Files/Area1/game.zip", "zip");
  std::string result = inChild([&] {
    if (::chdir(at("Files").c_str()) != 0) return std::string("no chdir");
    PosixHost host(drives_);
    return host.resolve("AREA1\\GAME.ZIP").value_or("none") + "|" +
           host.resolve("..\\FILES\\area1").value_or("none") + "|" +
           host.resolve("").value_or("none") + "|" +
           (host.exists("area1\\game.zip") ? "exists" : "missing");
  });
  EXPECT_EQ(result, "Area1/game.zip|../Files/Area1|.|exists");
}

TEST_F(PosixHostTest, FileWithoutWriteBitsIsReadOnlyEvenForRoot) {
  put("Files/FILES.BBS", "OLD.ZIP  old\r\n", 0444);
  PosixHost host(drives_);
  EXPECT_EQ(host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite).failure, kOpenRefused);
  EXPECT_EQ(host.open("C:\\FILES\\FILES.BBS", Access::kWriteOnly).failure, kOpenRefused);
  Opened reading = host.open("C:\\FILES\\FILES.BBS", Access::kReadOnly);
  EXPECT_EQ(reading.failure, kNoFailure);
  host.close(reading.handle);

  LineFiles files(host);
  LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
  EXPECT_EQ(failureOf([&] { files.writeLine(file, "NEW.ZIP"); }),
            "6421 WRITE(C:\\FILES\\FILES.BBS)");
  EXPECT_THAT(files.closeAll(), IsEmpty());
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "OLD.ZIP  old\r\n");
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

TEST_F(PosixHostTest, OwnerWriteBitAloneMakesAFileWritable) {
  put("Files/FILES.BBS", "OLD\r\n", 0600);
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
}

TEST_F(PosixHostTest, DirectoryIsRefusedForEveryAccess) {
  fs::create_directories(at("OPUS"));
  PosixHost host(drives_);
  for (Access access : {Access::kReadWrite, Access::kReadOnly, Access::kWriteOnly}) {
    EXPECT_EQ(host.open("C:\\OPUS", access).failure, kOpenRefused);
  }
  EXPECT_TRUE(host.exists("C:\\opus"));
  LineFiles files(host);
  EXPECT_EQ(failureOf([&] { files.openExisting("C:\\opus"); }), "6414 OPEN(C:\\opus)");
}

TEST_F(PosixHostTest, SystemErrorsOfAnOpenMapToFailureNumbers) {
  put("plain.txt", "x");
  ASSERT_EQ(::symlink("loop-b", at("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", at("loop-b").c_str()), 0);
  PosixHost host(drives_);
  const std::string tooLong(300, 'n');
  struct Case {
    std::string name;
    int failure;
  };
  for (const Case& test :
       {Case{"C:\\MISSING.TXT", kNotFound}, Case{"C:\\NODIR\\X.TXT", kNotFound},
        Case{"C:\\plain.txt\\X.TXT", kNotFound}, Case{"C:\\" + tooLong, kOpenInvalid},
        Case{"C:\\loop-a", kOpenInvalid}}) {
    EXPECT_EQ(host.open(test.name, Access::kReadWrite).failure, test.failure) << test.name;
    EXPECT_EQ(host.open(test.name, Access::kReadOnly).failure, test.failure) << test.name;
  }
  EXPECT_EQ(host.create("C:\\NODIR\\NEW.BBS").failure, kNotFound);
  EXPECT_EQ(host.create("C:\\" + tooLong).failure, kOpenInvalid);
  EXPECT_EQ(host.create("C:\\PLAIN.TXT").failure, kCreateRaced);
  EXPECT_EQ(contentsOf("plain.txt"), "x");
}

TEST_F(PosixHostTest, NoFreeHandleGivesNoHandle) {
  put("Files/FILES.BBS", "x");
  std::string result = inChild([&] {
    PosixHost host(drives_);
    LineFiles files(host);
    // The same calls and failures once before the descriptors run out: the
    // undefined-behaviour checker needs a pipe of its own the first time it
    // checks a call on a type.
    files.fileExists("C:\\Files\\FILES.BBS");
    failureOf([&] { files.openExisting("C:\\Files\\MISSING.BBS"); });
    host.open("C:\\Files\\MISSING.BBS", Access::kReadOnly);
    host.create("C:\\NODIR\\NEW.BBS");
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    return std::to_string(host.open("C:\\Files\\FILES.BBS", Access::kReadOnly).failure) + " " +
           std::to_string(host.create("C:\\Files\\NEW.BBS").failure) + " " +
           failureOf([&] { files.openExisting("C:\\Files\\FILES.BBS"); }) + " " +
           // In other case the lookup must list the directory, which fails too.
           std::to_string(host.open("C:\\FILES\\files.bbs", Access::kReadOnly).failure);
  });
  EXPECT_EQ(result, "6417 6417 6417 OPEN(C:\\Files\\FILES.BBS) 6417");
}

TEST_F(PosixHostTest, ConReadsStandardInput) {
  std::string result = inChild([&] {
    int input[2];
    if (::pipe(input) != 0) return std::string("no pipe");
    std::string_view log = "12:00 OPUS DL C:\\A.ZIP\r\nsecond\n";
    if (::write(input[1], log.data(), log.size()) != static_cast<ssize_t>(log.size()))
      return std::string("short");
    ::close(input[1]);
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    PosixHost host(drives_);
    LineFiles files(host);
    std::string lines = files.fileExists("con") ? "exists" : "missing";
    LineFile& file = files.openExisting("CON");
    text::FixedText<80> field;
    int status;
    while ((status = files.readLine(file, field)) == 0) {
      lines += "|" + std::string(field.view().substr(0, text::trimmedLength(field)));
    }
    return lines + "|" + std::to_string(status);
  });
  EXPECT_EQ(result, "exists|12:00 OPUS DL C:\\A.ZIP|second|-1");
}

TEST_F(PosixHostTest, NulReadsEmptyAndSwallowsWrites) {
  PosixHost host(drives_);
  LineFiles files(host);
  EXPECT_TRUE(files.fileExists("nul"));
  EXPECT_TRUE(files.fileExists("CON.TXT"));
  LineFile& reading = files.openExisting("NUL");
  text::FixedText<80> field("unchanged");
  EXPECT_EQ(files.readLine(reading, field), -1);
  EXPECT_EQ(field.view().substr(0, 9), "unchanged");
  files.close(reading);
  LineFile& writing = files.openOrCreate("nul.txt");
  EXPECT_EQ(failureOf([&] {
              files.writeLine(writing, "gone");
              files.close(writing);
            }),
            "no failure");
}

TEST_F(PosixHostTest, DeviceNameInADirectoryIsAskedOfTheFileSystem) {
  fs::create_directories(at("TEMP"));
  PosixHost host(drives_);
  LineFiles files(host);
  EXPECT_FALSE(files.fileExists("C:\\TEMP\\NUL"));
  put("TEMP/nul", "a file");
  EXPECT_TRUE(files.fileExists("C:\\TEMP\\NUL"));
}

TEST_F(PosixHostTest, RewriteGoesThroughATemporaryFileAndKeepsTheMode) {
  put("Files/files.bbs", "OLD1\r\nOLD2\r\n", 0640);
  PosixHost host(drives_);
  LineFiles files(host);
  LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
  files.writeLine(file, "NEW1");
  const std::string temporary = temporaryBeside("Files", "files.bbs");
  // A random part of 16 hexadecimal digits: the process number is not unique.
  EXPECT_THAT(temporary, ::testing::MatchesRegex("files\\.bbs\\.zorvik-[0-9a-f]{16}\\.tmp"));
  EXPECT_THAT(entriesOf("Files"), ElementsAre("files.bbs", temporary));
  EXPECT_EQ(contentsOf("Files/files.bbs"), "OLD1\r\nOLD2\r\n");
  files.writeLine(file, "NEW2");
  files.close(file);
  EXPECT_EQ(contentsOf("Files/files.bbs"), "NEW1\r\nNEW2\r\n");
  EXPECT_EQ(modeOf("Files/files.bbs"), 0640u);
  EXPECT_THAT(entriesOf("Files"), ElementsAre("files.bbs"));
}

TEST_F(PosixHostTest, RewriteKeepsOwnerAndGroupWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  put("Files/FILES.BBS", "OLD\r\n", 0664);
  ASSERT_EQ(::chown(at("Files/FILES.BBS").c_str(), 1234, 5678), 0);
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  struct stat status {};
  ASSERT_EQ(::stat(at("Files/FILES.BBS").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

// A directory with the set-group-ID bit gives a new file its own group: the
// list's group is set again, even where owner and group are this process's.
TEST_F(PosixHostTest, ASetGroupIdDirectoryDoesNotGiveTheListItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another group";
  put("Files/FILES.BBS", "OLD\r\n", 0664);
  ASSERT_EQ(::chown(at("Files").c_str(), 0, 5678), 0);
  ASSERT_EQ(::chmod(at("Files").c_str(), 02775), 0);
  ASSERT_EQ(::chown(at("Files/FILES.BBS").c_str(), ::geteuid(), ::getegid()), 0);
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  struct stat status {};
  ASSERT_EQ(::stat(at("Files/FILES.BBS").c_str(), &status), 0);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
  EXPECT_EQ(status.st_uid, ::geteuid());
  EXPECT_EQ(status.st_gid, ::getegid());
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

// A list of this process's own gets its new file with the list's mode from
// the start, which the mask of new files or a default ACL of the directory
// may cut: whatever they leave, the rewrite ends with the list's mode.
TEST_F(PosixHostTest, TheListsModeSurvivesTheMaskOfNewFilesAndADefaultAcl) {
  struct ModeCase {
    mode_t mask;
    mode_t mode;
    const char* defaultAcl;  // for setfacl -d -m, or null
  };
  const std::vector<ModeCase> cases = {
      {022, 0644, nullptr}, {022, 0664, nullptr}, {077, 0644, nullptr},
      {0, 0666, nullptr},   {022, 0604, nullptr}, {0, 0644, "other::---"},
  };
  const mode_t maskBefore = ::umask(0);
  for (const ModeCase& modeCase : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << std::oct << modeCase.mask << ", mode "
                                      << modeCase.mode);
    fs::remove_all(at("Files"));
    put("Files/FILES.BBS", "OLD\r\n", modeCase.mode);
    if (modeCase.defaultAcl != nullptr) {
      if (std::system("command -v setfacl >/dev/null") != 0) {
        ADD_FAILURE() << "setfacl is missing (acl)";
        continue;
      }
      ASSERT_EQ(std::system(("setfacl -d -m " + std::string(modeCase.defaultAcl) + " " +
                             at("Files"))
                                .c_str()),
                0);
    }
    ::umask(modeCase.mask);
    PosixHost host(drives_);
    rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
    ::umask(0);
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
    EXPECT_EQ(modeOf("Files/FILES.BBS"), modeCase.mode);
  }
  ::umask(maskBefore);
}

TEST_F(PosixHostTest, ListThatIsASymlinkIsRewrittenAtItsTarget) {
  put("store/real.bbs", "OLD\r\n", 0644);
  fs::create_directories(at("Files"));
  ASSERT_EQ(::symlink("../store/real.bbs", at("Files/FILES.BBS").c_str()), 0);
  PosixHost host(drives_);
  LineFiles files(host);
  LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
  files.writeLine(file, "NEW");
  EXPECT_THAT(entriesOf("store"), ElementsAre("real.bbs", temporaryBeside("store", "real.bbs")));
  files.close(file);
  EXPECT_TRUE(fs::is_symlink(at("Files/FILES.BBS")));
  EXPECT_EQ(fs::read_symlink(at("Files/FILES.BBS")), "../store/real.bbs");
  EXPECT_EQ(contentsOf("store/real.bbs"), "NEW\r\n");
  EXPECT_THAT(entriesOf("store"), ElementsAre("real.bbs"));
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

// Once confined, names must stay on the drives; the log's name, given before,
// was free to lead anywhere.
TEST_F(PosixHostTest, ConfinedNamesLeadNowhereOutsideTheDrives) {
  put("c/Files/FILES.BBS", "IN\r\n");
  put("outside/secret", "SECRET\r\n");
  ASSERT_EQ(::symlink("../../outside/secret", at("c/Files/OUT.BBS").c_str()), 0);
  ASSERT_EQ(::symlink(at("outside").c_str(), at("c/Away").c_str()), 0);
  drives_.set('C', at("c"));
  PosixHost host(drives_);
  const std::string hostPath = at("outside/secret");
  EXPECT_TRUE(host.exists(hostPath));
  EXPECT_TRUE(host.exists("C:\\FILES\\OUT.BBS"));
  host.confineToDrives();
  EXPECT_TRUE(host.exists("C:\\FILES\\FILES.BBS"));
  for (const std::string& name : {hostPath, std::string("C:\\FILES\\OUT.BBS"),
                                  std::string("C:\\AWAY\\SECRET"), std::string("c:\\away")}) {
    EXPECT_FALSE(host.exists(name)) << name;
    EXPECT_EQ(host.open(name, Access::kReadWrite).failure, kNotFound) << name;
    EXPECT_EQ(host.open(name, Access::kReadOnly).failure, kNotFound) << name;
  }
  EXPECT_EQ(host.create("C:\\AWAY\\NEW.BBS").failure, kNotFound);
  EXPECT_EQ(host.create(at("outside/new")).failure, kNotFound);
  EXPECT_THAT(entriesOf("outside"), ElementsAre("secret"));
  EXPECT_EQ(contentsOf("outside/secret"), "SECRET\r\n");
}

// A drive whose directory is not there at the first lookup is looked for
// again at the next: once it is there, its names, and names of other drives
// that lead into it, are inside the drives.
TEST_F(PosixHostTest, ADriveThatAppearsDuringTheRunIsInsideTheDrivesFromThen) {
  put("c/Files/FILES.BBS", "IN\r\n");
  ASSERT_EQ(::symlink("../d/Area", at("c/ToD").c_str()), 0);
  drives_.set('C', at("c"));
  drives_.set('D', at("d"));
  PosixHost host(drives_);
  host.confineToDrives();
  EXPECT_TRUE(host.exists("C:\\FILES\\FILES.BBS"));
  EXPECT_FALSE(host.exists("C:\\TOD\\GAME.ZIP"));
  EXPECT_FALSE(host.exists("D:\\AREA\\GAME.ZIP"));
  put("d/Area/GAME.ZIP", "");
  EXPECT_TRUE(host.exists("D:\\AREA\\GAME.ZIP"));
  EXPECT_TRUE(host.exists("C:\\TOD\\GAME.ZIP"));
}

// The list is swapped for a link to a file outside after it was opened: the
// rewrite goes through the directory that was checked and replaces the link,
// never the file it points to.
TEST_F(PosixHostTest, ListSwappedForALinkAfterItsOpenIsRewrittenInItsOwnDirectory) {
  put("c/Files/FILES.BBS", "OLD\r\n");
  put("outside/secret", "SECRET\r\n");
  drives_.set('C', at("c"));
  {
    PosixHost host(drives_);
    host.confineToDrives();
    LineFiles files(host);
    LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
    ASSERT_EQ(::symlink(at("outside/secret").c_str(), at("c/Files/swap").c_str()), 0);
    ASSERT_EQ(::rename(at("c/Files/swap").c_str(), at("c/Files/FILES.BBS").c_str()), 0);
    files.writeLine(file, "NEW");
    files.close(file);
    EXPECT_EQ(contentsOf("outside/secret"), "SECRET\r\n");
    EXPECT_THAT(entriesOf("outside"), ElementsAre("secret"));
    EXPECT_FALSE(fs::is_symlink(at("c/Files/FILES.BBS")));
    EXPECT_EQ(contentsOf("c/Files/FILES.BBS"), "NEW\r\n");
  }
}

// A directory walked for one name serves the next names in it. The area is
// swapped for a link to a directory outside before any of the lookups of two
// entries (each: the file, the list, the list's rewrite): a lookup through
// the held directory stays in it (the old area, still inside), a later one
// walks anew and finds nothing; nothing outside is ever read or written.
TEST_F(PosixHostTest, AreaSwappedForALinkOutsideBetweenLookupsLeadsNowhereOutside) {
  for (int swapBefore = 0; swapBefore <= 6; ++swapBefore) {
    SCOPED_TRACE(testing::Message() << "swapped before lookup " << swapBefore);
    fs::remove_all(at("c"));
    fs::remove_all(at("outside"));
    put("c/Area/GAME.ZIP", "zip");
    put("c/Area/FILES.BBS", "OLD\r\n");
    put("outside/area/GAME.ZIP", "zip");
    put("outside/area/FILES.BBS", "SECRET\r\n");
    drives_.set('C', at("c"));
    PosixHost host(drives_);
    host.confineToDrives();
    int lookups = 0;
    auto next = [&] {
      if (lookups++ != swapBefore) return;
      ASSERT_EQ(::rename(at("c/Area").c_str(), at("c/Old").c_str()), 0);
      ASSERT_EQ(::symlink(at("outside/area").c_str(), at("c/Area").c_str()), 0);
    };
    int rewrites = 0;
    for (int entry = 0; entry < 2; ++entry) {
      next();
      const bool file = host.exists("C:\\AREA\\GAME.ZIP");
      next();
      const bool list = host.exists("C:\\AREA\\FILES.BBS");
      next();
      Opened opened = host.openList("C:\\AREA\\FILES.BBS", Access::kReadWrite);
      // The entry's directory was walked at its first lookup.
      const bool walkedBeforeTheSwap = swapBefore > 3 * entry;
      EXPECT_EQ(file, walkedBeforeTheSwap) << "entry " << entry;
      EXPECT_EQ(list, walkedBeforeTheSwap) << "entry " << entry;
      if (opened.failure != kNoFailure) {
        EXPECT_EQ(opened.failure, kNotFound);
        EXPECT_FALSE(walkedBeforeTheSwap) << "entry " << entry;
        continue;
      }
      char block[64];
      ReadResult read = host.read(opened.handle, block);
      EXPECT_EQ(std::string(block, read.count), "OLD\r\n");
      int failure = kNoFailure;
      std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
      ASSERT_NE(replacement, nullptr);
      EXPECT_EQ(replacement->write("OLD\r\n"), kNoFailure);
      EXPECT_EQ(replacement->commit(), kNoFailure);
      EXPECT_EQ(host.close(opened.handle), kNoFailure);
      ++rewrites;
    }
    EXPECT_EQ(rewrites, (swapBefore > 0) + (swapBefore > 3));
    EXPECT_EQ(contentsOf("outside/area/FILES.BBS"), "SECRET\r\n");
    EXPECT_THAT(entriesOf("outside/area"), ElementsAre("FILES.BBS", "GAME.ZIP"));
  }
}

TEST_F(PosixHostTest, LeftoversGoOnlyUnderTheListsLock) {
  // A random name, and an earlier version's name with a dead process's number.
  const std::vector<std::string> leftovers = {temporaryName("FILES.BBS", deadPid()),
                                              "FILES.BBS.zorvik-0123456789abcdef.tmp"};
  put("Files/FILES.BBS", "OLD\r\n");
  for (const std::string& name : leftovers) put("Files/" + name, "left by a killed run");
  put("Files/OTHER.BBS.zorvik-0123456789abcdef.tmp", "another list's");
  // An earlier version's temporary whose process runs, and an odd name.
  put("Files/" + temporaryName("FILES.BBS", 1), "a run still going");
  put("Files/FILES.BBS.zorvik-x1.tmp", "not a temporary of this program");
  PosixHost host(drives_);
  // A rewrite without the list's lock cannot know that they are dead.
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  EXPECT_EQ(entriesOf("Files").size(), 6u);
  rewriteList(host, "C:\\FILES\\FILES.BBS", "LOCKED");
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "LOCKED\r\n");
  EXPECT_THAT(entriesOf("Files"),
              ElementsAre("FILES.BBS", "FILES.BBS.zorvik-1.tmp", "FILES.BBS.zorvik-x1.tmp",
                          "OTHER.BBS.zorvik-0123456789abcdef.tmp"));
}

// The list's directory listed before by a lookup that ignored case: the
// leftovers in it are found in that listing, and one that a killed run left
// after it (the directory changed since) is found as well.
TEST_F(PosixHostTest, LeftoversGoWhereALookupListedTheDirectoryBefore) {
  const std::string leftover = "Files/FILES.BBS.zorvik-0123456789abcdef.tmp";
  put("Files/FILES.BBS", "OLD\r\n");
  put("Files/game.zip", "");
  for (bool leftAfterTheListing : {false, true}) {
    if (!leftAfterTheListing) put(leftover, "left by a killed run");
    // Changed an hour ago: the listing is not doubtful.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("Files").c_str(), hourAgo, 0), 0);
    PosixHost host(drives_);
    EXPECT_TRUE(host.exists("C:\\FILES\\GAME.ZIP"));
    if (leftAfterTheListing) put(leftover, "left by a killed run");
    rewriteList(host, "C:\\FILES\\FILES.BBS", "NEW");
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
    EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS", "game.zip"))
        << "left after the listing: " << leftAfterTheListing;
  }
}

// A run's rewrites take one temporary name a list; where another file has
// taken it, a new name is drawn, for that rewrite and the ones after it.
TEST_F(PosixHostTest, ATemporaryNameFoundTakenIsDrawnAnew) {
  put("Files/FILES.BBS", "OLD\r\n");
  PosixHost host(drives_);
  // The temporary file of one rewrite, as it stands while the rewrite is open.
  auto rewriteSeeing = [&](const std::string& contents) {
    Opened opened = host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite);
    EXPECT_EQ(opened.failure, kNoFailure);
    int failure = -1;
    std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
    EXPECT_EQ(failure, kNoFailure);
    std::string temporary;
    for (const std::string& name : entriesOf("Files")) {
      if (name != "FILES.BBS" && contentsOf("Files/" + name).empty()) temporary = name;
    }
    if (replacement != nullptr) {
      EXPECT_EQ(replacement->write(contents), kNoFailure);
      EXPECT_EQ(replacement->commit(), kNoFailure);
    }
    EXPECT_EQ(host.close(opened.handle), kNoFailure);
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), contents);
    return temporary;
  };
  const std::string first = rewriteSeeing("FIRST\r\n");
  ASSERT_TRUE(first.starts_with("FILES.BBS.zorvik-")) << first;
  EXPECT_EQ(rewriteSeeing("SECOND\r\n"), first);
  // Another program puts a file under that name.
  put("Files/" + first, "taken");
  const std::string third = rewriteSeeing("THIRD\r\n");
  EXPECT_NE(third, first);
  EXPECT_EQ(rewriteSeeing("FOURTH\r\n"), third);
  EXPECT_EQ(contentsOf("Files/" + first), "taken");
}

TEST_F(PosixHostTest, AbandonedOrDroppedReplacementLeavesNothing) {
  put("Files/FILES.BBS", "OLD\r\n");
  PosixHost host(drives_);
  for (bool dropOnly : {false, true}) {
    Opened opened = host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite);
    ASSERT_EQ(opened.failure, kNoFailure);
    int failure = -1;
    std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
    ASSERT_EQ(failure, kNoFailure);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->write("NEW\r\n"), kNoFailure);
    if (!dropOnly) replacement->abandon();
    replacement.reset();
    EXPECT_EQ(host.close(opened.handle), kNoFailure);
    EXPECT_EQ(contentsOf("Files/FILES.BBS"), "OLD\r\n");
    EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
  }
}

// The replacement shares the file's directory: a file closed before the
// commit (a file, not a list: a list's lock and change check need it open),
// its descriptors' numbers then taken by another directory, leaves the rename
// where the file is.
TEST_F(PosixHostTest, AReplacementKeepsItsDirectoryWhenTheFileIsClosedFirst) {
  put("Files/FILES.BBS", "OLD\r\n");
  put("Other/FILES.BBS", "OTHER\r\n");
  PosixHost host(drives_);
  Opened opened = host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite);
  ASSERT_EQ(opened.failure, kNoFailure);
  int failure = -1;
  std::unique_ptr<Replacement> replacement = host.replace(opened.handle, failure);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->write("NEW\r\n"), kNoFailure);
  EXPECT_EQ(host.close(opened.handle), kNoFailure);
  Opened other = host.open("C:\\OTHER\\FILES.BBS", Access::kReadWrite);
  ASSERT_EQ(other.failure, kNoFailure);
  EXPECT_EQ(replacement->commit(), kNoFailure);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
  EXPECT_EQ(contentsOf("Other/FILES.BBS"), "OTHER\r\n");
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
  EXPECT_THAT(entriesOf("Other"), ElementsAre("FILES.BBS"));
  EXPECT_EQ(host.close(other.handle), kNoFailure);
}

TEST_F(PosixHostTest, InPlaceRewriteWhenTheDirectoryRefusesNewFiles) {
  put("Files/FILES.BBS", "A RATHER LONG OLD FIRST LINE\r\nOLD SECOND LINE\r\n", 0640);
  if (!refuseNewFiles("Files")) GTEST_SKIP() << "this file system cannot refuse new files";
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"SHORT"});
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "SHORT\r\n");
  std::vector<std::string> many(100, std::string(60, 'L'));
  rewrite(host, "C:\\FILES\\FILES.BBS", many);
  EXPECT_EQ(contentsOf("Files/FILES.BBS").size(), 100u * 62u);
  EXPECT_EQ(contentsOf("Files/FILES.BBS").substr(0, 64), std::string(60, 'L') + "\r\n" + "LL");
  EXPECT_EQ(modeOf("Files/FILES.BBS"), 0640u);
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

TEST_F(PosixHostTest, OtherFailuresToMakeTheTemporaryLeaveTheListAsItIs) {
  // A name that fits, but not with the temporary's suffix: ENAMETOOLONG.
  const std::string longName = std::string(240, 'L') + ".BBS";
  put("Files/" + longName, "OLD\r\n");
  PosixHost host(drives_);
  EXPECT_EQ(failureOf([&] { rewrite(host, "C:\\FILES\\" + longName, {"NEW"}); }),
            "6412 WRITE(C:\\FILES\\" + longName + ")");
  EXPECT_EQ(contentsOf("Files/" + longName), "OLD\r\n");
  EXPECT_THAT(entriesOf("Files"), ElementsAre(longName));
}

TEST_F(PosixHostTest, InPlaceRewriteInADirectoryThatTakesNoNewFile) {
  put("Files/FILES.BBS", "OLD FIRST\r\nOLD SECOND\r\n");
  // Without write bits, or for root immutable (root ignores the bits).
  if (!refuseNewFiles("Files")) GTEST_SKIP() << "no directory refusing files";
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

struct FullDiskCase {
  const char* label;
  rlim_t limit;
  std::size_t lines;  // of 40 bytes each
  bool inPlace;
  std::string expected;
};

class PosixFullDiskTest : public PosixHostTest,
                          public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(PosixFullDiskTest, FileSizeLimitIsAFullDiskAndKeepsTheOldContents) {
  const FullDiskCase& test = GetParam();
  put("Files/FILES.BBS", "OLD\r\n");
  if (test.inPlace && !refuseNewFiles("Files")) GTEST_SKIP() << "no directory refusing files";
  std::string result = inChild([&] {
    preparePosixProcess();
    rlimit limit{test.limit, test.limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    PosixHost host(drives_);
    LineFiles files(host);
    return failureOf([&] {
             LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
             for (std::size_t i = 0; i < test.lines; ++i)
               files.writeLine(file, std::string(38, 'n'));
             files.close(file);
           }) +
           (files.closeAll().empty() ? "" : " and again at the end");
  });
  EXPECT_EQ(result, test.expected);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "OLD\r\n");
  for (const std::string& name : entriesOf("Files")) {
    EXPECT_TRUE(name == "FILES.BBS" || fs::is_directory(at("Files/" + name))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PosixFullDiskTest,
    ::testing::Values(
        FullDiskCase{"AtAFullBuffer", 512, 100, false, "6422 WRITE(C:\\FILES\\FILES.BBS)"},
        FullDiskCase{"NothingStored", 0, 100, false, "6422 WRITE(C:\\FILES\\FILES.BBS)"},
        FullDiskCase{"AtTheClose", 100, 5, false, "6422 CLOSE(C:\\FILES\\FILES.BBS)"},
        FullDiskCase{"InPlace", 100, 100, true, "6422 CLOSE(C:\\FILES\\FILES.BBS)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PosixConsoleTest, RefusedConsoleWritesMapToFailureNumbers) {
  std::string result = inChild([] {
    preparePosixProcess();
    PosixHost host{DriveMap()};
    std::string numbers;
    int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line")) + " ";
    text::Console console(host);
    numbers += failureOf([&] { console.printLine({"message"}); }) + " ";
    int readOnly = ::open("/dev/null", O_RDONLY);
    ::dup2(readOnly, STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line")) + " ";
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return std::string("no pipe");
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line")) + " ";
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    numbers += std::to_string(host.writeConsole("line"));
    return numbers;
  });
  EXPECT_EQ(result, "6422 6422 WRITE(CON) 6421 6421 0");
}

TEST_F(PosixHostTest, LinesRoundTripThroughTheRealFileSystem) {
  std::string contents;
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.push_back("FILE" + std::to_string(i) + ".ZIP  <" + std::to_string(i) + "> text");
    contents += lines.back() + "\r\n";
  }
  put("Files/FILES.BBS", "x");
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", lines);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), contents);
  LineFiles files(host);
  LineFile& file = files.openExisting("C:\\FILES\\FILES.BBS");
  text::FixedText<80> field;
  for (const std::string& line : lines) {
    ASSERT_EQ(files.readLine(file, field), 0);
    EXPECT_EQ(field.view().substr(0, line.size()), line);
  }
  EXPECT_EQ(files.readLine(file, field), -1);
}

}  // namespace
}  // namespace zorvik::host

namespace zorvik::host {
namespace {

// Another process holds the list's lock for `holdFor`, and, when `replaceWith`
// is not empty, puts a new list in place before letting go, as a run does.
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
  EXPECT_TRUE(files.closeAll().empty());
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

class PosixLockKindTest : public PosixHostTest,
                          public ::testing::WithParamInterface<LockKind> {};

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
    }
  }
}

}  // namespace
}  // namespace zorvik::host

namespace zorvik::host {
namespace {

TEST(PosixProcessTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  std::string result = inChild([] {
    ::close(STDIN_FILENO);
    ::close(STDERR_FILENO);
    preparePosixProcess();
    struct stat null {}, in {}, error {};
    ::stat("/dev/null", &null);
    if (::fstat(STDIN_FILENO, &in) != 0 || ::fstat(STDERR_FILENO, &error) != 0) return "closed";
    if (in.st_rdev != null.st_rdev || error.st_rdev != null.st_rdev) return "not /dev/null";
    // A file opened now does not become one of them.
    int descriptor = ::open("/dev/null", O_RDONLY);
    return descriptor > STDERR_FILENO ? "ok" : "a file took a standard descriptor";
  });
  EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace zorvik::host
