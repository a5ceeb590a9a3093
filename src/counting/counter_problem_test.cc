/*
 * Pins the exact wording of counter faults and line places, compared as whole strings.
 */
#include "counting/counter_problem.h"

#include <gtest/gtest.h>

#include "host/failure_number.h"

namespace zorvik::counting {
namespace {

// The field is quoted but not parsed, so each row pairs failure and field by hand; the blank in "<
// 1##>" must survive.
TEST(CounterProblem, EachFailureHasItsWordsAroundTheFieldAsItStands) {
  const struct {
    int failure;
    const char* field;
    const char* words;
  } cases[] = {
      {kNotANumber, "<ab>", "the counter \"<ab>\" is not a number"},
      {kSecondHash, "< 1##>", "the counter \"< 1##>\" holds a second \"#\""},
      {kBaseOutOfRange, "<37#1>", "the counter \"<37#1>\" gives a base outside 2 to 36"},
  };
  for (const auto& c : cases) EXPECT_EQ(counterProblem(c.failure, c.field), c.words);
}

TEST(CounterProblem, APlaceGivesTheHostPathOnlyWhereItTellsMore) {
  EXPECT_EQ(linePlace("C:\\FILES\\FILES.BBS", "/srv/files/FILES.BBS", 12),
            "C:\\FILES\\FILES.BBS (/srv/files/FILES.BBS) line 12");
  // Equal names and an empty host path drop the parentheses through separate halves of one
  // condition.
  EXPECT_EQ(linePlace("FILES.BBS", "FILES.BBS", 1), "FILES.BBS line 1");
  EXPECT_EQ(linePlace("FILES.BBS", "", 3), "FILES.BBS line 3");
}

}  // namespace
}  // namespace zorvik::counting
