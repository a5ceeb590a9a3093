// The Windows host's files: opens and their failures, the NUL device, lists
// locked and rewritten while others change them, and the state files.
#include "host/win32/win32_host.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>  // needs windows.h before it
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "host/win32/win32_host_test_fixture.h"

namespace zorvik::host {
namespace {

using namespace std::chrono_literals;

TEST_F(Win32HostTest, TheReadOnlyAttributeRefusesWriting) {
  write(L"FILES.BBS", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesW(at(L"FILES.BBS").c_str(), FILE_ATTRIBUTE_READONLY));
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_EQ(host.open("C:\\FILES.BBS", Access::kReadWrite).failure, kOpenRefused);
  EXPECT_EQ(host.open("C:\\FILES.BBS", Access::kWriteOnly).failure, kOpenRefused);
  Opened reading = host.open("C:\\FILES.BBS", Access::kReadOnly);
  ASSERT_EQ(reading.failure, kNoFailure);
  host.close(reading.handle);
  EXPECT_EQ(contents(L"FILES.BBS"), "old\r\n");
}

TEST_F(Win32HostTest, ADirectoryExistsButCannotBeOpened) {
  ASSERT_TRUE(::CreateDirectoryW(at(L"OPUS").c_str(), nullptr));
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_TRUE(host.exists("C:\\OPUS"));
  for (Access access : {Access::kReadWrite, Access::kReadOnly, Access::kWriteOnly}) {
    EXPECT_EQ(host.open("C:\\OPUS", access).failure, kOpenRefused);
  }
}

TEST_F(Win32HostTest, AFileThatAnotherProgramHoldsIsRefused) {
  write(L"FILES.BBS", "old\r\n");
  // Opened without sharing, as a program that wants it for itself opens it.
  HANDLE held = ::CreateFileW(at(L"FILES.BBS").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_TRUE(host.exists("C:\\FILES.BBS"));
  for (Access access : {Access::kReadWrite, Access::kReadOnly, Access::kWriteOnly}) {
    EXPECT_EQ(host.open("C:\\FILES.BBS", access).failure, kOpenRefused);
  }
  ::CloseHandle(held);
  Opened opened = host.open("C:\\FILES.BBS", Access::kReadWrite);
  EXPECT_EQ(opened.failure, kNoFailure);
  host.close(opened.handle);
}

TEST_F(Win32HostTest, MissingFilesAndFoldersAreNotFound) {
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_FALSE(host.exists("C:\\GONE.ZIP"));
  EXPECT_EQ(host.open("C:\\GONE.ZIP", Access::kReadOnly).failure, kNotFound);
  EXPECT_EQ(host.open("C:\\GONE\\FILES.BBS", Access::kReadOnly).failure, kNotFound);
  EXPECT_EQ(host.create("C:\\GONE\\FILES.BBS").failure, kNotFound);
}

TEST_F(Win32HostTest, CreateMakesANewFileOnly) {
  Win32Host host(drives_, kOemUnitedStates);
  Opened created = host.create("C:\\NEW.BBS");
  ASSERT_EQ(created.failure, kNoFailure);
  host.close(created.handle);
  EXPECT_EQ(host.create("C:\\new.bbs").failure, kCreateRaced);
}

TEST_F(Win32HostTest, ARewriteKeepsTheListsAttributes) {
  write(L"FILES.BBS", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesW(at(L"FILES.BBS").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  if (!(::GetFileAttributesW(at(L"FILES.BBS").c_str()) & FILE_ATTRIBUTE_HIDDEN)) {
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  }
  Win32Host host(drives_, kOemUnitedStates);
  ASSERT_EQ(rewrite(host, "C:\\FILES.BBS", "new\r\n"), kNoFailure);
  EXPECT_EQ(contents(L"FILES.BBS"), "new\r\n");
  EXPECT_TRUE(::GetFileAttributesW(at(L"FILES.BBS").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
}

TEST_F(Win32HostTest, AnAbandonedRewriteLeavesTheOldListAndNoTemporary) {
  write(L"FILES.BBS", "old\r\n");
  Win32Host host(drives_, kOemUnitedStates);
  auto [handle, replacement] = startRewrite(host);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->write("half"), kNoFailure);
  EXPECT_EQ(names().size(), 2u);  // the temporary beside the list
  replacement->abandon();
  host.close(handle);
  EXPECT_EQ(contents(L"FILES.BBS"), "old\r\n");
  EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
}

TEST_F(Win32HostTest, TheNulDeviceReadsEmptyAndTakesARewrite) {
  Win32Host host(drives_, kOemUnitedStates);
  Opened opened = host.open("nul", Access::kReadWrite);
  ASSERT_EQ(opened.failure, kNoFailure);
  char buffer[16];
  ReadResult read = host.read(opened.handle, buffer);
  EXPECT_EQ(read.failure, kNoFailure);
  EXPECT_EQ(read.count, 0u);
  int failure = kNoFailure;
  auto replacement = host.replace(opened.handle, failure);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->write("line\r\n"), kNoFailure);
  EXPECT_EQ(replacement->commit(), kNoFailure);
  host.close(opened.handle);
}

// Process ids of running processes, and that of services.exe, which runs as
// long as the system does (under wine too).
struct Processes {
  std::set<DWORD> ids;
  DWORD services = 0;
};
Processes runningProcesses() {
  Processes processes;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return processes;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    processes.ids.insert(entry.th32ProcessID);
    if (_wcsicmp(entry.szExeFile, L"services.exe") == 0) processes.services = entry.th32ProcessID;
  }
  ::CloseHandle(snapshot);
  return processes;
}

TEST_F(Win32HostTest, TemporariesOfEndedRunsGoUnderTheListsLockAndThoseOfRunningOnesStay) {
  const Processes running = runningProcesses();
  if (running.services == 0) GTEST_SKIP() << "no services.exe to stand for a running run";
  const DWORD live = running.services;
  // Far above the numbers in use, so that no process started meanwhile gets it.
  DWORD dead = 4'000'000;
  while (running.ids.contains(dead)) dead += 4;
  const std::wstring liveName = L"FILES.BBS.zorvik-" + std::to_wstring(live) + L".tmp";
  const std::wstring deadName = L"FILES.BBS.zorvik-" + std::to_wstring(dead) + L".tmp";
  // A random name is a run's that held the list's lock.
  const std::wstring lockedName = L"FILES.BBS.zorvik-0123456789abcdef.tmp";
  write(L"FILES.BBS", "old\r\n");
  write(liveName, "in use");
  write(deadName, "left by a killed run");
  write(lockedName, "left by a killed run");
  write(L"FILES.BBS.zorvik-notapid.tmp", "not ours");

  Win32Host host(drives_, kOemUnitedStates);
  // A rewrite without the list's lock cannot know that they are dead.
  ASSERT_EQ(rewrite(host, "C:\\FILES.BBS", "unlocked\r\n"), kNoFailure);
  EXPECT_EQ(names().size(), 5u);
  auto [handle, read, replacement] = startListRewrite(host);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(read, "unlocked\r\n");
  ASSERT_EQ(replacement->write("new\r\n"), kNoFailure);
  ASSERT_EQ(replacement->commit(), kNoFailure);
  host.close(handle);
  EXPECT_EQ(names(),
            (std::set<std::wstring>{L"FILES.BBS", liveName, L"FILES.BBS.zorvik-notapid.tmp"}));
  EXPECT_EQ(contents(L"FILES.BBS"), "new\r\n");
}

TEST_F(Win32ListTest, AListIsLockedAgainstOtherRunsUntilItIsClosed) {
  write(L"FILES.BBS", "GAME.ZIP <1>\r\n");
  Win32Host first(drives_, kOemUnitedStates);
  Win32Host second(drives_, kOemUnitedStates, 30ms);
  Opened held = first.openList("C:\\FILES.BBS", Access::kReadWrite);
  ASSERT_EQ(held.failure, kNoFailure);
  EXPECT_EQ(second.openList("C:\\FILES.BBS", Access::kReadWrite).failure, kListBusy);
  // Readers that are not runs are not kept out.
  Opened reader = second.open("C:\\FILES.BBS", Access::kReadOnly);
  ASSERT_EQ(reader.failure, kNoFailure);
  EXPECT_EQ(readAll(second, reader.handle), "GAME.ZIP <1>\r\n");
  second.close(reader.handle);
  first.close(held.handle);
  Opened after = second.openList("C:\\FILES.BBS", Access::kReadWrite);
  EXPECT_EQ(after.failure, kNoFailure);
  second.close(after.handle);
}

TEST_F(Win32ListTest, AFolderOrADeviceIsNoList) {
  ASSERT_TRUE(::CreateDirectoryW(at(L"FILES.BBS").c_str(), nullptr));
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_EQ(host.openList("C:\\FILES.BBS", Access::kReadWrite).failure, kOpenRefused);
}

TEST_F(Win32ListTest, StateFilesAreLockedReadAndWrittenWhole) {
  std::string folder;
  for (wchar_t c : folder_) folder += static_cast<char>(c);
  Win32Host host(drives_, kOemUnitedStates);
  int failure = kNoFailure;
  {
    auto held = host.lock(folder + "\\state.lock", failure);
    ASSERT_EQ(failure, kNoFailure);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(host.writeWhole(folder + "\\state", "position 10\n", true), kNoFailure);
  }
  auto again = host.lock(folder + "\\state.lock", failure);
  EXPECT_EQ(failure, kNoFailure);
  std::string bytes;
  bool missing = true;
  EXPECT_EQ(host.readWhole(folder + "\\state", bytes, missing), kNoFailure);
  EXPECT_FALSE(missing);
  EXPECT_EQ(bytes, "position 10\n");
}

// A seek starts the count of what was read again, so that the rewrite's
// check finds the list as it was read.
TEST_F(Win32ListTest, ReadsAndSeeksKeepCountOfWhatTheRewriteChecks) {
  struct Case {
    const char* what;
    bool seeks;
    std::uint64_t to;
  };
  const Case cases[] = {
      {"read once", false, 0}, {"read again from the start", true, 0}, {"read on from 9", true, 9}};
  const std::string old = "GAME.ZIP <1>\r\nTOOL.ZIP <7>\r\n";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write(L"FILES.BBS", old);
    Win32Host host(drives_, kOemUnitedStates);
    Opened list = host.openList("C:\\FILES.BBS", Access::kReadWrite);
    ASSERT_EQ(list.failure, kNoFailure);
    std::string read = readAll(host, list.handle);
    if (test.seeks) {
      ASSERT_EQ(host.seek(list.handle, test.to), kNoFailure);
      read = readAll(host, list.handle);
    }
    EXPECT_EQ(read, old.substr(test.to));
    int failure = kNoFailure;
    auto replacement = host.replace(list.handle, failure);
    ASSERT_NE(replacement, nullptr);
    ASSERT_EQ(replacement->write("GAME.ZIP <2>\r\nTOOL.ZIP <7>\r\n"), kNoFailure);
    EXPECT_EQ(replacement->commit(), kNoFailure);
    host.close(list.handle);
    EXPECT_EQ(contents(L"FILES.BBS"), "GAME.ZIP <2>\r\nTOOL.ZIP <7>\r\n");
  }
}

TEST_F(Win32ListTest, AListStillMissingAfterItIsLookedForAgainIsPassedOver) {
  Win32Host host(drives_, kOemUnitedStates);
  EXPECT_EQ(host.openList("C:\\GONE.BBS", Access::kReadWrite).failure, kListMissing);
  EXPECT_EQ(host.openList("C:\\GONE\\FILES.BBS", Access::kReadWrite).failure, kListMissing);
}

// Lines that another writer added while the list was rewritten are taken
// in, wherever the new list is written: in a temporary beside it (its name
// under this process's number cleared first where a dead run left a file
// there) or, where that name cannot be cleared (another program holds the
// file), in place.
TEST_F(Win32ListTest, LinesAddedMeanwhileAreTakenInThroughATemporaryOrInPlace) {
  enum class Leftover { kNone, kLeft, kHeld };
  struct Case {
    const char* what;
    Leftover leftover;
  };
  const Case cases[] = {{"a temporary beside the list", Leftover::kNone},
                        {"its name cleared of a dead run's file", Leftover::kLeft},
                        {"in place, the name held by another program", Leftover::kHeld}};
  const std::wstring own =
      L"FILES.BBS.zorvik-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    write(L"FILES.BBS", "GAME.ZIP <1>\r\n");
    if (test.leftover != Leftover::kNone) write(own, "left behind");
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (test.leftover == Leftover::kHeld) {
      holder = ::CreateFileW(at(own).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    Win32Host host(drives_, kOemUnitedStates);
    auto [handle, read, replacement] = startListRewrite(host);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(read, "GAME.ZIP <1>\r\n");
    // A new file tells its identity before it is put in place; the list
    // rewritten in place has none of its own.
    EXPECT_EQ(replacement->identityAfterCommit().has_value(), test.leftover != Leftover::kHeld);
    ASSERT_EQ(replacement->write("GAME.ZIP <2>\r\n"), kNoFailure);
    append(L"FILES.BBS", "NEW.ZIP <1>\r\n");
    ASSERT_EQ(replacement->commit(), kListGrew);
    EXPECT_EQ(readAll(host, handle), "NEW.ZIP <1>\r\n");
    ASSERT_EQ(replacement->write("NEW.ZIP <1>\r\n"), kNoFailure);
    EXPECT_EQ(replacement->commit(), kNoFailure);
    host.close(handle);
    EXPECT_EQ(contents(L"FILES.BBS"), "GAME.ZIP <2>\r\nNEW.ZIP <1>\r\n");
    if (test.leftover == Leftover::kHeld) {
      EXPECT_EQ(names(), (std::set<std::wstring>{L"FILES.BBS", own}));
      ::CloseHandle(holder);
      ::DeleteFileW(at(own).c_str());
    } else {
      EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
    }
  }
}

// A list that another program changed otherwise while it was rewritten is
// left as that program left it, to be read again: one saved by an editor
// that puts a new file in place (a rename over a file that is open is
// refused on Windows; ReplaceFileW is not), and one rewritten in place and
// longer, which is no append.
TEST_F(Win32ListTest, AListChangedOtherwiseMeanwhileIsLeftToBeReadAgain) {
  const std::string edited = "GAME.ZIP <5>\r\nNEW.ZIP <1>\r\n";
  const std::function<void()> changes[] = {
      [&] {
        write(L"OTHER.BBS", edited);
        ASSERT_TRUE(::ReplaceFileW(at(L"FILES.BBS").c_str(), at(L"OTHER.BBS").c_str(), nullptr, 0,
                                   nullptr, nullptr));
      },
      [&] {
        HANDLE other = ::CreateFileW(at(L"FILES.BBS").c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(other, edited.data(), static_cast<DWORD>(edited.size()), &written,
                                nullptr));
        ::CloseHandle(other);
      }};
  for (const auto& change : changes) {
    SCOPED_TRACE(&change == &changes[0] ? "put in place" : "rewritten in place");
    write(L"FILES.BBS", "GAME.ZIP <1>\r\n");
    Win32Host host(drives_, kOemUnitedStates);
    auto [handle, read, replacement] = startListRewrite(host);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(read, "GAME.ZIP <1>\r\n");
    ASSERT_EQ(replacement->write("GAME.ZIP <2>\r\n"), kNoFailure);
    change();
    EXPECT_EQ(replacement->commit(), kListReplaced);
    host.close(handle);
    EXPECT_EQ(contents(L"FILES.BBS"), edited);
    EXPECT_EQ(names(), std::set<std::wstring>{L"FILES.BBS"});
  }
}

}  // namespace
}  // namespace zorvik::host
