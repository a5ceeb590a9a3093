// Helpers of the reliability tests: a scratch directory on the real file
// system, whole-file reads and writes, and the built zorvik started as a
// child process whose end, signal and peak memory are known.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::reliability {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A fresh directory under TMPDIR (or /tmp), removed with all it holds.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorvik-reliability.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Ended {
  int status = -1;        // the exit status, or -1 when a signal ended the process
  int signal = 0;         // the signal that ended it, or 0
  long peakMemoryKb = 0;  // the child's maximum resident set size
  double seconds = 0;
};

// zorvik running with drive C: mapped to `driveC`, in the directory `work`,
// its standard output and error going to the files `out` and `err`, started
// with the signals `ignored` ignored (as nohup starts a program).
class ZorvikProcess {
 public:
  ZorvikProcess(const std::vector<std::string>& arguments, const fs::path& driveC,
                const fs::path& work, const fs::path& out, const fs::path& err,
                const std::vector<int>& ignored = {})
      : started_(std::chrono::steady_clock::now()) {
    std::vector<std::string> words = {ZORVIK_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string drive = "ZORVIK_DRIVE_C=" + driveC.string();
    std::vector<char*> envp = {drive.data(), nullptr};

    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || outFd < 0 || errFd < 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      for (int signal : ignored) ::signal(signal, SIG_IGN);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ZorvikProcess() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  ZorvikProcess(const ZorvikProcess&) = delete;
  ZorvikProcess& operator=(const ZorvikProcess&) = delete;

  pid_t pid() const { return pid_; }

  void kill() { ::kill(pid_, SIGKILL); }

  // Whether it has not ended yet (it is not waited for).
  bool running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  Ended wait() {
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    ended_ = true;
    Ended result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    result.peakMemoryKb = usage.ru_maxrss;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  std::chrono::steady_clock::time_point started_;
};

struct RunResult {
  Ended ended;
  std::string out;
  std::string err;
};

// Runs zorvik to its end on the log `logName` (a DOS name) with drive C:
// mapped to `driveC`; its streams are kept beside the drive.
inline RunResult runZorvik(const fs::path& driveC, std::string_view logName) {
  const fs::path out = driveC.parent_path() / "stdout";
  const fs::path err = driveC.parent_path() / "stderr";
  ZorvikProcess process({std::string(logName)}, driveC, driveC.parent_path(), out, err);
  RunResult run;
  run.ended = process.wait();
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

}  // namespace zorvik::reliability
