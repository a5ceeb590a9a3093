// The order in which a run with --state makes its work durable, read from
// its real system calls (strace -y) on an ext4 and an xfs file system of
// their own (loop devices), the board and the state file both on it:
//
// - every list's temporary file is flushed after its last write and before
//   its rename over the list;
// - the list's directory is flushed after that rename and before the next
//   state record (a write to the state file itself, or a rename over it);
// - every state record is durable (its bytes flushed, and a name the run gave
//   the state file flushed in its directory) before the next rename over a
//   list, and the last one, which comes after the last list's rename, by
//   the run's end.
//
// Needs root (loop devices, mounts), strace, losetup and mkfs of each file
// system; skips, saying which is missing, without them.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "child_process.h"

namespace zorvik::reliability {
namespace {

// The full path of a tool found in PATH or in the system directories, or
// nothing.
std::optional<std::string> findTool(const std::string& tool) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream directories(path);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    const fs::path candidate = fs::path(directory) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// Runs a program to its end, its output (both streams) kept; the status, or
// -1 when it did not end by itself.
int runProgram(const std::vector<std::string>& arguments, std::string& output,
               const fs::path& work = "/", const std::vector<std::string>& environment = {}) {
  ScratchDirectory streams;
  const fs::path outputFile = streams.path() / "output";
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  output = readFile(outputFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file system of `type` on a loop device over a sparse image, mounted in
// `scratch`; unmounted and let go at the end. `skipReason` says why it
// could not be had, or is empty.
class LoopFileSystem {
 public:
  LoopFileSystem(const fs::path& scratch, const std::string& type, const std::string& losetup,
                 const std::string& mkfs)
      : losetup_(losetup), mountPoint_(scratch / type) {
    const fs::path image = scratch / (type + ".img");
    // xfs takes no file system below 300 MB; the image is sparse.
    const off_t size = (type == "xfs" ? 320 : 64) << 20;
    {
      int descriptor = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (descriptor < 0 || ::ftruncate(descriptor, size) != 0) {
        failure_ = "cannot make the image " + image.string() + ": " + std::strerror(errno);
        if (descriptor >= 0) ::close(descriptor);
        return;
      }
      ::close(descriptor);
    }
    std::string output;
    // Two runs of losetup at once may pick the same free device: tried again.
    for (int attempt = 0; attempt < 5 && device_.empty(); ++attempt) {
      if (runProgram({losetup_, "--find", "--show", image.string()}, output) == 0) {
        device_ = output.substr(0, output.find('\n'));
      }
    }
    if (device_.empty()) {
      skipReason_ = "no loop device to be had: " + output;
      return;
    }
    const std::vector<std::string> make = type == "xfs"
                                              ? std::vector<std::string>{mkfs, "-q", "-f", device_}
                                              : std::vector<std::string>{mkfs, "-q", "-F", device_};
    if (runProgram(make, output) != 0) {
      failure_ = "mkfs of " + type + " on " + device_ + " failed: " + output;
      return;
    }
    fs::create_directories(mountPoint_);
    if (::mount(device_.c_str(), mountPoint_.c_str(), type.c_str(), 0, nullptr) != 0) {
      const int error = errno;
      (error == ENODEV || error == EPERM ? skipReason_ : failure_) =
          "mount of " + type + " on " + device_ + " failed: " + std::strerror(error);
      return;
    }
    mounted_ = true;
  }
  ~LoopFileSystem() {
    if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0)
      ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!device_.empty()) {
      std::string ignored;
      runProgram({losetup_, "-d", device_}, ignored);
    }
  }
  LoopFileSystem(const LoopFileSystem&) = delete;
  LoopFileSystem& operator=(const LoopFileSystem&) = delete;

  const std::string& skipReason() const { return skipReason_; }
  const std::string& failure() const { return failure_; }
  const fs::path& mountPoint() const { return mountPoint_; }

 private:
  std::string losetup_;
  fs::path mountPoint_;
  std::string device_;
  bool mounted_ = false;
  std::string skipReason_;
  std::string failure_;
};

// One system call of the trace: where it starts and ends (line numbers; a
// call that another thread cut in two ends on a later line).
struct Call {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string name;
  std::string text;  // the whole call, put together
  long result = -1;
  std::string descriptor;  // the path strace -y gives the first argument's descriptor
  std::string opened;      // an open's: the path of the descriptor it gave
  std::string from;        // a rename's: the old and the new path
  std::string to;
};

bool isWrite(const Call& call) {
  static const std::set<std::string> writes = {"write", "pwrite64", "writev", "pwritev",
                                               "pwritev2"};
  return writes.contains(call.name) && call.result > 0;
}
bool isFlush(const Call& call) {
  return (call.name == "fsync" || call.name == "fdatasync") && call.result == 0;
}
bool isRename(const Call& call) { return call.name.starts_with("rename") && call.result == 0; }

// The path strace -y shows for a descriptor ("5</dir/name>", also
// "AT_FDCWD</dir>") at the start of `text`, or "".
std::string annotatedPath(std::string_view text) {
  const std::size_t open = text.find('<');
  if (open == std::string_view::npos || open == 0 ||
      text.substr(0, open).find_first_not_of("-0123456789") != std::string_view::npos) {
    if (!text.starts_with("AT_FDCWD<")) return "";
  }
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return "";
  return std::string(text.substr(open + 1, close - open - 1));
}

// The calls of a trace written by strace -f -tt -y -o; relative names in
// renames are taken from `cwd`, the run's working directory.
std::vector<Call> parseTrace(const std::string& trace, const fs::path& cwd) {
  // Only the arguments of renames go through a regular expression: they are
  // short, where a write's line may not be.
  static const std::regex renamed(R"re(^"((?:[^"\\]|\\.)*)", "((?:[^"\\]|\\.)*)")re");
  static const std::regex renamedAt(
      R"re(^(?:-?\d+|AT_FDCWD)(?:<([^>]*)>)?, "((?:[^"\\]|\\.)*)", (?:-?\d+|AT_FDCWD)(?:<([^>]*)>)?, "((?:[^"\\]|\\.)*)")re");
  std::vector<Call> calls;
  std::map<std::string, std::pair<std::size_t, std::string>> unfinished;  // by process
  std::istringstream lines(trace);
  std::string line;
  auto inDirectory = [&](const std::string& directory, const std::string& name) {
    if (name.starts_with("/")) return name;
    return (directory.empty() ? cwd.string() : directory) + "/" + name;
  };
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    // "PID HH:MM:SS.UUUUUU CALL(ARGUMENTS) = RESULT", the process number
    // padded with blanks to a width.
    const std::size_t afterProcess = line.find(' ');
    const std::size_t atTime = line.find_first_not_of(' ', afterProcess);
    const std::size_t afterTime = line.find(' ', atTime);
    const std::size_t atCall = line.find_first_not_of(' ', afterTime);
    if (afterProcess == std::string::npos || atCall == std::string::npos) continue;
    const std::string process = line.substr(0, afterProcess);
    std::string text = line.substr(atCall);
    std::size_t start = number;
    if (text.ends_with(" <unfinished ...>")) {
      unfinished[process] = {number, text.substr(0, text.size() - 17)};
      continue;
    }
    if (text.starts_with("<... ")) {
      const std::size_t resumed = text.find(" resumed>");
      auto begun = unfinished.find(process);
      if (resumed == std::string::npos || begun == unfinished.end()) continue;
      start = begun->second.first;
      text = begun->second.second + text.substr(resumed + 9);
      unfinished.erase(begun);
    }
    const std::size_t open = text.find('(');
    const std::size_t equals = text.rfind(") = ");
    if (open == std::string::npos || equals == std::string::npos || equals < open) continue;
    Call each;
    each.start = start;
    each.end = number;
    each.name = text.substr(0, open);
    if (each.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
      continue;  // an exit, a signal
    }
    const std::string arguments = text.substr(open + 1, equals - open - 1);
    const std::string result = text.substr(equals + 4);
    char* numberEnd = nullptr;
    each.result = std::strtol(result.c_str(), &numberEnd, 10);
    if (numberEnd == result.c_str()) continue;  // "= ?"
    if (*numberEnd == '<') each.opened = annotatedPath(result);
    each.descriptor = annotatedPath(arguments);
    std::smatch part;
    if (each.name == "rename" && std::regex_search(arguments, part, renamed)) {
      each.from = inDirectory("", part[1]);
      each.to = inDirectory("", part[2]);
    } else if (each.name.starts_with("renameat") && std::regex_search(arguments, part, renamedAt)) {
      each.from = inDirectory(part[1], part[2]);
      each.to = inDirectory(part[3], part[4]);
    }
    each.text = std::move(text);
    calls.push_back(std::move(each));
  }
  return calls;
}

// What a trace shows about the order of a run's flushes; each broken rule
// is one line of `failures`.
class OrderCheck {
 public:
  OrderCheck(std::vector<Call> calls, const fs::path& board, const fs::path& state)
      : calls_(std::move(calls)),
        board_(board.string() + "/"),
        state_(state.string()),
        stateDirectory_(state.parent_path().string()) {}

  // The renames over a list (a FILES.BBS on the board), in order.
  std::vector<const Call*> listRenames() const {
    std::vector<const Call*> renames;
    for (const Call& call : calls_) {
      if (isRename(call) && call.to.starts_with(board_) &&
          fs::path(call.to).filename() == "FILES.BBS") {
        renames.push_back(&call);
      }
    }
    return renames;
  }

  std::vector<std::string> failures() const {
    std::vector<std::string> failures;
    const std::vector<const Call*> renames = listRenames();
    const std::vector<const Call*> records = stateRecords();
    for (const Call* rename : renames) {
      if (!dataFlushedBefore(rename->from, rename->start)) {
        failures.push_back(
            "the temporary was not flushed after its last write and before its rename: " +
            where(*rename));
      }
      const std::size_t nextRecord = firstAfter(records, rename->end);
      if (!flushedBetween(fs::path(rename->to).parent_path().string(), rename->end, nextRecord)) {
        failures.push_back(
            std::string("the list's directory was not flushed after its rename and before ") +
            (nextRecord == kEnd
                 ? "the run's end"
                 : "the next state record (line " + std::to_string(nextRecord) + ")") +
            ": " + where(*rename));
      }
    }
    if (records.empty()) {
      failures.push_back("no state record at all");
      return failures;
    }
    if (!renames.empty() && records.back()->start < renames.back()->end) {
      failures.push_back("no state record after the last list's rename: " + where(*renames.back()));
    }
    for (const Call* record : records) {
      const std::size_t nextRename = firstAfter(renames, record->end);
      const std::string reason = notDurableBy(*record, nextRename);
      if (!reason.empty()) {
        failures.push_back("a state record was not durable before " +
                           (nextRename == kEnd ? std::string("the run's end")
                                               : "the next list's rename (line " +
                                                     std::to_string(nextRename) + ")") +
                           ", " + reason + ": " + where(*record));
      }
    }
    return failures;
  }

 private:
  static constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();

  static std::string where(const Call& call) {
    return "line " + std::to_string(call.start) + ": " + call.text.substr(0, 240);
  }

  // Writes to the state file itself and renames over it.
  std::vector<const Call*> stateRecords() const {
    std::vector<const Call*> records;
    for (const Call& call : calls_) {
      if ((isWrite(call) && call.descriptor == state_) || (isRename(call) && call.to == state_)) {
        records.push_back(&call);
      }
    }
    return records;
  }

  static std::size_t firstAfter(const std::vector<const Call*>& calls, std::size_t line) {
    for (const Call* call : calls) {
      if (call->start > line) return call->start;
    }
    return kEnd;
  }

  // A flush of `path` that starts after line `after` and ends before line `before`.
  bool flushedBetween(const std::string& path, std::size_t after, std::size_t before) const {
    for (const Call& call : calls_) {
      if (isFlush(call) && call.descriptor == path && call.start > after && call.end < before) {
        return true;
      }
    }
    return false;
  }

  // `path` was written, and flushed after its last write before line `before`.
  bool dataFlushedBefore(const std::string& path, std::size_t before) const {
    std::optional<std::size_t> lastWrite;
    for (const Call& call : calls_) {
      if (isWrite(call) && call.descriptor == path && call.end < before) lastWrite = call.end;
    }
    return lastWrite && flushedBetween(path, *lastWrite, before);
  }

  // Why the record is not durable by line `by`: its bytes not flushed, or
  // the state file's name, where the run gave it one up to then, not
  // flushed in its directory; "" when it is.
  std::string notDurableBy(const Call& record, std::size_t by) const {
    if (record.name.starts_with("rename") ? !dataFlushedBefore(record.from, record.start)
                                          : !flushedBetween(state_, record.end, by)) {
      return "its bytes were not flushed";
    }
    std::optional<std::size_t>
        named;  // the last call before `by` that gave the state file its name
    for (const Call& call : calls_) {
      if (call.end >= by) break;
      const bool created =
          (call.name == "openat" || call.name == "openat2" || call.name == "open") &&
          call.opened == state_ && call.text.find("O_CREAT") != std::string::npos;
      if ((created && !named) || (isRename(call) && call.to == state_)) named = call.end;
    }
    if (named && !flushedBetween(stateDirectory_, *named, by)) {
      return "the name the run gave the state file (line " + std::to_string(*named) +
             ") was not flushed in its directory";
    }
    return "";
  }

  std::vector<Call> calls_;
  std::string board_;
  std::string state_;
  std::string stateDirectory_;
};

std::string downloadLine(const std::string& dosPath) {
  return "+ 14 Jan 23:12:45 OPUS DL   " + dosPath + "\r\n";
}

class DurableOrderTest : public ::testing::TestWithParam<std::string> {
 protected:
  ScratchDirectory scratch_;
};

// Disabled until every state record is flushed before the next list's
// rename: a run still writes a record ahead of each rename, unflushed. Run
// it with --gtest_also_run_disabled_tests.
TEST_P(DurableOrderTest, ListsAndTheStateAreFlushedInOrder) {
  const std::string type = GetParam();
  const std::string mkfsName = "mkfs." + type;
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  const std::optional<std::string> strace = findTool("strace");
  const std::optional<std::string> losetup = findTool("losetup");
  const std::optional<std::string> mkfs = findTool(mkfsName);
  if (!strace) GTEST_SKIP() << "strace is missing";
  if (!losetup) GTEST_SKIP() << "losetup is missing (util-linux)";
  if (!mkfs) {
    GTEST_SKIP() << mkfsName << " is missing (" << (type == "xfs" ? "xfsprogs" : "e2fsprogs")
                 << ")";
  }
  LoopFileSystem fileSystem(scratch_.path(), type, *losetup, *mkfs);
  if (!fileSystem.skipReason().empty()) GTEST_SKIP() << fileSystem.skipReason();
  ASSERT_EQ(fileSystem.failure(), "");

  // Four areas, three of them downloaded from, by turns; a download of a
  // missing file in the fourth, whose list stays as it is.
  const fs::path root = fs::canonical(fileSystem.mountPoint());
  const fs::path driveC = root / "c";
  const fs::path work = root / "work";
  const std::map<std::string, std::string> lists = {
      {"GAMES",
       "---------------------------------------\r\n"
       "- Games\r\n"
       "CHESS.ZIP    <3> Chess for two\r\n"
       "GO.ZIP       <7> Go against the machine\r\n"
       "                 with a board of 19 lines\r\n"},
      {"TOOLS",
       "zip.exe <10> Packer\r\n"
       "arj.exe <0> Another packer\r\n"},
      {"TEXT", "FAQ.TXT      <41> Questions and answers\r\n"},
      {"MUSIC", "SONG.MOD     <5> A song\r\n"},
  };
  for (const auto& [area, list] : lists) writeFile(driveC / "FILES" / area / "FILES.BBS", list);
  for (const char* file : {"GAMES/CHESS.ZIP", "GAMES/GO.ZIP", "TOOLS/zip.exe", "TOOLS/ARJ.EXE",
                           "TEXT/FAQ.TXT", "MUSIC/SONG.MOD"}) {
    writeFile(driveC / "FILES" / file, "file");
  }
  std::string log = "+ 14 Jan 23:10:11 OPUS Begin, v1.73a\r\n";
  for (const char* file :
       {"GAMES\\CHESS.ZIP", "TOOLS\\ZIP.EXE", "GAMES\\GO.ZIP", "TEXT\\FAQ.TXT", "TOOLS\\ARJ.EXE",
        "GAMES\\CHESS.ZIP", "MUSIC\\GONE.MOD", "TOOLS\\ZIP.EXE"}) {
    log += downloadLine(std::string("C:\\FILES\\") + file);
    log += ": 14 Jan 23:12:50 OPUS 1200 cps, 40000 bytes\r\n";
  }
  writeFile(driveC / "OPUS.LOG", log);
  fs::create_directories(work);
  ::sync();

  const fs::path trace = scratch_.path() / "trace";  // not on the file system under test
  std::string output;
  const int status = runProgram(
      {*strace, "-f", "-tt", "-y", "-qq", "-o", trace.string(), "-e",
       "trace=openat,openat2,write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,renameat,"
       "renameat2,rename,close",
       ZORVIK_BINARY, "--state", "state", "C:\\OPUS.LOG"},
      output, work,
      {"ZORVIK_DRIVE_C=" + driveC.string(),
       "ASAN_OPTIONS=detect_leaks=0"});  // no leak check under ptrace
  ASSERT_EQ(status, 0) << output;

  EXPECT_EQ(readFile(driveC / "FILES" / "GAMES" / "FILES.BBS"),
            "---------------------------------------\r\n"
            "- Games\r\n"
            "CHESS.ZIP    <5> Chess for two\r\n"
            "GO.ZIP       <8> Go against the machine\r\n"
            "                 with a board of 19 lines\r\n");
  EXPECT_EQ(readFile(driveC / "FILES" / "TOOLS" / "FILES.BBS"),
            "zip.exe <12> Packer\r\n"
            "arj.exe <1> Another packer\r\n");
  EXPECT_EQ(readFile(driveC / "FILES" / "TEXT" / "FILES.BBS"),
            "FAQ.TXT      <42> Questions and answers\r\n");
  EXPECT_EQ(readFile(driveC / "FILES" / "MUSIC" / "FILES.BBS"), lists.at("MUSIC"));

  const OrderCheck check(parseTrace(readFile(trace), work), driveC, work / "state");
  std::set<std::string> renamed;
  for (const Call* rename : check.listRenames()) renamed.insert(rename->to);
  EXPECT_EQ(renamed, (std::set<std::string>{(driveC / "FILES/GAMES/FILES.BBS").string(),
                                            (driveC / "FILES/TOOLS/FILES.BBS").string(),
                                            (driveC / "FILES/TEXT/FILES.BBS").string()}))
      << "the renames over the lists, as the trace shows them";
  const std::vector<std::string> failures = check.failures();
  for (std::size_t i = 0; i < failures.size() && i < 12; ++i) ADD_FAILURE() << failures[i];
  if (!failures.empty()) {
    // The calls on the file system under test, for the reader of the failure.
    std::istringstream lines(readFile(trace));
    std::string calls;
    int shown = 0;
    for (std::string line; std::getline(lines, line) && shown < 400;) {
      if (line.find(root.string()) == std::string::npos) continue;
      calls += line.substr(0, 200) + "\n";
      ++shown;
    }
    ADD_FAILURE() << failures.size() << " rules broken (at most 12 shown above); the calls on "
                  << root << ":\n"
                  << calls;
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, DurableOrderTest, ::testing::Values("ext4", "xfs"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace zorvik::reliability
