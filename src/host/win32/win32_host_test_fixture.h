// For the Windows host's tests: the host's fixtures over a fresh folder.
// Several test files include this: its classes are outside any unnamed
// namespace, as GoogleTest wants one fixture class for a suite's tests.
#ifndef ZORVIK_HOST_WIN32_HOST_TEST_FIXTURE_H
#define ZORVIK_HOST_WIN32_HOST_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/win32/win32_host.h"
#include "host/win32/win32_test_folder.h"

namespace zorvik::host {

inline constexpr unsigned kOemUnitedStates = 437;

class Win32HostTest : public Win32TestFolder {
 protected:
  // Opens the list, writes the new contents through a replacement, commits.
  int rewrite(Win32Host& host, std::string_view name, std::string_view bytes) {
    Opened opened = host.open(name, Access::kReadWrite);
    if (opened.failure != kNoFailure) return opened.failure;
    int failure = kNoFailure;
    auto replacement = host.replace(opened.handle, failure);
    if (replacement == nullptr) return failure;
    if (int written = replacement->write(bytes)) return written;
    int committed = replacement->commit();
    host.close(opened.handle);
    return committed;
  }

  static std::string readAll(Win32Host& host, Handle handle) {
    std::string bytes;
    char block[256];
    for (;;) {
      ReadResult read = host.read(handle, block);
      if (read.failure != kNoFailure || read.count == 0) return bytes;
      bytes.append(block, read.count);
    }
  }

  // C:\FILES.BBS opened with its lock and read whole, its rewrite started.
  struct StartedListRewrite {
    Handle handle = -1;
    std::string read;                          // the list's bytes
    std::unique_ptr<Replacement> replacement;  // null when it could not start
  };
  static StartedListRewrite startListRewrite(Win32Host& host) {
    StartedListRewrite started;
    Opened opened = host.openList("C:\\FILES.BBS", Access::kReadWrite);
    EXPECT_EQ(opened.failure, kNoFailure);
    if (opened.failure != kNoFailure) return started;
    started.handle = opened.handle;
    // Held as a reader holds what it read, for the check of a list that grew.
    auto held = std::make_shared<std::string>(readAll(host, opened.handle));
    host.holdReadBytes(opened.handle, [held] { return std::string_view(*held); });
    started.read = *held;
    int failure = kNoFailure;
    started.replacement = host.replace(opened.handle, failure);
    EXPECT_EQ(failure, kNoFailure);
    return started;
  }
};

class Win32ListTest : public Win32HostTest {
 protected:
  static std::string currentFolderName() {
    wchar_t current[MAX_PATH + 1];
    DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, current);
    std::wstring path(current, length);
    std::string name;
    for (wchar_t c : path.substr(path.rfind(L'\\') + 1)) name += static_cast<char>(c);
    return name;
  }

  void append(std::wstring_view name, std::string_view bytes) {
    HANDLE file = ::CreateFileW(at(name).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
  }
};

}  // namespace zorvik::host

#endif
