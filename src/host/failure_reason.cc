/*
 * Keeps the latest failure number with its explanation and turns failure numbers into words. An
 * operation notes a reason, and a later query gets it back only if it asks for the same number;
 * otherwise the fixed texts answer. The note is a single slot shared by the whole process, so a
 * new one replaces the last.
 */
#include "host/failure_reason.h"

#include "host/failure_number.h"

namespace zorvik::host {
namespace {

struct NotedReason {
  int failure = kNoFailure;
  std::string reason;
};

NotedReason& noted() {
  static NotedReason reason;
  return reason;
}

}  // namespace

void noteFailureReason(int failure, std::string reason) {
  noted().failure = failure;
  noted().reason = std::move(reason);
}

void clearFailureReason() {
  noted().failure = kNoFailure;
  noted().reason.clear();
}

std::string failureReasonOf(int failure) {
  // An empty note counts as none, so the caller gets the fixed words rather than a blank.
  if (noted().failure == failure && !noted().reason.empty()) return noted().reason;
  return std::string(fixedReasonOf(failure));
}

std::string waitText(std::chrono::milliseconds wait) {
  // 60000 ms gives "60 s", 1500 ms stays "1500 ms", and 0 gives "0 s".
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

std::string_view fixedReasonOf(int failure) {
  switch (failure) {
    case kOpenInvalid:
      return "the system rejects the name as invalid";
    case kAlreadyOpen:
      return "it is open already in this run";
    case kOpenRefused:
      return "access is refused";
    case kCreateRaced:
      return "it appeared while it was being created";
    case kNotFound:
      return "no such file or directory";
    case kNoHandle:
      return "the system has no free file handle";
    case kTooManyFiles:
      return "20 files are open already";
    case kWriteRefused:
      return "the system refuses the write";
    case kDiskFull:
      return "the disk is full";
    case kReadFailed:
      return "the system failed to read it";
    case kReadPastEnd:
      return "it ended where more was expected";
    case kNoMemory:
      return "no memory is left";
    case kListBusy:
      return "is locked by another run";
    // Also reached by 0 and by the counter field numbers 6101, 6302 and 6303, which have no text
    // here.
    default:
      return "an unknown failure";
  }
}

}  // namespace zorvik::host
