// One download entry counted while another program acts on its list at each
// step of the list's rewrite: before the read, between the read and the
// temporary file, between the temporary's flush and its rename, after the
// rename, and before a rewrite in place. The same table runs on the scripted
// platform (every step, deterministically) and on the real POSIX files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting/file_area_list.h"
#include "counting/one_entry.h"
#include "counting/message_table.h"
#include "counting/run_context.h"
#include "host/virtual/scripted_host.h"
#include "host/virtual/scripted_platform.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/win32/win32_host.h"
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/posix/posix_host.h"
#include "host/posix/posix_test_fixture.h"
#endif

namespace zorvik::counting {
namespace {

using host::RewriteStep;

constexpr char kListName[] = "C:\\FILES\\FILES.BBS";
const std::string kList = "GAME.ZIP <1> A game\r\nOTHER.ZIP Other\r\n";
const std::string kCounted = "GAME.ZIP <2> A game\r\nOTHER.ZIP Other\r\n";

// Where the list lives, and another program that opened it before the run
// did and acts on it once, at one step: through what it opened, or by the
// list's name.
class Board {
 public:
  virtual ~Board() = default;
  virtual host::Host& host() = 0;
  virtual host::ListPlatform& platform() = 0;
  // The other program opens the list; it keeps it open until it acts.
  virtual void openOther() = 0;
  // Through what it opened (the replaced file once the new list is in
  // place), then it closes it.
  virtual void append(std::string_view bytes) = 0;
  virtual void overwrite(std::string bytes) = 0;  // the same file, a new time
  // By the list's name: a new file under it, or a link to a new file elsewhere.
  virtual void replace(std::string bytes) = 0;
  virtual void swapForLink(std::string bytes) = 0;
  // The list's bytes, by its name.
  virtual std::string list() = 0;
  virtual const std::string& console() = 0;
  virtual std::vector<int> answers() = 0;
  // Makes the list's directory take no new file; false where that cannot be.
  virtual bool refuseNewFiles() = 0;
  // Whether the other program can still change names in a directory that
  // takes no new file.
  virtual bool namesChangeWhereNoNewFiles() const = 0;
  // Whether a name can be made a link here.
  virtual bool linksWork() const { return true; }
  // Whether the platform can know that nobody else has the list open.
  virtual bool knowsWhenAlone() const { return true; }
};

class ScriptedBoard : public Board {
 public:
  ScriptedBoard() { platform_.put("FILES.BBS", kList); }
  host::Host& host() override { return host_; }
  host::ListPlatform& platform() override { return platform_; }
  void openOther() override { other_ = platform_.openOther("FILES.BBS"); }
  void append(std::string_view bytes) override {
    other_.append(bytes);
    other_.close();
  }
  void overwrite(std::string bytes) override {
    other_.overwrite(std::move(bytes));
    other_.close();
  }
  void replace(std::string bytes) override {
    other_.close();
    platform_.put("FILES.BBS", std::move(bytes));
  }
  void swapForLink(std::string bytes) override {
    other_.close();
    platform_.put("LINKED.BBS", std::move(bytes));
    platform_.link("FILES.BBS", "LINKED.BBS");
  }
  std::string list() override { return platform_.contents("FILES.BBS").value_or("(none)"); }
  const std::string& console() override { return host_.console(); }
  std::vector<int> answers() override { return host_.answers(); }
  bool refuseNewFiles() override {
    platform_.refuseNewFiles(true);
    return true;
  }
  bool namesChangeWhereNoNewFiles() const override { return true; }

 private:
  host::ScriptedPlatform platform_;
  host::ScriptedHost host_{platform_};
  host::ScriptedPlatform::OtherOpen other_;
};

// Passes every call on to the real host, keeping the console and what the
// lists' commits answered.
class RecordingHost : public host::Host {
 public:
  explicit RecordingHost(host::Host& base) : base_(base) {}
  const std::string& console() const { return console_; }
  const std::vector<int>& answers() const { return answers_; }

  void confineToDrives(bool confined = true) override { base_.confineToDrives(confined); }
  bool exists(std::string_view name) override { return base_.exists(name); }
  void letGoOfDirectories() override { base_.letGoOfDirectories(); }
  host::Opened open(std::string_view name, host::Access access) override {
    return base_.open(name, access);
  }
  host::Opened openList(std::string_view name, host::Access access) override {
    return base_.openList(name, access);
  }
  host::Opened openListAtOnce(std::string_view name, host::Access access) override {
    return base_.openListAtOnce(name, access);
  }
  host::Opened create(std::string_view name) override { return base_.create(name); }
  host::ReadResult read(host::Handle handle, std::span<char> into) override {
    return base_.read(handle, into);
  }
  void awaitWholeLines(host::Handle handle) override { base_.awaitWholeLines(handle); }
  void holdReadBytes(host::Handle handle, std::function<std::string_view()> held) override {
    base_.holdReadBytes(handle, std::move(held));
  }
  std::unique_ptr<host::Replacement> replace(host::Handle handle, int& failure) override;
  int close(host::Handle handle) override { return base_.close(handle); }
  int seek(host::Handle handle, std::uint64_t offset) override {
    return base_.seek(handle, offset);
  }
  host::DriveMapping drive(char letter) override { return base_.drive(letter); }
  std::optional<host::FileIdentity> identify(std::string_view name) override {
    return base_.identify(name);
  }
  std::optional<host::FileIdentity> identify(host::Handle handle) override {
    return base_.identify(handle);
  }
  std::string hostPath(std::string_view name) override { return base_.hostPath(name); }
  std::unique_ptr<host::Lock> lock(std::string_view path, int& failure) override {
    return base_.lock(path, failure);
  }
  host::OwnFileKind ownFileKind(std::string_view path) override { return base_.ownFileKind(path); }
  int readWhole(std::string_view path, std::string& bytes, bool& missing) override {
    return base_.readWhole(path, bytes, missing);
  }
  int writeWhole(std::string_view path, std::string_view bytes, bool durable) override {
    return base_.writeWhole(path, bytes, durable);
  }
  int writeAt(std::string_view path, std::uint64_t offset, std::string_view bytes) override {
    return base_.writeAt(path, offset, bytes);
  }
  int writeConsole(std::string_view bytes) override {
    console_.append(bytes);
    return kNoFailure;
  }
  void writeError(std::string_view bytes) override { base_.writeError(bytes); }

 private:
  host::Host& base_;
  std::string console_;
  std::vector<int> answers_;
};

std::unique_ptr<host::Replacement> RecordingHost::replace(host::Handle handle, int& failure) {
  std::unique_ptr<host::Replacement> replacement = base_.replace(handle, failure);
  if (!replacement) return nullptr;
  return std::make_unique<host::RecordedReplacement>(std::move(replacement), answers_);
}

#if defined(_WIN32)
// The list in a real folder, through the Windows host; the other
// program's changes get times of their own.
class Win32Board : public Board {
 public:
  Win32Board() {
    wchar_t temporary[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, temporary);
    static int serial = 0;
    root_ = std::wstring(temporary) + L"zorvik-writers-" +
            std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    ::CreateDirectoryW(root_.c_str(), nullptr);
    ::CreateDirectoryW((root_ + L"\\FILES").c_str(), nullptr);
    list_ = root_ + L"\\FILES\\FILES.BBS";
    write(list_, kList);
    drives_.set('C', root_);
    host_ = std::make_unique<host::Win32Host>(drives_, 437);
    recording_ = std::make_unique<RecordingHost>(*host_);
  }
  ~Win32Board() override {
    closeOther();
    recording_.reset();
    host_.reset();
    for (const wchar_t* name : {L"\\FILES\\FILES.BBS", L"\\FILES\\MADE.TMP"}) {
      ::DeleteFileW((root_ + name).c_str());
    }
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((root_ + L"\\FILES\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        ::DeleteFileW((root_ + L"\\FILES\\" + found.cFileName).c_str());
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW((root_ + L"\\FILES").c_str());
    ::RemoveDirectoryW(root_.c_str());
  }
  host::Host& host() override { return *recording_; }
  host::ListPlatform& platform() override { return host_->listPlatform(); }
  void openOther() override {
    other_ = ::CreateFileW(list_.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  void append(std::string_view bytes) override {
    LARGE_INTEGER zero{};
    ::SetFilePointerEx(other_, zero, nullptr, FILE_END);
    writeAll(other_, bytes);
    closeOther();
  }
  void overwrite(std::string bytes) override {
    LARGE_INTEGER zero{};
    ::SetFilePointerEx(other_, zero, nullptr, FILE_BEGIN);
    writeAll(other_, bytes);
    ::SetEndOfFile(other_);
    closeOther();
  }
  void replace(std::string bytes) override {
    closeOther();
    const std::wstring made = root_ + L"\\FILES\\MADE.TMP";
    write(made, bytes);
    // As a program that saves safely does; a rename over a file that is open
    // is refused.
    ASSERT_TRUE(::ReplaceFileW(list_.c_str(), made.c_str(), nullptr, 0, nullptr, nullptr))
        << ::GetLastError();
  }
  void swapForLink(std::string) override {}
  std::string list() override {
    HANDLE file = ::CreateFileW(list_.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes;
    char block[4096];
    DWORD count = 0;
    while (::ReadFile(file, block, sizeof block, &count, nullptr) && count > 0) {
      bytes.append(block, count);
    }
    ::CloseHandle(file);
    return bytes;
  }
  const std::string& console() override { return recording_->console(); }
  std::vector<int> answers() override { return recording_->answers(); }
  bool refuseNewFiles() override { return false; }
  bool namesChangeWhereNoNewFiles() const override { return false; }
  bool linksWork() const override { return false; }
  bool knowsWhenAlone() const override { return false; }

 private:
  static void writeAll(HANDLE file, std::string_view bytes) {
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  void write(const std::wstring& path, std::string_view bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    writeAll(file, bytes);
    stamp(file);
    ::CloseHandle(file);
  }
  // A time of its own for each change, in the year 2000 and later.
  void stamp(HANDLE file) {
    ULARGE_INTEGER at;
    at.QuadPart = 125'911'584'000'000'000ull + 100'000'000ull * static_cast<unsigned>(++changes_);
    FILETIME time{at.LowPart, at.HighPart};
    ::SetFileTime(file, nullptr, nullptr, &time);
  }
  void closeOther() {
    if (other_ == INVALID_HANDLE_VALUE) return;
    stamp(other_);
    ::CloseHandle(other_);
    other_ = INVALID_HANDLE_VALUE;
  }

  std::wstring root_;
  std::wstring list_;
  host::Win32DriveMap drives_;
  std::unique_ptr<host::Win32Host> host_;
  std::unique_ptr<RecordingHost> recording_;
  HANDLE other_ = INVALID_HANDLE_VALUE;
  int changes_ = 0;
};
#else
namespace fs = std::filesystem;


// The list in a real directory; the other program's changes get times of
// their own, so that a change is seen however coarse the file system's clock.
class PosixBoard : public Board {
 public:
  PosixBoard() {
    char pattern[] = "/tmp/zorvik-writers-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ + "/FILES");
    fs::create_directories(root_ + "/OTHER");
    write(list_ = root_ + "/FILES/FILES.BBS", kList);
    drives_.set('C', root_);
    host_ = std::make_unique<host::PosixHost>(drives_);
    recording_ = std::make_unique<RecordingHost>(*host_);
  }
  ~PosixBoard() override {
    if (immutable_) host::setImmutable(root_ + "/FILES", false);
    if (other_ >= 0) ::close(other_);
    fs::permissions(root_ + "/FILES", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  host::Host& host() override { return *recording_; }
  host::ListPlatform& platform() override { return host_->listPlatform(); }
  void openOther() override { other_ = ::open(list_.c_str(), O_WRONLY | O_CLOEXEC); }
  void append(std::string_view bytes) override {
    ASSERT_GE(::lseek(other_, 0, SEEK_END), 0);
    ASSERT_EQ(::write(other_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    closeOther();
  }
  void overwrite(std::string bytes) override {
    ASSERT_EQ(::pwrite(other_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(other_, static_cast<off_t>(bytes.size())), 0);
    closeOther();
  }
  void replace(std::string bytes) override {
    closeOther();
    const std::string made = root_ + "/FILES/made.tmp";
    write(made, bytes);
    ASSERT_EQ(::rename(made.c_str(), list_.c_str()), 0);
  }
  void swapForLink(std::string bytes) override {
    closeOther();
    write(root_ + "/OTHER/FILES.BBS", bytes);
    const std::string made = root_ + "/FILES/made.lnk";
    ASSERT_EQ(::symlink((root_ + "/OTHER/FILES.BBS").c_str(), made.c_str()), 0);
    ASSERT_EQ(::rename(made.c_str(), list_.c_str()), 0);
  }
  std::string list() override {
    std::ifstream in(list_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& console() override { return recording_->console(); }
  std::vector<int> answers() override { return recording_->answers(); }
  bool refuseNewFiles() override {
    // Without write bits, or for root immutable (root ignores the bits).
    if (::geteuid() != 0) return ::chmod((root_ + "/FILES").c_str(), 0555) == 0;
    return immutable_ = host::setImmutable(root_ + "/FILES", true);
  }
  bool namesChangeWhereNoNewFiles() const override { return false; }

 private:
  void write(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    stamp(path);
  }
  // A time of its own for each change, well in the past.
  void stamp(const std::string& path) {
    const timespec times[2] = {{946'684'800 + 10 * ++changes_, 0}, {946'684'800 + 10 * changes_, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  void closeOther() {
    if (other_ < 0) return;
    const timespec times[2] = {{946'684'800 + 10 * ++changes_, 0}, {946'684'800 + 10 * changes_, 0}};
    ::futimens(other_, times);
    ::close(other_);
    other_ = -1;
  }

  std::string root_;
  std::string list_;
  host::DriveMap drives_;
  std::unique_ptr<host::PosixHost> host_;
  std::unique_ptr<RecordingHost> recording_;
  int other_ = -1;
  int changes_ = 0;
  bool immutable_ = false;
};
#endif

enum class Act { kAppendLine, kAppendHalfLine, kEditSameLength, kInsertInPlace, kReplaceLonger,
                 kReplaceShorter, kSwapForLink };

struct WriterCase {
  std::string name;
  Act act;
  RewriteStep step;
  std::string list;          // as it ends, by its name
  std::vector<int> answers;  // of the list's commits
  // Where the platform cannot know that nobody else has the list open, when
  // they differ.
  std::vector<int> answersNotKnowingWhenAlone = {};
};

void act(Board& board, Act act) {
  switch (act) {
    case Act::kAppendLine:
      return board.append("NEW.ZIP New\r\n");
    case Act::kAppendHalfLine:
      return board.append("HALF.ZIP Ha");
    case Act::kEditSameLength:
      return board.overwrite("GAME.ZIP <1> A game\r\nOTHER.ZIP OTHER\r\n");
    case Act::kInsertInPlace:
      return board.overwrite("GAME.ZIP <1> A game\r\nINSERT.ZIP In\r\nOTHER.ZIP Other\r\n");
    case Act::kReplaceLonger:
      return board.replace("GAME.ZIP <5> A game\r\nOTHER.ZIP Other\r\nMORE.ZIP More\r\n");
    case Act::kReplaceShorter:
      return board.replace("GAME.ZIP <5> A game\r\n");
    case Act::kSwapForLink:
      return board.swapForLink("GAME.ZIP <7> Linked\r\n");
  }
}

void PrintTo(const WriterCase& test, std::ostream* out) { *out << test.name; }

std::vector<WriterCase> writerCases() {
  constexpr int kOk = kNoFailure;
  constexpr int kGrew = kListGrew;
  constexpr int kReplaced = kListReplaced;
  const std::string appended = kCounted + "NEW.ZIP New\r\n";
  const std::string edited = "GAME.ZIP <2> A game\r\nOTHER.ZIP OTHER\r\n";
  const std::string inserted = "GAME.ZIP <2> A game\r\nINSERT.ZIP In\r\nOTHER.ZIP Other\r\n";
  const std::string longer = "GAME.ZIP <6> A game\r\nOTHER.ZIP Other\r\nMORE.ZIP More\r\n";
  std::vector<WriterCase> cases;
  struct Step {
    const char* name;
    RewriteStep step;
  };
  const Step beforePlacing[] = {{"BeforeTheRead", RewriteStep::kRead},
                                {"BeforeTheTemporary", RewriteStep::kTemporary},
                                {"BeforeTheRename", RewriteStep::kPlacing},
                                {"InPlace", RewriteStep::kInPlace}};
  auto named = [](const char* act, const char* step) {
    return std::string(act) + step;
  };
  auto add = [&](std::string name, Act act, RewriteStep step, std::string list,
                 std::vector<int> answers, std::vector<int> notKnowing = {}) {
    cases.push_back(
        {std::move(name), act, step, std::move(list), std::move(answers), std::move(notKnowing)});
  };
  for (const Step& step : beforePlacing) {
    const bool beforeRead = step.step == RewriteStep::kRead;
    // Bytes added before the read are read with the list: the list it
    // locked is no longer as it was then, and is read again.
    add(named("AppendLine", step.name), Act::kAppendLine, step.step, appended,
        beforeRead ? std::vector{kReplaced, kOk} : std::vector{kGrew, kOk});
    // A half line read at the end is waited for until its writer let go of
    // the list, then taken as a line (where that cannot be known, the list
    // changed since its lock and is read again); added later it is kept as
    // it stands.
    add(named("AppendHalfLine", step.name), Act::kAppendHalfLine, step.step,
        beforeRead ? kCounted + "HALF.ZIP Ha\r\n" : kCounted + "HALF.ZIP Ha",
        beforeRead ? std::vector{kOk} : std::vector{kGrew, kOk},
        beforeRead ? std::vector{kReplaced, kOk} : std::vector<int>{});
    add(named("EditSameLength", step.name), Act::kEditSameLength, step.step, edited,
        {kReplaced, kOk});
    // Longer, but not by an append: read again, never taken for one.
    add(named("InsertInPlace", step.name), Act::kInsertInPlace, step.step, inserted,
        {kReplaced, kOk});
    add(named("ReplaceLonger", step.name), Act::kReplaceLonger, step.step, longer,
        {kReplaced, kOk});
    add(named("ReplaceShorter", step.name), Act::kReplaceShorter, step.step,
        "GAME.ZIP <6> A game\r\n", {kReplaced, kOk});
    add(named("SwapForLink", step.name), Act::kSwapForLink, step.step, "GAME.ZIP <8> Linked\r\n",
        {kReplaced, kOk});
  }
  // After the rename: bytes added to the replaced file are taken in; what
  // else is done to it is done to a file without a name; a new list put
  // under the name after this run's is the other program's to answer for.
  const RewriteStep placed = RewriteStep::kPlaced;
  add("AppendLineAfterTheRename", Act::kAppendLine, placed, appended, {kGrew, kOk});
  add("AppendHalfLineAfterTheRename", Act::kAppendHalfLine, placed, kCounted + "HALF.ZIP Ha",
      {kGrew, kOk});
  add("EditSameLengthAfterTheRename", Act::kEditSameLength, placed, kCounted, {kOk});
  add("InsertInPlaceAfterTheRename", Act::kInsertInPlace, placed, kCounted, {kOk});
  add("ReplaceLongerAfterTheRename", Act::kReplaceLonger, placed,
      "GAME.ZIP <5> A game\r\nOTHER.ZIP Other\r\nMORE.ZIP More\r\n", {kOk});
  add("ReplaceShorterAfterTheRename", Act::kReplaceShorter, placed, "GAME.ZIP <5> A game\r\n",
      {kOk});
  add("SwapForLinkAfterTheRename", Act::kSwapForLink, placed, "GAME.ZIP <7> Linked\r\n", {kOk});
  return cases;
}

// What the console shows for the entry when nobody else acts.
std::string undisturbedConsole(Board& board) {
  RunContext run(board.host(), Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(kListName), BareName("GAME.ZIP")));
  return board.console();
}

void runCase(Board& board, const std::string& expectedConsole, const WriterCase& test) {
  if (test.act == Act::kSwapForLink && !board.linksWork()) GTEST_SKIP() << "no links here";
  if (test.step == RewriteStep::kInPlace) {
    if (!board.refuseNewFiles()) GTEST_SKIP() << "no directory refusing files";
    if (!board.namesChangeWhereNoNewFiles() &&
        (test.act == Act::kReplaceLonger || test.act == Act::kReplaceShorter ||
         test.act == Act::kSwapForLink)) {
      GTEST_SKIP() << "names cannot change in a directory that takes no new file";
    }
  }
  board.openOther();
  bool acted = false;
  int steps = 0;
  board.platform().onStep([&](RewriteStep step) {
    // A protocol that goes round for ever fails here instead.
    if (++steps > 1000) throw std::runtime_error("the rewrite does not end");
    if (acted || step != test.step) return;
    acted = true;
    act(board, test.act);
  });
  RunContext run(board.host(), Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(kListName), BareName("GAME.ZIP")));
  board.platform().onStep(nullptr);
  EXPECT_TRUE(acted) << "the step was not reached";
  // Found and counted once, whatever was read again.
  EXPECT_EQ(board.console(), expectedConsole);
  EXPECT_EQ(run.statistics.counted, 1);
  EXPECT_EQ(board.list(), test.list);
  EXPECT_EQ(board.answers(), board.knowsWhenAlone() || test.answersNotKnowingWhenAlone.empty()
                                 ? test.answers
                                 : test.answersNotKnowingWhenAlone);
}

class OtherWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(OtherWriterTest, OnTheScriptedPlatform) {
  ScriptedBoard undisturbed;
  const std::string console = undisturbedConsole(undisturbed);
  ASSERT_EQ(undisturbed.list(), kCounted);
  ScriptedBoard board;
  runCase(board, console, GetParam());
}

#if defined(_WIN32)
TEST_P(OtherWriterTest, OnRealFiles) {
  Win32Board undisturbed;
  const std::string console = undisturbedConsole(undisturbed);
  ASSERT_EQ(undisturbed.list(), kCounted);
  Win32Board board;
  runCase(board, console, GetParam());
}
#else
TEST_P(OtherWriterTest, OnRealFiles) {
  PosixBoard undisturbed;
  const std::string console = undisturbedConsole(undisturbed);
  ASSERT_EQ(undisturbed.list(), kCounted);
  PosixBoard board;
  runCase(board, console, GetParam());
}
#endif

INSTANTIATE_TEST_SUITE_P(EachStep, OtherWriterTest, ::testing::ValuesIn(writerCases()),
                         [](const auto& info) { return info.param.name; });

// A list that grows twice during one rewrite: the second time, what was
// read is compared by its hash, the reader having read what was added into
// the buffer that held the rest. Appends are taken in both times; a rewrite
// in place that made the list longer is told from one.
TEST(AListThatGrowsTwice, IsComparedByWhatWasReadBothTimes) {
  struct Case {
    const char* what;
    std::string second;  // the whole list after the second change
    std::string list;
    std::vector<int> answers;
  };
  const std::string once = kList + "NEW.ZIP New\r\n";
  const Case cases[] = {
      {"appended twice", once + "NEWER.ZIP Newer\r\n",
       kCounted + "NEW.ZIP New\r\nNEWER.ZIP Newer\r\n", {kListGrew, kListGrew, kNoFailure}},
      {"appended, then rewritten longer in place",
       "GAME.ZIP <1> A game\r\nINSERT.ZIP In\r\nOTHER.ZIP Other\r\nNEW.ZIP New\r\n",
       "GAME.ZIP <2> A game\r\nINSERT.ZIP In\r\nOTHER.ZIP Other\r\nNEW.ZIP New\r\n",
       {kListGrew, kListReplaced, kNoFailure}}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    host::ScriptedPlatform platform;
    host::ScriptedHost host(platform);
    platform.put("FILES.BBS", kList);
    int placing = 0;
    platform.onStep([&](RewriteStep step) {
      if (step == RewriteStep::kTemporary && placing == 0) {
        host::ScriptedPlatform::OtherOpen other = platform.openOther("FILES.BBS");
        other.append("NEW.ZIP New\r\n");
        other.close();
      }
      if (step == RewriteStep::kPlacing && ++placing == 2) {
        host::ScriptedPlatform::OtherOpen other = platform.openOther("FILES.BBS");
        other.overwrite(test.second);
        other.close();
      }
    });
    RunContext run(host, Settings{"NOTICE", "sysop"});
    EXPECT_TRUE(countOneEntry(run, PathText(kListName), BareName("GAME.ZIP")));
    EXPECT_EQ(platform.contents("FILES.BBS"), test.list);
    EXPECT_EQ(host.answers(), test.answers);
  }
}

// A save in the manner of DOS programs: the old list removed, the new one
// renamed in a moment later. The list's name is missing when the rewrite
// looks at it again; it is looked for until it is back.
TEST(ListSavedByRemoveThenRename, IsLookedForAgainUntilItIsBack) {
  host::ScriptedPlatform platform;
  host::ScriptedHost host(platform);
  platform.put("FILES.BBS", kList);
  int pausesMissing = -1;
  platform.onStep([&](RewriteStep step) {
    if (step == RewriteStep::kPlacing && pausesMissing < 0) {
      platform.remove("FILES.BBS");
      pausesMissing = 0;
    }
  });
  platform.beforeCall([&](std::string_view primitive) {
    if (primitive == "pause" && pausesMissing >= 0 && ++pausesMissing == 3) {
      platform.put("FILES.BBS", "GAME.ZIP <4> A game\r\n");
    }
  });
  RunContext run(host, Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(kListName), BareName("GAME.ZIP")));
  EXPECT_EQ(platform.contents("FILES.BBS"), "GAME.ZIP <5> A game\r\n");
  EXPECT_EQ(run.statistics.counted, 1);
  EXPECT_EQ(host.errors(), "");
}

// Missing for longer than the wait: the entry is passed over as for a list
// missing at its first look (message 4), and the run goes on.
TEST(ListSavedByRemoveThenRename, StillMissingAfterTheWaitIsPassedOver) {
  host::ScriptedPlatform platform;
  host::ScriptedHost host(platform);
  platform.put("FILES.BBS", kList);
  platform.onStep([&](RewriteStep step) {
    if (step == RewriteStep::kPlacing) platform.remove("FILES.BBS");
  });
  RunContext run(host, Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(kListName), BareName("GAME.ZIP")));
  EXPECT_EQ(run.statistics.counted, 0);
  EXPECT_EQ(run.statistics.passedOver, 1);
  // In the found line's place: message 4, a blank and the list's name.
  const std::string missing =
      std::string(run.messages[MessageTable::kListNotFound].view()) + " " + kListName;
  EXPECT_TRUE(host.console().starts_with(missing)) << host.console();
  EXPECT_EQ(host.console().find("was found"), std::string::npos) << host.console();
  EXPECT_GE(platform.waited(), host::ListRewrite::kMissingWait);
  EXPECT_EQ(platform.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorvik::counting

namespace zorvik::counting {
namespace {

// Another program removes the entry's line while the commit puts the list in
// place: the list is read again and the entry says what it finds now, message
// 5 in place of the found line, and is counted as passed over.
TEST(ALineRemovedUnderTheCommit, GetsMessage5AndNoCount) {
  host::ScriptedPlatform platform;
  host::ScriptedHost host(platform);
  platform.put("FILES.BBS", kList);
  bool replaced = false;
  platform.onStep([&](RewriteStep step) {
    if (step == RewriteStep::kPlacing && !replaced) {
      replaced = true;
      platform.put("FILES.BBS", "OTHER.ZIP Other\r\n");
    }
  });
  RunContext run(host, Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(kListName), BareName("GAME.ZIP")));
  EXPECT_EQ(platform.contents("FILES.BBS"), "OTHER.ZIP Other\r\n");
  EXPECT_EQ(host.console().find("was found"), std::string::npos) << host.console();
  EXPECT_TRUE(host.console().starts_with(
      std::string(run.messages[MessageTable::kEntryNotFound].view()) + " " + kListName))
      << host.console();
  EXPECT_EQ(run.statistics.counted, 0);
  EXPECT_EQ(run.statistics.passedOver, 1);
}

}  // namespace
}  // namespace zorvik::counting
