/*
 * Checks the column rules of fixed-width text: padding and cutting on assignment, sub-fields that
 * are views of their field, trimming, and searches that answer with a column counted from 1.
 * Single tests cover writes that must reach or spare certain columns, and tables of cases feed the
 * parameterized tests. Field widths matter in the search and trimming cases, because the code
 * under test works in blocks of sixteen and eight bytes and finishes the remainder another way.
 */
#include "text/fixed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The constructor from text does not blank the bytes first, so the blanks after "ab", and all four
// for the empty text, have to come from assign.
TEST(FixedTextTest, NewFieldIsBlankAndConstructionAssigns) {
  EXPECT_EQ(FixedText<4>().view(), "    ");
  EXPECT_EQ(FixedText<4>("ab").view(), "ab  ");
  EXPECT_EQ(FixedText<4>("abcdef").view(), "abcd");
  EXPECT_EQ(FixedText<4>("").view(), "    ");
}

struct AssignCase {
  // Becomes part of the test's name through the suite's last argument, so it must be unique in its
  // table and hold only letters, digits and underscores.
  const char* label;
  int width;
  // At most three: the test resizes its list to three, so a fourth piece would be dropped without
  // notice.
  std::vector<std::string> pieces;
  std::string expected;
};

class AssignTest : public ::testing::TestWithParam<AssignCase> {};

TEST_P(AssignTest, CopiesPiecesInOrderAndPadsWithBlanks) {
  const AssignCase& test = GetParam();
  // Starts as question marks so that a column assign fails to write shows up in the comparison; a
  // target of blanks would hide missing padding.
  std::string target(static_cast<std::size_t>(test.width), '?');
  std::vector<std::string_view> pieces(test.pieces.begin(), test.pieces.end());
  pieces.resize(3);  // missing pieces are empty, which contributes nothing
  assign(Columns(target), {pieces[0], pieces[1], pieces[2]});
  EXPECT_EQ(target, test.expected);
}

// With "ab", "cd", "ef" into 5 columns, the first two pieces take 4 and the third has room for one
// byte, giving "abcde". The NUL case builds its strings with a length, since a bare literal would
// end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Pieces, AssignTest,
    ::testing::Values(
        AssignCase{"ShortPadded", 5, {"abc"}, "abc  "}, AssignCase{"ExactFit", 3, {"abc"}, "abc"},
        AssignCase{"LongCut", 12, {"ABCDEFGHIJKLMNOPQRST"}, "ABCDEFGHIJKL"},
        AssignCase{"ThreePieces", 8, {"ab", "cd", "ef"}, "abcdef  "},
        AssignCase{"ThirdPieceCut", 5, {"ab", "cd", "ef"}, "abcde"},
        AssignCase{"FirstFillsSecondDropped", 5, {"abcde", "XYZ"}, "abcde"},
        AssignCase{"FirstOverflowsSecondDropped", 5, {"abcdefg", "XYZ"}, "abcde"},
        AssignCase{"EmptyPieceBetween", 6, {"ab", "", "cd"}, "abcd  "},
        AssignCase{"OnlyEmptyPiecesGiveBlanks", 4, {"", ""}, "    "},
        AssignCase{"BlanksAndTabsCopiedAsTheyAre", 6, {" a\t", " "}, " a\t   "},
        AssignCase{"NulIsAnOrdinaryByte", 4, {std::string("a\0b", 3)}, std::string("a\0b ", 4)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FixedTextTest, EmptySubFieldPieceBeforeLiteral) {
  // Columns 1 to 0 of a file spec, then "FILES.BBS", into 64 columns.
  FixedText<64> fileSpec("GAME.ZIP");
  // Old text longer than the new shows that the rest is blanked: 9 columns of name leave 64 - 9 =
  // 55 blanks, with no "nts" of the old contents behind them.
  FixedText<64> listPath("old contents");
  assign(listPath, {subField(fileSpec.view(), 1, 0), "FILES.BBS"});
  EXPECT_EQ(listPath.view(), "FILES.BBS" + std::string(55, ' '));
}

TEST(FixedTextTest, NegativeLengthPieceContributesNothing) {
  FixedText<80> line("OPUS DL");
  FixedText<64> target("previous text");
  assign(target, {subField(line.view(), 84, 80)});
  EXPECT_EQ(target.view(), std::string(64, ' '));
}

// Columns 3 to 6 are a target of four, so "XY" is followed by two blanks over "ef". Columns 9 to
// 10 hold only "12" of the five digits. Padding and cutting both stop at the sub-field's edge.
TEST(FixedTextTest, AssignIntoSubFieldLeavesOtherColumns) {
  FixedText<10> field("abcdefghij");
  assign(subField(field.columns(), 3, 6), {"XY"});
  EXPECT_EQ(field.view(), "abXY  ghij");
  assign(subField(field.columns(), 9, 10), {"12345"});
  EXPECT_EQ(field.view(), "abXY  gh12");
}

TEST(FixedTextTest, SubFieldWritesThroughToItsField) {
  FixedText<10> field("abcdefghij");
  Columns middle = subField(field.columns(), 3, 5);
  ASSERT_EQ(middle.size(), 3u);
  middle[0] = 'X';
  middle[2] = 'Z';
  EXPECT_EQ(field.view(), "abXdZfghij");
  field.at(10) = '!';
  EXPECT_EQ(field.at(10), '!');
  EXPECT_EQ(field.at(1), 'a');
}

struct SubFieldCase {
  int first;
  int last;
  std::string expected;
};

class SubFieldTest : public ::testing::TestWithParam<SubFieldCase> {};

TEST_P(SubFieldTest, GivesColumnsFirstToLast) {
  const SubFieldCase& test = GetParam();
  FixedText<10> field("abcdefghij");
  EXPECT_EQ(subField(field.view(), test.first, test.last), test.expected);
  Columns columns = subField(field.columns(), test.first, test.last);
  EXPECT_EQ(std::string(columns.begin(), columns.end()), test.expected);
}

// A range whose last column lies before its first is empty whatever its bounds. For 0 to -3 this
// must be settled before the range is asserted to lie inside the field, or the assertion would
// fail.
INSTANTIATE_TEST_SUITE_P(Columns, SubFieldTest,
                         ::testing::Values(SubFieldCase{1, 10, "abcdefghij"},
                                           SubFieldCase{3, 5, "cde"}, SubFieldCase{10, 10, "j"},
                                           SubFieldCase{1, 0, ""}, SubFieldCase{6, 5, ""},
                                           SubFieldCase{14, 10, ""}, SubFieldCase{0, -3, ""}),
                         [](const ::testing::TestParamInfo<SubFieldCase>& test) {
                           // A minus sign is not allowed in a test name, so it is spelled out: 0
                           // to -3 becomes "0ToMinus3".
                           auto column = [](int n) {
                             return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n);
                           };
                           return column(test.param.first) + "To" + column(test.param.last);
                         });

struct TrimmedCase {
  const char* label;
  std::string field;
  int expected;
};

class TrimmedLengthTest : public ::testing::TestWithParam<TrimmedCase> {};

TEST_P(TrimmedLengthTest, CountsUpToTheLastNonBlank) {
  EXPECT_EQ(trimmedLength(GetParam().field), GetParam().expected);
}

// "ab c" in 80 columns drops nine blocks of eight blanks, down to 8; the first block holds text,
// so single steps go on to 4. Only the blank counts as padding: a tab or NUL in column 80 keeps
// the full width.
INSTANTIATE_TEST_SUITE_P(
    Fields, TrimmedLengthTest,
    ::testing::Values(TrimmedCase{"AllBlank", std::string(80, ' '), 0},
                      TrimmedCase{"InnerBlankCounts", "ab c" + std::string(76, ' '), 4},
                      TrimmedCase{"LeadingBlanksCount", "   x  ", 4},
                      TrimmedCase{"TabAtEnd", std::string(79, ' ') + "\t", 80},
                      TrimmedCase{"NulAtEnd", std::string(79, ' ') + std::string(1, '\0'), 80},
                      TrimmedCase{"CarriageReturnAtEnd", "ab\r ", 3},
                      TrimmedCase{"Full", "abcd", 4}, TrimmedCase{"Empty", "", 0}),
    [](const auto& info) { return std::string(info.param.label); });

struct FindCase {
  const char* label;
  std::string field;
  std::string text;
  Direction direction;
  int expected;
};

class FindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTest, GivesTheColumnOrZero) {
  const FindCase& test = GetParam();
  // Qualified on purpose: both strings would otherwise bring std::find into the lookup, whose
  // template fits two arguments of one type better than the conversions to string_view.
  EXPECT_EQ(text::find(test.field, test.text, test.direction), test.expected);
}

// Also cuts a text longer than the width.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

TEST(FindPlacesTest, FindsTheFirstPlaceAtEveryColumnOfAnEightyColumnField) {
  // Fields are searched sixteen places at a time: the text at each column,
  // with decoys that share its first or last byte before it.
  const std::string token = "OPUS DL";
  // Columns run from 0 to 73. Where the SSE2 search is built in, a token at 10 has its last byte
  // at 16, in the next chunk, and places from 64 on fall to the separate step for the last chunk.
  for (std::size_t column = 0; column + token.size() <= 80; ++column) {
    std::string field(80, '=');
    // Steps of nine make the decoys alternate between the two kinds, and each ends at or before
    // the token's column, so the token never overwrites one.
    for (std::size_t decoy = 0; decoy + token.size() <= column; decoy += 9) {
      field.replace(decoy, 7, decoy % 2 ? "OPUS DX" : "XPUS DL");
    }
    field.replace(column, token.size(), token);
    EXPECT_EQ(text::find(field, token, Direction::kForward), static_cast<int>(column + 1))
        << field;
    // Only the last byte differs now, in case, so neither this place nor a decoy may be reported.
    field.replace(column, token.size(), "OPUS Dl");
    EXPECT_EQ(text::find(field, token, Direction::kForward), 0) << field;
  }
}

// One-byte texts, empty texts and backward searches each take their own way through find, and
// forward searches in fields under 32 bytes go to the library. "aa" backward in "aaaa" gives 3,
// the last overlapping place, and an empty text backward gives 80 + 1 = 81.
INSTANTIATE_TEST_SUITE_P(
    Searches, FindTest,
    ::testing::Values(
        FindCase{"ForwardGivesFirst", padded("x OPUS DL a OPUS DL b", 80), "OPUS DL",
                 Direction::kForward, 3},
        FindCase{"BackwardGivesLast", padded("x OPUS DL a OPUS DL b", 80), "OPUS DL",
                 Direction::kBackward, 13},
        FindCase{"BackslashBackward", padded("C:\\FILES\\GAME.ZIP", 64), "\\", Direction::kBackward,
                 9},
        FindCase{"BackslashForward", padded("C:\\FILES\\GAME.ZIP", 64), "\\", Direction::kForward,
                 3},
        FindCase{"CaseSensitive", padded("12:00 OPUS DL C:\\A.ZIP", 80), "opus dl",
                 Direction::kForward, 0},
        FindCase{"TextLongerThanField", "abc", "abcd", Direction::kForward, 0},
        FindCase{"TextLongerThanFieldBackward", "abc", "abcd", Direction::kBackward, 0},
        FindCase{"EmptyTextForward", std::string(80, ' '), "", Direction::kForward, 1},
        FindCase{"EmptyTextBackward", std::string(80, ' '), "", Direction::kBackward, 81},
        FindCase{"AtLastPossibleColumn", "abcdef", "ef", Direction::kForward, 5},
        FindCase{"WholeField", "abcdef", "abcdef", Direction::kBackward, 1},
        FindCase{"TrailingBlanksMustMatch", padded("A.ZIP,", 12), padded("A.ZIP", 12),
                 Direction::kForward, 0},
        FindCase{"OverlappingBackward", "aaaa", "aa", Direction::kBackward, 3},
        FindCase{"SingleColumnField", "<", "<", Direction::kForward, 1},
        FindCase{"NotPresent", "abcdef", "x", Direction::kBackward, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// For four blanks the start moves to 4 and the end may not pass below it, so the result is empty.
// A leading tab stops the trimming and stays.
TEST(FixedTextTest, TrimBlanksRemovesOnlyBlanksAtBothEnds) {
  EXPECT_EQ(trimBlanks("  C:\\OPUS  "), "C:\\OPUS");
  EXPECT_EQ(trimBlanks("    "), "");
  EXPECT_EQ(trimBlanks(""), "");
  EXPECT_EQ(trimBlanks("\tname "), "\tname");
  EXPECT_EQ(trimBlanks("a b"), "a b");
}

}  // namespace
}  // namespace zorvik::text
