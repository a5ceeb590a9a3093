/*
 * Checks how a Windows error code becomes a failure number and what reason text is left behind.
 * One table drives both tests, a row giving an error, the number expected at an open and the
 * number expected at a write. The reason is looked up by the returned number, which shows that
 * both mappings note it.
 */
#include "host/win32/win32_failure.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "host/failure_number.h"
#include "host/failure_reason.h"

namespace zorvik::host {
namespace {

// A row holds two numbers because the moment matters: ERROR_DISK_FULL gives kOpenRefused at an
// open and kDiskFull at a write.
struct ErrorCase {
  const char* name;
  DWORD error;
  int atOpen;
  int atWrite;
};

class Win32FailureTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Win32FailureTest, OpenAndWrite) {
  EXPECT_EQ(openFailureOf(GetParam().error), GetParam().atOpen);
  EXPECT_EQ(writeFailureOf(GetParam().error), GetParam().atWrite);
}

// The failure's reason is the system's message, one line without its full stop.
TEST_P(Win32FailureTest, TheSystemsMessageIsTheReason) {
  const std::string message = systemMessage(GetParam().error);
  // Fatal, because back() below has no defined result on an empty string.
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
  EXPECT_NE(message.back(), '.') << message;
  // The mapping runs first, as the argument, and notes the reason that failureReasonOf then finds.
  EXPECT_EQ(failureReasonOf(openFailureOf(GetParam().error)), message);
  EXPECT_EQ(failureReasonOf(writeFailureOf(GetParam().error)), message);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Errors, Win32FailureTest, ::testing::Values(
    ErrorCase{"FileNotFound", ERROR_FILE_NOT_FOUND, kNotFound, kWriteRefused},
    ErrorCase{"PathNotFound", ERROR_PATH_NOT_FOUND, kNotFound, kWriteRefused},
    ErrorCase{"AccessDenied", ERROR_ACCESS_DENIED, kOpenRefused, kWriteRefused},
    ErrorCase{"SharingViolation", ERROR_SHARING_VIOLATION, kOpenRefused, kWriteRefused},
    ErrorCase{"LockViolation", ERROR_LOCK_VIOLATION, kOpenRefused, kWriteRefused},
    ErrorCase{"TooManyOpenFiles", ERROR_TOO_MANY_OPEN_FILES, kNoHandle, kWriteRefused},
    ErrorCase{"NameTooLong", ERROR_FILENAME_EXCED_RANGE, kOpenInvalid, kWriteRefused},
    ErrorCase{"InvalidName", ERROR_INVALID_NAME, kOpenInvalid, kWriteRefused},
    ErrorCase{"NotEnoughMemory", ERROR_NOT_ENOUGH_MEMORY, kNoMemory, kWriteRefused},
    ErrorCase{"FileExists", ERROR_FILE_EXISTS, kCreateRaced, kWriteRefused},
    ErrorCase{"DiskFull", ERROR_DISK_FULL, kOpenRefused, kDiskFull},
    ErrorCase{"HandleDiskFull", ERROR_HANDLE_DISK_FULL, kOpenRefused, kDiskFull},
    ErrorCase{"WriteProtect", ERROR_WRITE_PROTECT, kOpenRefused, kWriteRefused}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zorvik::host
