#ifndef ZORVIK_HOST_FAILURE_NUMBER_H
#define ZORVIK_HOST_FAILURE_NUMBER_H

namespace zorvik {

// The four-digit numbers that a run-time failure report shows. 0 is success.
enum FailureNumber : int {
  kNoFailure = 0,
  kNotANumber = 6101,      // a counter field holds a character not allowed where it stands
  kSecondHash = 6302,      // a counter field holds a second '#'
  kBaseOutOfRange = 6303,  // a counter field names a base outside 2 to 36
  kOpenInvalid = 6412,     // the system rejects the open request as invalid
  kAlreadyOpen = 6413,     // a line file is already open under that name
  kOpenRefused = 6414,     // every opening attempt was refused
  kCreateRaced = 6415,     // the file appeared between the check and its creation
  kNotFound = 6416,        // the file or its directory does not exist
  kNoHandle = 6417,        // the system has no free file handle
  kTooManyFiles = 6418,    // 20 line files are open already
  kWriteRefused = 6421,    // the system refuses a write
  kDiskFull = 6422,        // the system stores none or only part of a write
  kReadFailed = 6500,      // the system reports a failure while reading
  kReadPastEnd = 6501,     // an end of file that nobody was prepared for
  kNoMemory = 6700,        // no memory is left for a file's buffer
};

// What a list's rewrite meets when another writer changed the list meanwhile;
// not failures, never reported (see Replacement::commit).
inline constexpr int kListGrew = 1;      // bytes were added; they are read, the rewrite goes on
inline constexpr int kListReplaced = 2;  // changed otherwise; the list is read again
// A list's lock was not had within the longest wait; reported as kOpenRefused,
// but not tried again with another access.
inline constexpr int kListBusy = 3;
// A list's name stayed missing while it was looked for again: the entry is
// passed over as for a list missing at the first look.
inline constexpr int kListMissing = 4;

}  // namespace zorvik

#endif
