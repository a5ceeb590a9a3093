#include "text/fixed_text.h"

#include <gtest/gtest.h>

namespace zorvik::text {
namespace {

TEST(FixedTextTest, AssignPadsAndCuts) {
  FixedText<5> shortText;
  assign(shortText, {"abc"});
  EXPECT_EQ(shortText.view(), "abc  ");
  FixedText<12> longText;
  assign(longText, {"ABCDEFGHIJKLMNOPQRST"});
  EXPECT_EQ(longText.view(), "ABCDEFGHIJKL");
}

}  // namespace
}  // namespace zorvik::text
