#include "host/win32_interrupt.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "host/win32_host.h"

namespace zorvik::host {
namespace {

constexpr unsigned kOemUnitedStates = 437;

TEST(StatusAtInterrupt, IsThatOfTheCorrespondingSignalOnLinux) {
  EXPECT_EQ(statusAtInterrupt(CTRL_C_EVENT), 130);
  EXPECT_EQ(statusAtInterrupt(CTRL_BREAK_EVENT), 130);
  EXPECT_EQ(statusAtInterrupt(CTRL_CLOSE_EVENT), 129);
  EXPECT_EQ(statusAtInterrupt(CTRL_SHUTDOWN_EVENT), 143);
  EXPECT_EQ(statusAtInterrupt(CTRL_LOGOFF_EVENT), std::nullopt);
}

// A list being rewritten in a fresh folder standing for drive C:, and what
// an interrupt does to it: removeNotedTemporary is what the console handler
// runs before the process ends.
class InterruptedRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH + 1];
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temporary), 0u);
    static int serial = 0;
    folder_ = std::wstring(temporary) + L"zorvik-interrupt-" +
              std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    drives_.set('C', folder_);
    HANDLE file = ::CreateFileW(list().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, "old\r\n", 5, &written, nullptr);
    ::CloseHandle(file);
  }

  void TearDown() override {
    for (const std::wstring& name : names()) ::DeleteFileW((folder_ + L"\\" + name).c_str());
    ::RemoveDirectoryW(folder_.c_str());
  }

  std::wstring list() const { return folder_ + L"\\FILES.BBS"; }

  std::string contents() const {
    HANDLE file = ::CreateFileW(list().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes(2 << 20, '\0');
    DWORD count = 0;
    ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
    ::CloseHandle(file);
    bytes.resize(count);
    return bytes;
  }

  std::set<std::wstring> names() const {
    std::set<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((folder_ + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") found.insert(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return found;
  }

  std::wstring folder_;
  Win32DriveMap drives_;
};

TEST_F(InterruptedRewriteTest, AnInterruptRemovesTheOpenTemporaryAndKeepsTheOldList) {
  Win32Host host(drives_, kOemUnitedStates);
  Opened opened = host.open("C:\\FILES.BBS", Access::kReadWrite);
  ASSERT_EQ(opened.failure, kNoFailure);
  int failure = kNoFailure;
  auto replacement = host.replace(opened.handle, failure);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->write("new\r\n"), kNoFailure);
  ASSERT_EQ(names().size(), 2u);  // the temporary beside the list
  removeNotedTemporary();
  // The rewrite going on (the process would have ended): the temporary goes
  // with its handle, and nothing takes the list's place.
  EXPECT_NE(replacement->commit(), kNoFailure);
  host.close(opened.handle);
  EXPECT_EQ(contents(), "old\r\n");
  EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
}

TEST_F(InterruptedRewriteTest, AnInterruptAfterThePlacingLeavesTheNewList) {
  Win32Host host(drives_, kOemUnitedStates);
  Opened opened = host.open("C:\\FILES.BBS", Access::kReadWrite);
  ASSERT_EQ(opened.failure, kNoFailure);
  int failure = kNoFailure;
  auto replacement = host.replace(opened.handle, failure);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->write("new\r\n"), kNoFailure);
  ASSERT_EQ(replacement->commit(), kNoFailure);
  removeNotedTemporary();
  host.close(opened.handle);
  EXPECT_EQ(contents(), "new\r\n");
  EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
}

// An interrupt on another thread at any moment of a rewrite, from its start
// to after its end: the list is old or new, and no temporary is left.
TEST_F(InterruptedRewriteTest, AnInterruptRacingTheRewriteLeavesTheListOldOrNew) {
  const std::string fresh = std::string(256 << 10, 'n') + "\r\n";
  auto rewrite = [&](bool interrupted, std::chrono::microseconds delay) {
    Win32Host host(drives_, kOemUnitedStates);
    Opened opened = host.open("C:\\FILES.BBS", Access::kReadWrite);
    ASSERT_EQ(opened.failure, kNoFailure);
    int failure = kNoFailure;
    auto replacement = host.replace(opened.handle, failure);
    ASSERT_NE(replacement, nullptr);
    std::thread interrupt([&] {
      if (!interrupted) return;
      std::this_thread::sleep_for(delay);
      InterruptsHeldOff heldOff;  // as the handler: the rewrite waits from here
      removeNotedTemporary();
    });
    for (int i = 0; i < 4; ++i) replacement->write(fresh + std::to_string(i));
    replacement->commit();
    interrupt.join();
    replacement.reset();
    host.close(opened.handle);
  };
  const auto start = std::chrono::steady_clock::now();
  rewrite(false, {});
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string renewed = contents();
  ASSERT_EQ(renewed.size(), 4 * fresh.size() + 4);
  int kept = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // The list back to the old one, then a rewrite interrupted at a moment
    // between its start and a little after its end.
    HANDLE file = ::CreateFileW(list().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, "old\r\n", 5, &written, nullptr);
    ::CloseHandle(file);
    rewrite(true, took * round / 32);
    const std::string after = contents();
    if (after == "old\r\n") {
      ++kept;
    } else {
      EXPECT_TRUE(after == renewed) << "a list of " << after.size() << " bytes";
    }
    EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
  }
  // Early interrupts keep the old list; the last ones come after the end.
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 40);
}

}  // namespace
}  // namespace zorvik::host
