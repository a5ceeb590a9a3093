/*
 * Tries the file helpers on real files in a folder made for each test, and the beneath check on
 * plain strings. The fixture owns the folder and the handles opened through it, so a test may drop
 * out at a fatal assertion and still be cleaned up after. The cases cover names that differ in
 * case alone, the several forms of a path, and a state file that is missing, replaced twice and
 * read back.
 */
#include "host/win32/win32_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/failure_number.h"

namespace zorvik::host::win32 {
namespace {

class Win32FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH + 1];
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, temporary), 0u);
    // The process number keeps test programs running side by side apart, and the serial number
    // keeps the tests of one process apart.
    static int serial = 0;
    folder_ = std::wstring(temporary) + L"zorvik-file-" + std::to_wstring(::GetCurrentProcessId()) +
              L"-" + std::to_wstring(++serial);
    ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
  }
  void TearDown() override {
    // Handles go first: a deleted file keeps its place in the folder while a handle is open, and a
    // folder that is not empty cannot be removed.
    for (HANDLE handle : handles_) ::CloseHandle(handle);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder_ + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      // The search also yields "." and "..", on which the deletion fails without effect.
      do {
        ::DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(folder_.c_str());
  }

  std::wstring at(std::wstring_view name) const { return folder_ + L"\\" + std::wstring(name); }

  HANDLE open(std::wstring_view name, DWORD disposition = OPEN_ALWAYS) {
    HANDLE handle = ::CreateFileW(at(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) handles_.push_back(handle);
    return handle;
  }

  std::wstring folder_;
  std::vector<HANDLE> handles_;
};

TEST_F(Win32FileTest, StampsTellFilesApartAndShowTheSize) {
  HANDLE first = open(L"a.bbs");
  // OPEN_ALWAYS finds the existing a.bbs here, as names differing in case designate one file;
  // b.bbs is a new one.
  HANDLE again = open(L"A.BBS");
  HANDLE other = open(L"b.bbs");
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(first, "12345", 5, &written, nullptr));
  auto a = stampOf(first), b = stampOf(again), c = stampOf(other);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->sameFile(*b));
  EXPECT_FALSE(a->sameFile(*c));
  // The five bytes went in through the first handle, yet the stamp of the second shows them, since
  // the size belongs to the file.
  EXPECT_EQ(b->size, 5u);
}

TEST_F(Win32FileTest, TheFinalPathHasTheCaseOnDisk) {
  open(L"files.bbs");
  // OPEN_EXISTING makes the open fail if the other spelling does not find the file, where
  // OPEN_ALWAYS would create a second one.
  HANDLE handle = open(L"FILES.BBS", OPEN_EXISTING);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  auto path = finalPathOf(handle);
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->starts_with(L"\\\\?\\"));
  EXPECT_TRUE(path->ends_with(L"\\files.bbs")) << std::string(path->begin(), path->end());
  EXPECT_TRUE(isBeneath(*path, folder_));
}

struct BeneathCase {
  const wchar_t* path;
  const wchar_t* root;
  bool beneath;
};

TEST(IsBeneathTest, ComponentsWithoutRegardToCase) {
  // The false cases fail for different reasons: BBSX shares the root's letters but goes on past
  // them, A.ZIP lies above the root, and D: is another drive.
  const BeneathCase cases[] = {
      {L"\\\\?\\C:\\BBS\\FILES\\A.ZIP", L"\\\\?\\C:\\BBS", true},
      {L"\\\\?\\C:\\BBS", L"\\\\?\\C:\\BBS", true},
      {L"\\\\?\\c:\\bbs\\files", L"C:\\BBS\\", true},
      {L"\\\\?\\C:\\BBSX\\A.ZIP", L"\\\\?\\C:\\BBS", false},
      {L"\\\\?\\C:\\A.ZIP", L"\\\\?\\C:\\BBS", false},
      {L"\\\\?\\D:\\BBS\\A.ZIP", L"\\\\?\\C:\\BBS", false},
      {L"\\\\?\\C:\\ANY\\A.ZIP", L"\\\\?\\C:\\", true},
      {L"\\\\?\\UNC\\server\\share\\A.ZIP", L"\\\\server\\share", true},
  };
  for (const BeneathCase& test : cases) {
    EXPECT_EQ(isBeneath(test.path, test.root), test.beneath)
        << std::wstring(test.path).size() << " under " << std::wstring(test.root).size();
  }
}

TEST_F(Win32FileTest, WholeFilesAreWrittenAtOnceAndReadBack) {
  std::string bytes;
  bool missing = false;
  EXPECT_EQ(readWholeFile(at(L"state"), bytes, missing), kNoFailure);
  EXPECT_TRUE(missing);
  ASSERT_EQ(writeWholeFile(at(L"state"), "first\n", true), kNoFailure);
  ASSERT_EQ(writeWholeFile(at(L"state"), "second\n", false), kNoFailure);
  EXPECT_EQ(readWholeFile(at(L"state"), bytes, missing), kNoFailure);
  EXPECT_FALSE(missing);
  EXPECT_EQ(bytes, "second\n");
  // The rename used up the temporary, so nothing is left beside the file.
  EXPECT_EQ(::GetFileAttributesW(at(L"state.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  // The temporary cannot be created in a folder that does not exist, so the failure is that of an
  // open, not of a write.
  EXPECT_EQ(writeWholeFile(at(L"gone\\state"), "x", true), kNotFound);
}

}  // namespace
}  // namespace zorvik::host::win32
