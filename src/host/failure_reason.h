#ifndef ZORVIK_HOST_FAILURE_REASON_H
#define ZORVIK_HOST_FAILURE_REASON_H

#include <chrono>
#include <string>
#include <string_view>

namespace zorvik::host {

// Why an operation of the host failed, in words for the sysop, kept for the
// explanation line after a failure report. The platform layer notes the
// system's words (strerror, the Windows message) where it turns a system
// error into a failure number; the host's portable parts note the rules
// they apply (a list that is not a regular file, a lock not had in time).

// Notes the reason of the failure `failure` that an operation is about to
// give; it stands until another is noted.
void noteFailureReason(int failure, std::string reason);

// Forgets the reason noted last, before an operation whose failure is to be
// explained, so that no older one stands for it.
void clearFailureReason();

// The reason noted last when it was noted for `failure`, otherwise the
// fixed text of the failure number.
std::string failureReasonOf(int failure);

// A wait as the sysop reads it: "60 s", or "250 ms" for one that is not
// whole seconds.
std::string waitText(std::chrono::milliseconds wait);

// The fixed words for a failure number, where the system said nothing.
std::string_view fixedReasonOf(int failure);

}  // namespace zorvik::host

#endif
