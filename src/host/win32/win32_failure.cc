#include "host/win32/win32_failure.h"

#include <windows.h>

#include "host/failure_number.h"

namespace zorvik::host {

int openFailureOf(std::uint32_t error) {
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

int writeFailureOf(std::uint32_t error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return kDiskFull;
    default:  // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_PROTECT...
      return kWriteRefused;
  }
}

}  // namespace zorvik::host
