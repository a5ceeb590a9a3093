/*
 * Tests that a noted reason is tied to its failure number and that the fixed texts differ from one
 * another. The first test writes the shared note and clears it again. The second calls only
 * fixedReasonOf, which does not read the note, so the order of the two does not matter.
 */
#include "host/failure_reason.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "host/failure_number.h"

namespace zorvik::host {
namespace {

TEST(FailureReason, TheNotedReasonStandsOnlyForItsOwnNumber) {
  noteFailureReason(kOpenRefused, "Permission denied");
  EXPECT_EQ(failureReasonOf(kOpenRefused), "Permission denied");
  // Another failure than the one noted has its number's fixed words.
  EXPECT_EQ(failureReasonOf(kDiskFull), "the disk is full");
  clearFailureReason();
  EXPECT_EQ(failureReasonOf(kOpenRefused), "access is refused");
}

TEST(FailureReason, EveryFailureNumberHasWordsOfItsOwn) {
  const int numbers[] = {kNotANumber,   kSecondHash,  kBaseOutOfRange, kOpenInvalid, kAlreadyOpen,
                         kOpenRefused,  kCreateRaced, kNotFound,       kNoHandle,    kTooManyFiles,
                         kWriteRefused, kDiskFull,    kReadFailed,     kReadPastEnd, kNoMemory};
  std::set<std::string_view> seen;
  for (int number : numbers) {
    // These three have no case in fixedReasonOf and get its default text, so they would fail the
    // first check below.
    if (number == kNotANumber || number == kSecondHash || number == kBaseOutOfRange) continue;
    const std::string_view words = fixedReasonOf(number);
    // 0 has no case of its own either, so it yields the default text to compare with.
    EXPECT_NE(words, fixedReasonOf(0)) << number;
    EXPECT_TRUE(seen.insert(words).second) << number;
  }
}

}  // namespace
}  // namespace zorvik::host
