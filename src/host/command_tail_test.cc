/*
 * Checks the splitting of argument text and the search for its start. The splitting cases sit in
 * one table that a single parameterized test runs through, each compared as a whole list of words,
 * so order, count and empty words matter. The start offsets are checked by plain assertions in a
 * test of their own.
 */
#include "host/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik::host {
namespace {

struct TailCase {
  const char* name;
  // A std::string can hold a byte 0: NulEnds builds its text with an explicit length of 3, so that
  // the b after the zero byte is there to be cut off.
  std::string tail;
  std::vector<std::string> words;
};

class SplitCommandTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(SplitCommandTailTest, Words) {
  EXPECT_EQ(splitCommandTail(GetParam().tail), GetParam().words);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Tails, SplitCommandTailTest, ::testing::Values(
    TailCase{"Empty", "", {}},
    TailCase{"OnlyBlanks", " \t  ", {}},
    TailCase{"BlanksAndTabsSeparate", "  a\t\tb c  ", {"a", "b", "c"}},
    TailCase{"DosPathUnchanged", R"(C:\OPUS\OPUS.LOG)", {R"(C:\OPUS\OPUS.LOG)"}},
    TailCase{"TrailingBackslashKept", R"(C:\OPUS\ x)", {R"(C:\OPUS\)", "x"}},
    TailCase{"QuotedBlanksBelong", R"("C:\MY LOGS\OPUS.LOG" more)",
             {R"(C:\MY LOGS\OPUS.LOG)", "more"}},
    TailCase{"QuotedAndPlainSideBySide", R"(a"b c"d)", {"ab cd"}},
    TailCase{"EmptyQuotedWord", R"("" x)", {"", "x"}},
    TailCase{"UnclosedQuoteRunsToTheEnd", R"("a b)", {"a b"}},
    TailCase{"PairsBeforeQuoteHalve", R"(a\\\\"b c")", {R"(a\\b c)"}},
    TailCase{"OddBackslashMakesQuotePlain", R"(a\"b c)", {"a\"b", "c"}},
    TailCase{"ThreeBeforeQuote", R"(a\\\"b)", {R"(a\"b)"}},
    TailCase{"CarriageReturnEnds", "a b\rc d", {"a", "b"}},
    TailCase{"NulEnds", std::string("a\0b", 3), {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(CommandTailStartTest, PlainAndQuotedProgramNames) {
  EXPECT_EQ(commandTailStart("zorvik.exe LOG"), 10u);
  // The name takes 27 characters and its quotes 2 more, so 29 is the offset of the blank before
  // LOG.
  EXPECT_EQ(commandTailStart(R"("C:\Program Files\zorvik.exe" LOG)"), 29u);
  EXPECT_EQ(commandTailStart("zorvik.exe"), 10u);
  // Without a closing quote the offset is the whole length, which leaves an empty tail.
  EXPECT_EQ(commandTailStart(R"("unclosed)"), 9u);
}

}  // namespace
}  // namespace zorvik::host
