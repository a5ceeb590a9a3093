/*
 * Checks number fields in both directions with tables of cases. Each read case runs through two
 * tests: one looks at the code parseNumberField returns, the other at what readNumberField returns
 * or throws for the same field. Write cases compare the whole field, and a last test writes a
 * range of numbers into four columns and reads them back. The names of the cases are built from
 * their data, spelled out where gtest would not accept a character.
 */
#include "text/number_field.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "text/failure.h"

namespace zorvik::text {
namespace {

struct ReadCase {
  std::string field;  // '_' stands for a blank
  std::int32_t value;
  int failure;
};

// Works on a copy, so the table's '_' form remains for names and messages while the parser sees
// real blanks.
std::string withBlanks(std::string field) {
  for (char& c : field) {
    if (c == '_') c = ' ';
  }
  return field;
}

// gtest finds this by argument-dependent lookup when it prints a parameter, so it must stay in the
// namespace of ReadCase.
void PrintTo(const ReadCase& test, std::ostream* out) { *out << '"' << test.field << '"'; }

// The test's name: the field with letters, digits and '_' as they stand and
// every other character spelled out.
std::string nameOfField(const ::testing::TestParamInfo<ReadCase>& test) {
  // The length is given because the last character is a NUL, and without it the view would end
  // there. The order must match kSpellings, since the position found here is the index there: '-'
  // is at 1 and gives "Minus".
  constexpr std::string_view kSpelledOut("+-#,.\t\r\n\0", 9);
  constexpr std::array<std::string_view, 9> kSpellings = {"Plus", "Minus", "Hash", "Comma", "Dot",
                                                          "Tab",  "Cr",    "Lf",   "Nul"};
  std::string name;
  for (char c : test.param.field) {
    std::size_t at = kSpelledOut.find(c);
    name += at == std::string_view::npos ? std::string(1, c) : std::string(kSpellings[at]);
  }
  return name;
}

class NumberFieldReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NumberFieldReadTest, ParsesValueOrFailureCode) {
  const ReadCase& test = GetParam();
  NumberFieldValue parsed = parseNumberField(withBlanks(test.field));
  EXPECT_EQ(parsed.failure, test.failure);
  // For a failing field only the code is compared, not the value in the table.
  if (test.failure == kNoFailure) {
    EXPECT_EQ(parsed.value, test.value);
  }
}

TEST_P(NumberFieldReadTest, ReadThrowsReadInternalForNonNumbers) {
  const ReadCase& test = GetParam();
  const std::string field = withBlanks(test.field);
  if (test.failure == kNoFailure) {
    EXPECT_EQ(readNumberField(field), test.value);
    return;
  }
  try {
    readNumberField(field);
    // Reached only when the call returns; without this line a missing exception would let the test
    // pass.
    ADD_FAILURE() << "no failure for \"" << test.field << '"';
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.number(), test.failure);
    EXPECT_EQ(failure.operation(), Operation::kRead);
    EXPECT_EQ(failure.designation(), "internal");
  }
}

// "2#12" fails because the digit 2 is not below base 2, and "#fg" because g counts 16 in base 16,
// while "36#z" gives 35. The NUL case is built from a list of characters, since a plain literal
// would be cut at the NUL. A new case needs a field not used yet, as its name comes from the field
// and gtest wants names unique within a suite.
INSTANTIATE_TEST_SUITE_P(FourColumns, NumberFieldReadTest,
                         ::testing::Values(
                             // Blanks, zeros, signs, a comma and the based form in four columns.
                             ReadCase{"____", 0, kNoFailure}, ReadCase{"___7", 7, kNoFailure},
                             ReadCase{"7___", 7, kNoFailure}, ReadCase{"_7__", 7, kNoFailure},
                             ReadCase{"_1_2", 12, kNoFailure}, ReadCase{"0009", 9, kNoFailure},
                             ReadCase{"__+5", 5, kNoFailure}, ReadCase{"__-5", -5, kNoFailure},
                             ReadCase{"-_5_", -5, kNoFailure}, ReadCase{"0-5_", -5, kNoFailure},
                             ReadCase{"1,50", 1, kNoFailure}, ReadCase{"#___", 0, kNoFailure},
                             ReadCase{"#ff_", 255, kNoFailure}, ReadCase{"1-2_", 0, kNotANumber},
                             ReadCase{"ab__", 0, kNotANumber}, ReadCase{"1.5_", 0, kNotANumber},
                             ReadCase{"+-5_", 0, kNotANumber}, ReadCase{"##__", 0, kSecondHash},
                             ReadCase{"37#1", 0, kBaseOutOfRange},
                             ReadCase{"1#1_", 0, kBaseOutOfRange},
                             // Tabs, line ends and NUL, both forms, and their failures.
                             ReadCase{"0000", 0, kNoFailure}, ReadCase{"+___", 0, kNoFailure},
                             ReadCase{"-___", 0, kNoFailure}, ReadCase{"\t7\t_", 7, kNoFailure},
                             ReadCase{"1\r23", 1, kNoFailure}, ReadCase{"1\n23", 1, kNoFailure},
                             ReadCase{std::string{'1', '\0', '2', '3'}, 1, kNoFailure},
                             ReadCase{",123", 0, kNoFailure}, ReadCase{"999_", 999, kNoFailure},
                             ReadCase{"#FF_", 255, kNoFailure}, ReadCase{"-#ff", -255, kNoFailure},
                             ReadCase{"+#a_", 10, kNoFailure}, ReadCase{"2#11", 3, kNoFailure},
                             ReadCase{"2#__", 0, kNoFailure}, ReadCase{"0#10", 16, kNoFailure},
                             ReadCase{"36#z", 35, kNoFailure}, ReadCase{"10#9", 9, kNoFailure},
                             ReadCase{"2#12", 0, kNotANumber}, ReadCase{"#fg_", 0, kNotANumber},
                             ReadCase{"5+__", 0, kNotANumber}, ReadCase{"--5_", 0, kNotANumber},
                             ReadCase{"2#1-", 0, kNotANumber}, ReadCase{"1a__", 0, kNotANumber},
                             ReadCase{"#1#_", 0, kSecondHash}, ReadCase{"-0#1", 0, kBaseOutOfRange},
                             ReadCase{"99#1", 0, kBaseOutOfRange}),
                         nameOfField);

struct WriteCase {
  std::int32_t value;
  // Its length also sets the width of the field written to.
  std::string expected;
};

class NumberFieldWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(NumberFieldWriteTest, RightAlignsWithBlanksToTheLeft) {
  const WriteCase& test = GetParam();
  // Filled with '?' so that a column left unwritten shows up in the comparison.
  std::string field(test.expected.size(), '?');
  writeNumberField(test.value, Columns(field));
  EXPECT_EQ(field, test.expected);
}

INSTANTIATE_TEST_SUITE_P(Widths, NumberFieldWriteTest,
                         ::testing::Values(WriteCase{0, "   0"}, WriteCase{1, "   1"},
                                           WriteCase{10, "  10"}, WriteCase{999, " 999"},
                                           WriteCase{-4, "  -4"}, WriteCase{-998, "-998"},
                                           WriteCase{2, " 2"}, WriteCase{80, "80"}),
                         [](const ::testing::TestParamInfo<WriteCase>& test) {
                           // A minus sign is not allowed in a test name, so -4 in four columns
                           // becomes "Minus4In4".
                           std::int32_t value = test.param.value;
                           return (value < 0 ? "Minus" + std::to_string(-value)
                                             : std::to_string(value)) +
                                  "In" + std::to_string(test.param.expected.size());
                         });

TEST(NumberFieldRoundTripTest, WrittenCountsReadBack) {
  // The widest text in this range is "-998", which just fills four columns, so nothing is cut off
  // and the value read must equal the one written.
  for (std::int32_t value = -998; value <= 999; ++value) {
    FixedText<4> field;
    writeNumberField(value, field);
    ASSERT_EQ(readNumberField(field), value) << '"' << field.view() << '"';
  }
}

}  // namespace
}  // namespace zorvik::text
