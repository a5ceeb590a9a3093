/*
 * Runs the Windows list platform against real files on disk, covering its lock, its calls at an
 * offset, its status queries and its search for names. The tests write a file, open it through the
 * fixture and pass the HANDLE, cast to NativeFile, to the platform. They then compare the
 * platform's answers with the file's bytes, its position or the names left in the folder. Opened
 * handles gather in handles_, which is shared with the teardown, so a test that closes one itself
 * must also take it off that list.
 */
#include "host/win32/win32_list_platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/win32/win32_calls.h"
#include "host/win32/win32_host.h"
#include "host/win32/win32_test_folder.h"

namespace zorvik::host {
namespace {

constexpr unsigned kOemUnitedStates = 437;

class Win32ListPlatformTest : public Win32TestFolder {
 protected:
  // Handles go first: a file that is still open can keep its name, and so its folder, from being
  // removed.
  void TearDown() override {
    closeAll();
    Win32TestFolder::TearDown();
  }

  // Clearing the list lets a test call this early; the teardown's second call then finds nothing
  // to close twice.
  void closeAll() {
    for (HANDLE handle : handles_) ::CloseHandle(handle);
    handles_.clear();
  }

  // Sharing read, write and delete lets several handles to one file coexist, and lets the file be
  // replaced while one is open.
  NativeFile open(std::wstring_view name) {
    HANDLE handle = ::CreateFileW(at(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    handles_.push_back(handle);
    return reinterpret_cast<NativeFile>(handle);
  }

  // A move of zero bytes from the current position changes nothing but reports where the handle
  // stands.
  static std::uint64_t positionOf(NativeFile file) {
    LARGE_INTEGER zero{}, position{};
    ::SetFilePointerEx(reinterpret_cast<HANDLE>(file), zero, &position, FILE_CURRENT);
    return static_cast<std::uint64_t>(position.QuadPart);
  }

  // Declared before platform_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  Win32Host host_{drives_, kOemUnitedStates};
  Win32ListPlatform platform_{host_};
  std::vector<HANDLE> handles_;
};

TEST_F(Win32ListPlatformTest, TheLockKeepsOtherHandlesFromLockingButNotItsOwnFromTheBytes) {
  write(L"FILES.BBS", "GAME.ZIP <1>\r\n");
  const NativeFile holder = open(L"FILES.BBS");
  const NativeFile other = open(L"FILES.BBS");
  ASSERT_EQ(platform_.tryLock(holder), ListPlatform::LockTry::kTaken);
  EXPECT_EQ(platform_.tryLock(other), ListPlatform::LockTry::kBusy);
  // Beyond the end too: what another writer would add is covered.
  OVERLAPPED beyond{};
  // The high half counts units of 4 GiB, so 0x10 asks for one byte at 64 GiB, far past the 14
  // bytes of the list.
  beyond.OffsetHigh = 0x10;
  EXPECT_FALSE(::LockFileEx(reinterpret_cast<HANDLE>(other),
                            LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond));
  // The run reads and rewrites the list through the locked handle.
  char bytes[32];
  EXPECT_EQ(platform_.readAt(holder, bytes, 0), 14u);
  EXPECT_EQ(platform_.writeAt(holder, "GAME.ZIP <2>\r\n", 0), kNoFailure);
  EXPECT_EQ(platform_.setLength(holder, 14), kNoFailure);
  platform_.unlock(holder);
  EXPECT_EQ(platform_.tryLock(other), ListPlatform::LockTry::kTaken);
  EXPECT_EQ(platform_.tryLock(holder), ListPlatform::LockTry::kBusy);
  // The second handle still holds the lock, which would refuse reads of these bytes through any
  // other handle.
  closeAll();
  EXPECT_EQ(contents(L"FILES.BBS"), "GAME.ZIP <2>\r\n");
}

// The calls that take an offset leave the position where the list's reads
// left it, as pread, pwrite and ftruncate do.
TEST_F(Win32ListPlatformTest, CallsAtAnOffsetKeepThePosition) {
  struct Case {
    const char* what;
    std::function<void(ListPlatform&, NativeFile)> call;
    std::string after;  // the file's bytes
  };
  // The write at 12 in a 10-byte file leaves a gap of two zero bytes, hence 14 in all; the length
  // is spelled out because a plain literal would end at the first zero.
  const Case cases[] = {
      {"a read",
       [](ListPlatform& p, NativeFile f) {
         char into[4];
         EXPECT_EQ(p.readAt(f, into, 6), 4u);
       },
       "0123456789"},
      {"a read past the end",
       [](ListPlatform& p, NativeFile f) {
         char into[4];
         EXPECT_EQ(p.readAt(f, into, 40), 0u);
       },
       "0123456789"},
      {"a write",
       [](ListPlatform& p, NativeFile f) { EXPECT_EQ(p.writeAt(f, "ab", 12), kNoFailure); },
       std::string("0123456789\0\0ab", 14)},
      {"a cut", [](ListPlatform& p, NativeFile f) { EXPECT_EQ(p.setLength(f, 7), kNoFailure); },
       "0123456"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Written afresh each round, since the write and the cut change the bytes.
    write(L"LIST", "0123456789");
    const NativeFile file = open(L"LIST");
    char first[5];
    DWORD count = 0;
    // Moves the position to 5, which none of the calls uses as its offset or would end at, so a
    // call that moved it would show.
    ASSERT_TRUE(::ReadFile(reinterpret_cast<HANDLE>(file), first, 5, &count, nullptr));
    test.call(platform_, file);
    EXPECT_EQ(positionOf(file), 5u);
    ::CloseHandle(reinterpret_cast<HANDLE>(file));
    // Already closed above, so it must not stay for closeAll to close again.
    handles_.pop_back();
    EXPECT_EQ(contents(L"LIST"), test.after);
  }
}

TEST_F(Win32ListPlatformTest, StatusTellsDiskFilesFromDevicesAndFollowsTheName) {
  write(L"Files.bbs", "12345");
  const NativeFile file = open(L"FILES.BBS");
  const std::optional<FileStatus> status = platform_.statusOf(file);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->regular);
  EXPECT_EQ(status->size, 5u);
  // The file's time and the wall clock count from the same start.
  EXPECT_LT(std::abs(platform_.wallSeconds() - status->modifiedSeconds), 24 * 3600);

  // Opened as FILES.BBS but stored as Files.bbs: the name has to come from the system, not from
  // the path given.
  const ListFile list = Win32ListPlatform::fileOf(file, win32::literalPath(at(L"FILES.BBS")));
  EXPECT_EQ(list.name, "Files.bbs");  // as on disk
  std::optional<FileStatus> named = platform_.statusByName(list);
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->sameFile(*status));
  EXPECT_TRUE(named->sameTime(*status));
  // Another file put under the name, as an editor saves it.
  write(L"OTHER", "other");
  // The first handle stays open throughout, so its status still describes the old file while the
  // name now leads to the new one.
  ASSERT_TRUE(
      ::ReplaceFileW(at(L"Files.bbs").c_str(), at(L"OTHER").c_str(), nullptr, 0, nullptr, nullptr));
  named = platform_.statusByName(list);
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->sameFile(*status));

  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  handles_.push_back(nul);
  const std::optional<FileStatus> device = platform_.statusOf(reinterpret_cast<NativeFile>(nul));
  // A device yields a status marked as not regular, rather than no status at all.
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->regular);
}

TEST_F(Win32ListPlatformTest, NamesHoldingThePartAreFoundAndRemoved) {
  write(L"FILES.BBS", "list");
  write(L"FILES.BBS.zorvik-12.tmp", "");
  write(L"OTHER.BBS.zorvik-0123456789abcdef.tmp", "");
  write(L"FILES.BBS.tmp", "");
  const ListFile list =
      Win32ListPlatform::fileOf(open(L"FILES.BBS"), win32::literalPath(at(L"FILES.BBS")));
  std::vector<std::string> names = platform_.namesHolding(list, ".zorvik-");
  // The order in which a folder lists its names is not promised.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FILES.BBS.zorvik-12.tmp",
                                             "OTHER.BBS.zorvik-0123456789abcdef.tmp"}));
  EXPECT_TRUE(platform_.removeName(list, "FILES.BBS.zorvik-12.tmp"));
  // The name is already gone, and a removal that removes nothing reports false.
  EXPECT_FALSE(platform_.removeName(list, "FILES.BBS.zorvik-12.tmp"));
  // The local vector hides the fixture's names(), hence the explicit this.
  EXPECT_EQ(this->names(), (std::set<std::wstring>{L"FILES.BBS", L"FILES.BBS.tmp",
                                                   L"OTHER.BBS.zorvik-0123456789abcdef.tmp"}));
}

}  // namespace
}  // namespace zorvik::host
