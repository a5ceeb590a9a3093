// End-to-end harness: builds a throwaway directory tree, runs the built
// zorvik on it and compares standard output, standard error, the exit status
// and every file of the tree afterwards, byte for byte.
//
// A case is a `Case` value: the tree, the command, the expected streams and
// status, and the files expected to change. Expected bytes are written out in
// the tests themselves with the small helpers at the end of this header.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::e2e {

// The suite can also drive zorvik.exe under wine (the Windows build does):
// then the program is started through a launcher, and the sandbox root that
// environment values name is given as a Windows path (Z:\ is / under wine).
#ifdef ZORVIK_E2E_ON_WINDOWS
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// For a test that cannot hold on Windows: skips it there, saying why.
#define ZORVIK_SKIP_ON_WINDOWS(reason) \
  if (::zorvik::e2e::kOnWindows) GTEST_SKIP() << "not on Windows: " << (reason)

// What starts zorvik as a user whom permission bits bind: nothing for a
// user who is not root; for root, setpriv as nobody (65534). Nothing to
// start with when root has no setpriv (the test then skips with
// kNoOtherUser).
std::optional<std::vector<std::string>> startedAsAnotherUser();
inline constexpr const char* kNoOtherUser = "needs setpriv (util-linux) to run as another user";

// One entry of a directory tree. Paths are relative to the sandbox root, with
// "/" between components; parent directories are made as needed (mode 0755).
// Paths, link targets, arguments and environment values may hold the
// placeholders {root} (the sandbox root), {deadpid} (the number of a process
// that has ended) and {livepid} (the number of the running test process).
struct Node {
  enum class Kind { kFile, kDirectory, kSymlink };
  std::string path{};
  Kind kind = Kind::kFile;
  std::string bytes{};           // a file's contents, or a link's target
  std::optional<mode_t> mode{};  // permission bits; 0644 (0755 for a directory) when not given
};
using Tree = std::vector<Node>;

Node file(std::string path, std::string bytes, std::optional<mode_t> mode = std::nullopt);
Node directory(std::string path, std::optional<mode_t> mode = std::nullopt);
Node symlink(std::string path, std::string target);

struct Command {
  std::vector<std::string> arguments{};             // after the program's name
  std::vector<std::string> environment{};           // NAME=value, the whole environment
  std::string workingDirectory{};                   // relative to the root; empty for the root
  std::optional<std::string> standardInput{};       // through a pipe; /dev/null when not given
  std::optional<rlim_t> fileSizeLimit{};            // RLIMIT_FSIZE for the program
  std::optional<std::string> standardOutputPath{};  // stdout goes there instead of being captured
  std::vector<std::string> startedBy{};  // a program and its words that start zorvik (setpriv)
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended the program
};

// A fresh temporary directory, removed with everything in it at the end.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  std::string expand(std::string_view text) const;
  // As expand, with {root} as the program sees it (a Windows path there).
  std::string expandForProgram(std::string_view text) const;
  void build(const Tree& tree) const;
  Outcome run(const Command& command) const;
  // Every entry below the root, by relative path; links are not followed.
  std::map<std::string, Node> snapshot() const;

 private:
  std::string root_;
  std::string deadPid_;
};

struct Case {
  std::string name{};  // letters and digits only: it names the test
  Tree tree{};
  Command command{};
  std::string out{};  // the whole of standard output
  std::string err{};  // the whole of standard error
  int status = 0;
  Tree changes{};                      // entries that differ or appear afterwards
  std::vector<std::string> removed{};  // entries that are gone afterwards
  std::string notOnWindows{};          // why the case cannot hold there: skipped on Windows
};

// Builds the case's tree, runs its command and checks everything: streams,
// status, and that the tree afterwards is the tree before with exactly the
// given changes and removals (so a leftover temporary file is caught).
void runCase(const Case& testCase);

// Compares two byte strings and, when they differ, reports where.
void expectSameBytes(std::string_view what, std::string_view actual, std::string_view expected);

// Tree comparison on its own, for tests that build their expectations in code.
void expectTree(const std::map<std::string, Node>& actual,
                const std::map<std::string, Node>& expected);

class CaseTest : public ::testing::TestWithParam<Case> {};
std::string caseName(const ::testing::TestParamInfo<Case>& info);
void PrintTo(const Case& testCase, std::ostream* out);

// ---- Expected output -----------------------------------------------------

using Lines = std::vector<std::string>;
Lines operator+(Lines first, const Lines& second);

// `text` followed by blanks up to `width` columns; `text` must fit.
std::string padded(std::string_view text, std::size_t width);

// The 40-column entry of the message table, 1 to 8 (8 with the default
// support address).
std::string message(int number);

// The whole standard output of a run: the banner (its line, the default
// notice line, an empty line), then the given console lines, the first
// preceded by CR LF like every later one, and the final CR LF.
std::string screen(const Lines& afterBanner);

// A message, " " and a 64-column path (105 columns), cut into a console line
// of 79 and one of 26, then the empty line that follows it.
Lines rejection(int number, std::string_view path);

// The found message: the 12-column bare name, " was found in " and the
// 64-column list path (90 columns), cut into lines of 79 and 11.
Lines found(std::string_view bareName, std::string_view listPath);

// The report, then the line after it that says where and why ("zorvik: ",
// `explanation`, LF).
std::string explained(std::string report, std::string_view explanation);
// A file's host path as the program shows it, for a path relative to the
// sandbox root, its first component a drive's folder: "{root}/c/FILES/FILES.BBS"
// ("{root}/c\\FILES\\FILES.BBS" on Windows, the folder as ZORVIK_DRIVE_C gives
// it). A case's expected standard output and error may hold {root}.
std::string hostPathOf(std::string_view relative);
// The system's words for a failure: POSIX's or, under wine, Windows's.
inline std::string systemReason(std::string_view posix, std::string_view windows) {
  return std::string(kOnWindows ? windows : posix);
}

// The failure report on standard error, e.g. report("F6414", "OPEN", "C:\\OPUS").
std::string report(std::string_view failure, std::string_view operation,
                   std::string_view designation);

// The date and time every run's summary shows, unless a test sets
// ZORVIK_SUMMARY_DATE itself; and the summary line of a log with it.
inline constexpr std::string_view kSummaryDate = "1991-12-22 00:05:00";
std::string summary(std::string_view log, std::string_view outcomes);

// The environment that maps drive C to the directory "c" of the tree.
inline const std::vector<std::string> kDriveC = {"ZORVIK_DRIVE_C={root}/c"};

// A log line with a download entry, the file spec at column 29:
// "+ 15 Mar 21:04:11 " then "OPUS DL", three blanks and the file spec, CR LF.
std::string downloadEntry(std::string_view fileSpec);

}  // namespace zorvik::e2e
