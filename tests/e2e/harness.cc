/*
 * Turns a declarative test case into real files, a real child process and a set of comparisons.
 * runCase drives it: a Sandbox builds the tree, its snapshot with the case's removals and changes
 * applied becomes the expected state, the command runs, and a second snapshot is compared with
 * that state. Placeholders are expanded late, because the sandbox root and the process numbers
 * exist only once a Sandbox does. Mismatches are reported as non-fatal test failures, so one run
 * can show several, while failures of the setup itself throw. The functions at the end only
 * assemble expected text and touch neither files nor processes.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zorvik::e2e {
namespace fs = std::filesystem;
namespace {

// The two settings of the build, with their defaults; a build that changes
// them passes them to this test program under the same names.
#ifdef ZORVIK_NOTICE_LINE
constexpr std::string_view kNoticeLine = ZORVIK_NOTICE_LINE;
#else
constexpr std::string_view kNoticeLine = "Download counts for Opus FILES.BBS lists";
#endif
#ifdef ZORVIK_SUPPORT_ADDRESS
constexpr std::string_view kSupportAddress = ZORVIK_SUPPORT_ADDRESS;
#else
constexpr std::string_view kSupportAddress = "sysop";
#endif

constexpr int kTimeoutSeconds = 20;
constexpr std::size_t kWholeShowLimit = 600;

// Sanitizer settings of the test run reach the program too.
constexpr std::array<std::string_view, 4> kPassedThrough = {
    "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS=", "TMPDIR="};

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Makes CR, LF and other unprintable bytes visible in failure messages; byte 0x1A, for example, is
// shown as \x1A. A backslash is doubled so that a literal \r in the data cannot be mistaken for a
// CR. The loop variable is unsigned so that bytes from 128 up stay positive in the comparisons and
// in the hex form.
std::string escaped(std::string_view bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (c < 32 || c >= 127) {
      // Room for the backslash, the x, two hex digits and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string kindName(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::kFile:
      return "file";
    case Node::Kind::kDirectory:
      return "directory";
    case Node::Kind::kSymlink:
      return "symlink";
  }
  return "?";
}

// build sets this mode and expectTree compares with it, so an entry without a mode means the same
// default on both sides.
mode_t modeOf(const Node& node) {
  if (node.mode) return *node.mode;
  return node.kind == Node::Kind::kDirectory ? 0755 : 0644;
}

// symlink_status looks at the parent itself, so a link standing there counts as present even when
// its target does not exist.
void makeParents(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (!parent.empty() && !fs::exists(fs::symlink_status(parent))) {
    fs::create_directories(parent);
  }
}

// The number of a process that has just ended and been reaped.
std::string endedProcessNumber() {
  pid_t child = ::fork();
  // _exit skips exit handlers and the flushing of stdio buffers, which the child holds as copies
  // from the test process and would otherwise run or write a second time.
  if (child == 0) ::_exit(0);
  if (child < 0) throw std::runtime_error("fork failed");
  ::waitpid(child, nullptr, 0);
  return std::to_string(child);
}

// Makes every directory below `root` writable and searchable again, so that
// the tree can be removed whatever a test left.
void unlockDirectories(const fs::path& root) {
  std::error_code ignored;
  // The root comes first, since the iterator must be able to open it. Below it, each directory is
  // unlocked before the increment that descends into it.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links and so does fs::permissions; without the link check, a link to a
    // directory outside the tree would have its target's mode changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
}

// Both ends of a pipe. There is no destructor: Sandbox::run closes the ends itself, as the moment
// of closing is what signals end of file.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps stray pipe ends out of the started program. The copies that dup2 makes
    // on 0, 1 and 2 do not carry the flag and survive the execve.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = ends[0];
    write = ends[1];
  }
};

// The -1 left behind marks the descriptor as finished; the poll loop in run relies on it, and it
// makes repeated calls harmless.
void closeIfOpen(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

}  // namespace

Node file(std::string path, std::string bytes, std::optional<mode_t> mode) {
  return Node{std::move(path), Node::Kind::kFile, std::move(bytes), mode};
}

Node directory(std::string path, std::optional<mode_t> mode) {
  return Node{std::move(path), Node::Kind::kDirectory, {}, mode};
}

Node symlink(std::string path, std::string target) {
  // Links carry the fixed mode 0777, the same value snapshot records for them, so their modes
  // compare equal.
  return Node{std::move(path), Node::Kind::kSymlink, std::move(target), 0777};
}

Sandbox::Sandbox() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zorvik-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // Taken once per sandbox, so {deadpid} gives the same number in the tree, the command and the
  // expected output.
  deadPid_ = endedProcessNumber();
}

// Permissions are opened first because remove_all cannot empty a directory that a test left
// without write or search permission. Errors are dropped, as a destructor must not throw.
Sandbox::~Sandbox() {
  unlockDirectories(root_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// On Windows {root} is replaced here first, so the expand that follows finds only the process
// numbers left to fill in. A root of /tmp/zorvik-e2e-abc becomes Z:\tmp\zorvik-e2e-abc; slashes
// elsewhere in `text` stay as they are.
std::string Sandbox::expandForProgram(std::string_view text) const {
  if (!kOnWindows) return expand(text);
  std::string windowsRoot = "Z:" + root_;
  std::replace(windowsRoot.begin(), windowsRoot.end(), '/', '\\');
  std::string result = replaceAll(std::string(text), "{root}", windowsRoot);
  return expand(result);
}

std::string Sandbox::expand(std::string_view text) const {
  std::string result = replaceAll(std::string(text), "{root}", root_);
  result = replaceAll(std::move(result), "{deadpid}", deadPid_);
  return replaceAll(std::move(result), "{livepid}", std::to_string(::getpid()));
}

// Entries are made in the order given. For a user bound by permission bits, a directory without
// write permission therefore has to come after the entries inside it. chmod follows creation
// because the umask of the test process would otherwise trim the requested mode. File contents are
// written literally; only paths and link targets are expanded.
void Sandbox::build(const Tree& tree) const {
  for (const Node& node : tree) {
    fs::path path = fs::path(root_) / expand(node.path);
    makeParents(path);
    switch (node.kind) {
      case Node::Kind::kFile: {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(node.bytes.data(), static_cast<std::streamsize>(node.bytes.size()));
        // Closing before the check makes an error in flushing the last buffered bytes show up in
        // the stream state.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + path.string());
        ::chmod(path.c_str(), modeOf(node));
        break;
      }
      case Node::Kind::kDirectory:
        fs::create_directories(path);
        ::chmod(path.c_str(), modeOf(node));
        break;
      case Node::Kind::kSymlink:
        fs::create_symlink(expand(node.bytes), path);
        break;
    }
  }
}

std::map<std::string, Node> Sandbox::snapshot() const {
  std::map<std::string, Node> entries;
  // By default this iterator does not descend through links to directories, so a link is recorded
  // as one entry and cannot lead out of the tree.
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator();
       ++it) {
    std::string path = it->path().string();
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) continue;
    Node node;
    // Lexically: fs::relative would follow a link to its target's name.
    node.path = it->path().lexically_relative(root_).generic_string();
    node.mode = status.st_mode & 07777;
    if (S_ISLNK(status.st_mode)) {
      node.kind = Node::Kind::kSymlink;
      node.bytes = fs::read_symlink(it->path()).string();
      node.mode = 0777;
    } else if (S_ISDIR(status.st_mode)) {
      node.kind = Node::Kind::kDirectory;
    } else {
      node.kind = Node::Kind::kFile;
      node.bytes = readWholeFile(path);
    }
    entries[node.path] = std::move(node);
  }
  return entries;
}

std::optional<std::vector<std::string>> startedAsAnotherUser() {
  // An empty list, unlike nullopt, means the tests can go ahead with no starter at all.
  if (::geteuid() != 0) return std::vector<std::string>{};
  if (::access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
  return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups"};
}

// With the log "opus.log" and the outcomes "2 counted" the line is "zorvik: 1991-12-22 00:05:00
// opus.log: 2 counted". An empty log drops its name together with the blank before it.
std::string summary(std::string_view log, std::string_view outcomes) {
  std::string line = "zorvik: " + std::string(kSummaryDate);
  if (!log.empty()) line += " " + std::string(log);
  return line + ": " + std::string(outcomes) + "\n";
}

// Forks, execs and then serves all three pipes from one poll loop, so that neither side can block
// the other on a full pipe. The result is gathered in an Outcome; a run past the time limit is
// killed and also recorded as a test failure.
Outcome Sandbox::run(const Command& command) const {
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> argumentTexts = {ZORVIK_BINARY};
#ifdef ZORVIK_E2E_LAUNCHER
  argumentTexts.insert(argumentTexts.begin(), ZORVIK_E2E_LAUNCHER);
#endif
  // Inserted last, hence foremost: the final order is startedBy, the launcher if there is one, the
  // program, its arguments. The first word is handed to execve, which does not search PATH, so
  // startedBy has to begin with a path.
  argumentTexts.insert(argumentTexts.begin(), command.startedBy.begin(), command.startedBy.end());
  for (const std::string& argument : command.arguments) {
    argumentTexts.push_back(expandForProgram(argument));
  }
  std::vector<std::string> environmentTexts;
  bool dated = false;
  for (const std::string& setting : command.environment) {
    environmentTexts.push_back(expandForProgram(setting));
    dated = dated || setting.starts_with("ZORVIK_SUMMARY_DATE=");
  }
  // Added only when the test gave no date of its own, so the variable does not appear twice.
  if (!dated) environmentTexts.push_back("ZORVIK_SUMMARY_DATE=" + std::string(kSummaryDate));
  // Nothing else is inherited from the test process, which keeps a developer's own settings from
  // changing the results.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view setting = *entry;
    for (std::string_view kept : kPassedThrough) {
      if (setting.starts_with(kept)) environmentTexts.emplace_back(setting);
    }
  }
  // argv and envp point into the strings of the two text vectors, so they are filled only once
  // those vectors are complete; a later push_back could leave the pointers dangling.
  std::vector<char*> argv;
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);
  const std::string directory = (fs::path(root_) / expand(command.workingDirectory)).string();
  const std::string outputPath =
      command.standardOutputPath ? expand(*command.standardOutputPath) : std::string();

  Pipe input;
  Pipe output;
  Pipe error;
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // An ignored signal stays ignored across execve. Setting both to default lets the program meet
    // them as usual, whatever the test process does with them. The fixed umask likewise makes the
    // modes of files it creates predictable.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
    ::sigaction(SIGXFSZ, &standard, nullptr);
    ::umask(022);
    int in = command.standardInput ? input.read : ::open("/dev/null", O_RDONLY);
    // Opened before the chdir below, so a relative standardOutputPath is resolved against the test
    // process's directory, not the command's working directory; {root} avoids the question.
    int out = command.standardOutputPath
                  ? ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                  : output.write;
    // Setup failures end the child with 126 and a failed execve with 127, so both reach the test
    // as an unexpected exit status.
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(error.write, 2) < 0 || ::chdir(directory.c_str()) != 0) {
      ::_exit(126);
    }
    if (command.fileSizeLimit) {
      struct rlimit limit {
        *command.fileSizeLimit, *command.fileSizeLimit
      };
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  // The parent has to drop its copies of the child's ends: while it held a write end, reading the
  // output would never reach end of file.
  closeIfOpen(input.read);
  closeIfOpen(output.write);
  closeIfOpen(error.write);
  if (!command.standardInput) closeIfOpen(input.write);
  // Poll reports room for some bytes, not for the whole input. A blocking write of a large input
  // could stall here while the program waits for its own output to be read.
  if (input.write >= 0) ::fcntl(input.write, F_SETFL, O_NONBLOCK);
  // A program that stops reading its input must not stop the harness.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);

  Outcome outcome;
  std::string_view pendingInput;
  if (command.standardInput) pendingInput = *command.standardInput;
  // Input given as an empty string still goes through the pipe; closing it at once gives the
  // program an immediate end of file.
  if (pendingInput.empty()) closeIfOpen(input.write);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  bool timedOut = false;
  while (output.read >= 0 || error.read >= 0 || input.write >= 0) {
    // Rebuilt each round, so finished descriptors drop out and the loop ends when all three are
    // closed.
    std::vector<pollfd> watched;
    if (output.read >= 0) watched.push_back({output.read, POLLIN, 0});
    if (error.read >= 0) watched.push_back({error.read, POLLIN, 0});
    if (input.write >= 0) watched.push_back({input.write, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    // After an interruption the remaining time is computed afresh, so signals cannot stretch the
    // limit.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (const pollfd& entry : watched) {
      // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the read
      // below then returns 0 and marks the end.
      if (entry.revents == 0) continue;
      if (entry.fd == input.write) {
        ssize_t written = ::write(input.write, pendingInput.data(), pendingInput.size());
        if (written > 0) pendingInput.remove_prefix(static_cast<std::size_t>(written));
        // A program that has closed its input makes the write fail with EPIPE; the rest is dropped
        // and the pipe closed, which is not an error of the run.
        if (written < 0 && errno != EAGAIN && errno != EINTR) pendingInput = {};
        if (pendingInput.empty()) closeIfOpen(input.write);
        continue;
      }
      char buffer[65536];
      ssize_t count = ::read(entry.fd, buffer, sizeof buffer);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string& into = entry.fd == output.read ? outcome.out : outcome.err;
      if (count <= 0) {
        closeIfOpen(entry.fd == output.read ? output.read : error.read);
      } else {
        into.append(buffer, static_cast<std::size_t>(count));
      }
    }
  }
  // The kill comes before waitpid, which would otherwise wait for a program that may never end.
  if (timedOut) ::kill(child, SIGKILL);
  closeIfOpen(input.write);
  closeIfOpen(output.read);
  closeIfOpen(error.read);
  ::sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  // A program ended by SIGKILL (9) gives 137, the way a shell reports it; a timed-out run normally
  // shows this too.
  if (WIFSIGNALED(status)) outcome.status = 128 + WTERMSIG(status);
  if (timedOut) ADD_FAILURE() << "zorvik did not end within " << kTimeoutSeconds << " s";
  return outcome;
}

void expectSameBytes(std::string_view what, std::string_view actual, std::string_view expected) {
  if (actual == expected) return;
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  std::size_t line =
      1 + static_cast<std::size_t>(std::count(expected.begin(), expected.begin() + at, '\n'));
  // Long strings are shown as a window of 120 bytes starting up to 40 before the difference: a
  // difference at byte 1000 shows bytes 960 to 1079 of each, as far as they reach.
  std::size_t from = at < 40 ? 0 : at - 40;
  std::ostringstream shown;
  shown << what << " differs at byte " << at << " (line " << line << "); sizes: actual "
        << actual.size() << ", expected " << expected.size() << "\n";
  if (actual.size() <= kWholeShowLimit && expected.size() <= kWholeShowLimit) {
    shown << "  actual:   \"" << escaped(actual) << "\"\n"
          << "  expected: \"" << escaped(expected) << "\"";
  } else {
    shown << "  actual   from byte " << from << ": \""
          << escaped(actual.substr(std::min(from, actual.size()), 120)) << "\"\n"
          << "  expected from byte " << from << ": \""
          << escaped(expected.substr(std::min(from, expected.size()), 120)) << "\"";
  }
  ADD_FAILURE() << shown.str();
}

// The first pass reports entries that are missing or differ, the second those nobody expected. A
// wrong kind ends the check of that entry, since the mode and bytes of, say, a link and a file are
// not comparable.
void expectTree(const std::map<std::string, Node>& actual,
                const std::map<std::string, Node>& expected) {
  for (const auto& [path, want] : expected) {
    auto found = actual.find(path);
    if (found == actual.end()) {
      ADD_FAILURE() << kindName(want.kind) << " " << path << " is missing afterwards";
      continue;
    }
    const Node& got = found->second;
    if (got.kind != want.kind) {
      ADD_FAILURE() << path << " is a " << kindName(got.kind) << ", expected a "
                    << kindName(want.kind);
      continue;
    }
    if (modeOf(got) != modeOf(want)) {
      ADD_FAILURE() << path << " has mode " << std::oct << modeOf(got) << ", expected "
                    << modeOf(want);
    }
    expectSameBytes(path, got.bytes, want.bytes);
  }
  for (const auto& [path, got] : actual) {
    if (!expected.contains(path)) {
      ADD_FAILURE() << "unexpected " << kindName(got.kind) << " " << path
                    << " afterwards (a leftover?)";
    }
  }
}

void runCase(const Case& testCase) {
  if (kOnWindows && !testCase.notOnWindows.empty()) {
    GTEST_SKIP() << "not on Windows: " << testCase.notOnWindows;
  }
  Sandbox sandbox;
  sandbox.build(testCase.tree);
  // Taken from disk rather than from the case's tree, so parent directories made along the way are
  // included with their real modes.
  std::map<std::string, Node> expected = sandbox.snapshot();
  for (const std::string& path : testCase.removed) {
    // Only the named entry is erased: a directory that goes away needs its contents listed in
    // `removed` as well. A name that is not there is a mistake in the case and is reported instead
    // of passing unnoticed.
    if (expected.erase(sandbox.expand(path)) == 0) {
      ADD_FAILURE() << "the case removes " << path << ", which its tree does not hold";
    }
  }
  for (const Node& change : testCase.changes) {
    Node node = change;
    node.path = sandbox.expand(change.path);
    // File contents stay literal, as they do in build; only a link's target is expanded.
    if (node.kind == Node::Kind::kSymlink) node.bytes = sandbox.expand(change.bytes);
    auto before = expected.find(node.path);
    // A change without a mode keeps the one the entry had before, so a file built as 0600 must
    // still be 0600 after being rewritten. A new entry gets the default of its kind.
    if (!node.mode) node.mode = before != expected.end() ? before->second.mode : modeOf(node);
    expected[node.path] = std::move(node);
  }

  Outcome outcome = sandbox.run(testCase.command);
  EXPECT_EQ(outcome.status, testCase.status) << "exit status";
  expectSameBytes("stdout", outcome.out, sandbox.expandForProgram(testCase.out));
  expectSameBytes("stderr", outcome.err, sandbox.expandForProgram(testCase.err));
  expectTree(sandbox.snapshot(), expected);
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// googletest calls this to print a parameter; without it a failing case would be shown as a dump
// of the object's raw bytes.
void PrintTo(const Case& testCase, std::ostream* out) { *out << testCase.name; }

// Lines is an alias for a standard vector, so argument-dependent lookup does not find this
// operator; it has to be visible where it is used, as it is inside this namespace.
Lines operator+(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Throws instead of cutting, because text that is too wide would shift every column after it and
// make the expected bytes wrong.
std::string padded(std::string_view text, std::size_t width) {
  if (text.size() > width) {
    throw std::invalid_argument("padded: \"" + std::string(text) + "\" is wider than " +
                                std::to_string(width));
  }
  std::string result(text);
  result.append(width - text.size(), ' ');
  return result;
}

std::string message(int number) {
  // clang-format off
  static constexpr std::array<std::string_view, 7> kTexts = {
      "Opus LOG drive, path/filespec not found!",
      "ext .MO .TU .WE .TH .FR .SA .SU ignored!",
      "File is not available for download!",
      "File area FILES.BBS not found!",
      "File entry not found in FILES.BBS!",
      "<#> not found, adding!",
      "<###> exceeds 999, skipping entry!",
  };
  // clang-format on
  if (number == 8) {
    // The address and the "!" share columns 33 to 40; the rest is cut.
    std::string text = "Unknown error, ship log file to " + std::string(kSupportAddress) + "!";
    // The fixed words take 32 columns. With the address "sysop" the text is 38 characters long and
    // gets two blanks; an address of eight or more characters pushes the "!" off the end.
    return padded(std::string_view(text).substr(0, 40), 40);
  }
  // at() throws for numbers outside the table: 9 is past its end, and 0 wraps to a huge index.
  return padded(kTexts.at(static_cast<std::size_t>(number - 1)), 40);
}

std::string screen(const Lines& afterBanner) {
  std::string bytes = "ZORVIK - The Velmontra version 0.92\r\n" + std::string(kNoticeLine) + "\r\n";
  // Each line is preceded by CR LF, not followed by one. For the single line "A" the notice is
  // followed by CR LF, CR LF, "A" and the final CR LF.
  for (const std::string& line : afterBanner) bytes += "\r\n" + line;
  return bytes + "\r\n";
}

Lines rejection(int number, std::string_view path) {
  // The path starts after 41 columns, so its first 38 characters fall on the first line. A path of
  // 17 characters fits there whole, and the second line is 26 blanks, which still have to match.
  std::string text = message(number) + " " + padded(path, 64);
  return {text.substr(0, 79), text.substr(79), ""};
}

Lines found(std::string_view bareName, std::string_view listPath) {
  // The path starts after 26 columns, leaving 53 of its characters on the first line. Unlike
  // rejection, no empty line follows.
  std::string text = padded(bareName, 12) + " was found in " + padded(listPath, 64);
  return {text.substr(0, 79), text.substr(79)};
}

std::string report(std::string_view failure, std::string_view operation,
                   std::string_view designation) {
  return "\r\nrun-time error " + std::string(failure) + ": " + std::string(operation) + "(" +
         std::string(designation) + ")\r\n\r\n";
}

// The added line ends in a bare LF, while the report before it uses CR LF.
std::string explained(std::string report, std::string_view explanation) {
  return report + "zorvik: " + std::string(explanation) + "\n";
}

std::string hostPathOf(std::string_view relative) {
  std::string path = "{root}/" + std::string(relative);
  // On Windows the drive's folder stands as its variable gives it (kDriveC:
  // "{root}/c"), the names beneath it joined by '\\'.
  if (kOnWindows) {
    // The search starts behind "{root}/", so it finds the slash after the drive's folder: index 8
    // in "{root}/c/FILES/FILES.BBS". That slash and all later ones are turned; a path with no
    // further component stays unchanged.
    const std::size_t drive = path.find('/', std::string_view("{root}/").size());
    if (drive != std::string::npos) std::replace(path.begin() + drive, path.end(), '/', '\\');
  }
  return path;
}

std::string downloadEntry(std::string_view fileSpec) {
  return "+ 15 Mar 21:04:11 OPUS DL   " + std::string(fileSpec) + "\r\n";
}

}  // namespace zorvik::e2e
