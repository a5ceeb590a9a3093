/*
 * Turns Windows error codes into the program's failure numbers and notes the system's text as the
 * reason. An open and a write sort the code by separate tables, then both go through
 * refusedWith(), which hands the number back so that a caller can return it directly. The same
 * code can thus differ by operation: ERROR_ACCESS_DENIED is kOpenRefused for an open and
 * kWriteRefused for a write.
 */
#include "host/win32/win32_failure.h"

#include <windows.h>

#include "host/failure_number.h"
#include "host/failure_reason.h"

namespace zorvik::host {

std::string systemMessage(std::uint32_t error) {
  char text[512];
  DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // English messages may not be installed; language 0 lets the system pick one it has.
  if (length == 0) {
    length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              error, 0, text, sizeof text, nullptr);
  }
  std::string message(text, length);
  // System texts usually end in a period and a line break: "Access is denied." and its line break
  // become "Access is denied".
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  // Keeps the reason from being empty: an unknown code 54321 gives "Windows error 54321".
  if (message.empty()) message = "Windows error " + std::to_string(error);
  return message;
}

int refusedWith(int failure, std::uint32_t error) {
  // The string argument selects the overload below, so this does not call itself.
  return refusedWith(failure, systemMessage(error));
}

int refusedWith(int failure, std::string reason) {
  noteFailureReason(failure, std::move(reason));
  return failure;
}

namespace {

int openFailureNumber(std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return kNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kNoHandle;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return kOpenInvalid;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kNoMemory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kCreateRaced;
    default:  // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION...
      return kOpenRefused;
  }
}

int writeFailureNumber(std::uint32_t error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return kDiskFull;
    default:  // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_PROTECT...
      return kWriteRefused;
  }
}

}  // namespace

int openFailureOf(std::uint32_t error) { return refusedWith(openFailureNumber(error), error); }
int writeFailureOf(std::uint32_t error) { return refusedWith(writeFailureNumber(error), error); }

}  // namespace zorvik::host
