/*
 * Gives each test a folder of its own on the real file system and maps it as drive C: in
 * `drives_`, from which the test can build a Win32Host. The helpers that write, read and list
 * files call Win32 directly, so what the host did is checked without going through the host;
 * startRewrite alone works through it. SetUp must have succeeded before the helpers are used, as
 * they build their paths from `folder_`.
 */
#ifndef ZORVIK_HOST_WIN32_TEST_FOLDER_H
#define ZORVIK_HOST_WIN32_TEST_FOLDER_H

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "host/win32/win32_host.h"

namespace zorvik::host {

// For the Windows host's tests: a fresh folder under the temporary folder,
// standing for drive C:, removed with all in it afterwards.
class Win32TestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH + 1];
    // Zero means failure. The path returned ends with a backslash, so the folder's name can be
    // appended as it is.
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temporary), 0u);
    // Static because each test gets a new fixture object: the counter tells the tests of one
    // process apart, the process number those of processes running side by side.
    static int serial = 0;
    folder_ = std::wstring(temporary) + L"zorvik-host-" + std::to_wstring(::GetCurrentProcessId()) +
              L"-" + std::to_wstring(++serial);
    // Fails if the folder already exists, so a test never starts among files left by an earlier
    // run.
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    drives_.set('C', folder_);
  }

  void TearDown() override { removeTree(folder_); }

  // Works depth first, since RemoveDirectoryW removes only an empty folder. Attributes are reset
  // before deleting because a read-only file would refuse to go.
  static void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        // Following these would recurse without end. The `continue` still evaluates the loop's
        // condition, so the search moves on.
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeTree(path);
        } else {
          ::DeleteFileW(path.c_str());
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
  }

  std::wstring at(std::wstring_view name) const { return folder_ + L"\\" + std::wstring(name); }

  // Replaces a file that exists already. A failed ASSERT leaves only this function; the calling
  // test goes on.
  void write(std::wstring_view name, std::string_view bytes) const {
    HANDLE file = ::CreateFileW(at(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ::CloseHandle(file);
  }

  // The whole file, or "(missing)".
  std::string contents(std::wstring_view name) const {
    // Sharing allows other readers only, so a file that another handle holds open for writing also
    // reads as "(missing)".
    HANDLE file = ::CreateFileW(at(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes;
    char block[64 * 1024];
    DWORD count = 0;
    // At the end of the file ReadFile succeeds with a count of zero, which ends the loop.
    while (::ReadFile(file, block, sizeof block, &count, nullptr) && count > 0) {
      bytes.append(block, count);
    }
    ::CloseHandle(file);
    return bytes;
  }

  // The names in the folder as the file system keeps them.
  std::set<std::wstring> names() const {
    std::set<std::wstring> listed;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(at(L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return listed;
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") listed.insert(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return listed;
  }

  // A list open for its rewrite with the replacement started: the state in
  // which the tests abandon, commit or interrupt it.
  struct StartedRewrite {
    Handle handle = -1;
    std::unique_ptr<Replacement> replacement;  // null when it could not start
  };
  // Uses EXPECT because ASSERT needs a function returning void. A test must therefore check
  // `replacement` itself before using it, and close the handle, which nothing here does.
  static StartedRewrite startRewrite(Win32Host& host, std::string_view name = "C:\\FILES.BBS") {
    StartedRewrite started;
    Opened opened = host.open(name, Access::kReadWrite);
    EXPECT_EQ(opened.failure, kNoFailure);
    if (opened.failure != kNoFailure) return started;
    started.handle = opened.handle;
    int failure = kNoFailure;
    started.replacement = host.replace(opened.handle, failure);
    EXPECT_EQ(failure, kNoFailure);
    return started;
  }

  std::wstring folder_;
  Win32DriveMap drives_;
};

}  // namespace zorvik::host

#endif
