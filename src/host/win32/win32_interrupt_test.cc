#include "host/win32/win32_interrupt.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "host/win32/win32_host.h"
#include "host/win32/win32_test_folder.h"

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
class InterruptedRewriteTest : public Win32TestFolder {
 protected:
  void SetUp() override {
    Win32TestFolder::SetUp();
    if (HasFatalFailure()) return;
    write(L"FILES.BBS", "old\r\n");
  }

  std::string contents() const { return Win32TestFolder::contents(L"FILES.BBS"); }
};

TEST_F(InterruptedRewriteTest, AnInterruptRemovesTheOpenTemporaryAndKeepsTheOldList) {
  Win32Host host(drives_, kOemUnitedStates);
  auto [handle, replacement] = startRewrite(host);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->write("new\r\n"), kNoFailure);
  ASSERT_EQ(names().size(), 2u);  // the temporary beside the list
  removeNotedTemporary();
  // The rewrite going on (the process would have ended): the temporary goes
  // with its handle, and nothing takes the list's place.
  EXPECT_NE(replacement->commit(), kNoFailure);
  host.close(handle);
  EXPECT_EQ(contents(), "old\r\n");
  EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
}

TEST_F(InterruptedRewriteTest, AnInterruptAfterThePlacingLeavesTheNewList) {
  Win32Host host(drives_, kOemUnitedStates);
  auto [handle, replacement] = startRewrite(host);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->write("new\r\n"), kNoFailure);
  ASSERT_EQ(replacement->commit(), kNoFailure);
  removeNotedTemporary();
  host.close(handle);
  EXPECT_EQ(contents(), "new\r\n");
  EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
}

// An interrupt on another thread at any moment of a rewrite, from its start
// to after its end: the list is old or new, and no temporary is left.
TEST_F(InterruptedRewriteTest, AnInterruptRacingTheRewriteLeavesTheListOldOrNew) {
  const std::string fresh = std::string(256 << 10, 'n') + "\r\n";
  auto rewrite = [&](bool interrupted, std::chrono::microseconds delay) {
    Win32Host host(drives_, kOemUnitedStates);
    auto [handle, replacement] = startRewrite(host);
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
    host.close(handle);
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
    write(L"FILES.BBS", "old\r\n");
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
