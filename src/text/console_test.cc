/*
 * Runs Console against a MemoryHost and compares the console and error bytes it collected with the
 * exact text expected. The tests cover the cutting at 79 characters, the CR LF held back until the
 * next line or the end of the run, refused writes, and messages kept in a sink and printed later.
 * The parameterized suites run the same bodies over message lengths and over failure numbers. Most
 * expectations go through finished(), which writes the pending line end first, so it belongs at
 * the end of a test.
 */
#include "text/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/virtual/memory_host.h"
#include "text/failure.h"
#include "text/fixed_text.h"

namespace zorvik::text {
namespace {

using host::MemoryHost;

class ConsoleTest : public ::testing::Test {
 protected:
  // The console's bytes after the run's end has written the last CR LF.
  std::string finished() {
    console_.endLastLine();
    return host_.console();
  }

  // Declared before `console_`, which keeps a reference to it and so must be built after it and
  // destroyed before it.
  MemoryHost host_;
  Console console_{host_};
};

// A message length and the lengths of the console lines it should be cut into; these add up to
// `length`, and a 0 stands for an empty line.
struct CutCase {
  const char* label;
  std::size_t length;
  std::vector<std::size_t> lines;
};

class ConsoleCutTest : public ConsoleTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ConsoleCutTest, CutsMessagesIntoLinesOf79) {
  const CutCase& test = GetParam();
  std::string message;
  // The letters show a cut in the wrong place: 79 % 26 is 1, so the second line has to start with
  // 'b'.
  for (std::size_t i = 0; i < test.length; ++i) message += static_cast<char>('a' + i % 26);
  console_.printLine({message});
  std::string expected;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < test.lines.size(); ++i) {
    if (i > 0) expected += "\r\n";
    expected += message.substr(offset, test.lines[i]);
    offset += test.lines[i];
  }
  expected += "\r\n";
  EXPECT_EQ(finished(), expected);
}

// Silenced, a notice goes to standard error in the very lines the console
// would have shown.
TEST_P(ConsoleCutTest, ASilencedNoticeGoesToStandardErrorCutTheSame) {
  // The same notice goes through a loud console and a silenced one; the loud one's console bytes,
  // last CR LF included, are what the silenced one must send to standard error.
  std::string message(GetParam().length, 'n');
  MemoryHost loudHost;
  Console loud(loudHost);
  loud.printNotice({message});
  loud.endLastLine();
  EXPECT_EQ(loudHost.errors(), "");
  console_.silence();
  console_.printNotice({message});
  EXPECT_EQ(finished(), "");
  EXPECT_EQ(host_.errors(), loudHost.console());
}

// A length that is a multiple of 79 ends with an empty line, because full lines are cut off while
// at least 79 characters remain and the rest is added even when empty: 158 gives 79, 79 and 0.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ConsoleCutTest,
    ::testing::Values(CutCase{"Empty", 0, {0}}, CutCase{"One", 1, {1}}, CutCase{"Banner", 35, {35}},
                      CutCase{"Exactly79", 79, {79, 0}}, CutCase{"Exactly80", 80, {79, 1}},
                      CutCase{"Twice79", 158, {79, 79, 0}}, CutCase{"Message105", 105, {79, 26}},
                      CutCase{"Message90", 90, {79, 11}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ConsoleTest, FirstLineHasNoLineEndBeforeItAndLaterOnesDo) {
  console_.printLine({FixedText<8>("BANNER")});
  console_.printLine({FixedText<3>("ab")});
  EXPECT_EQ(host_.console(), "BANNER  \r\nab ");
  EXPECT_EQ(finished(), "BANNER  \r\nab \r\n");
}

// The empty message is a line of its own, so the second CR LF in a row is the one that ends it.
TEST_F(ConsoleTest, EmptyMessageAddsOneLineEnd) {
  console_.printLine({FixedText<3>("abc")});
  console_.printLine({});
  console_.printLine({FixedText<3>("def")});
  EXPECT_EQ(finished(), "abc\r\n\r\ndef\r\n");
}

TEST_F(ConsoleTest, EndLastLineWritesNothingBeforeAnyLine) {
  EXPECT_FALSE(console_.lineEndPending());
  EXPECT_EQ(finished(), "");
}

TEST_F(ConsoleTest, ItemsJoinAtFullWidthAndSplitAcrossLines) {
  // A 40-column message, a blank and a 64-column path: 79 + 26 characters.
  FixedText<40> message("File not found:");
  FixedText<64> path("C:\\FILES\\" + std::string(50, 'P'));
  console_.printLine({message, " ", path});
  const std::string text = std::string(message.view()) + " " + std::string(path.view());
  EXPECT_EQ(finished(), text.substr(0, 79) + "\r\n" + text.substr(79) + "\r\n");
  // The first line holds 40 + 1 + 38 characters, so the second starts at the path's character 38
  // and holds the remaining 26.
  EXPECT_EQ(text.substr(79), std::string(path.view()).substr(38));

  MemoryHost other;
  Console found(other);
  FixedText<12> name("GAME.ZIP");
  found.printLine({name, " was found in ", path});
  const std::string line = std::string(name.view()) + " was found in " + std::string(path.view());
  // Here 12 + 14 + 53 make up the 79, leaving 11 characters of the path. No CR LF follows them, as
  // this console's last line is not ended.
  EXPECT_EQ(other.console(), line.substr(0, 79) + "\r\n" + std::string(path.view()).substr(53));
}

TEST_F(ConsoleTest, EachLineAndItsLineEndGoInSeparateWrites) {
  // Watching the writes through the fault hook: each console write asks once.
  int asked = 0;
  host_.setFault([&](MemoryHost::Operation operation, std::string_view) {
    if (operation == MemoryHost::Operation::kConsole) ++asked;
    return kNoFailure;
  });
  console_.printLine({std::string(80, 'x')});
  EXPECT_EQ(asked, 3);  // 79 characters, CR LF, 1 character
  console_.endLastLine();
  EXPECT_EQ(asked, 4);
}

struct ConsoleFailureCase {
  int number;
};

class ConsoleFailureTest : public ConsoleTest,
                           public ::testing::WithParamInterface<ConsoleFailureCase> {};

// A line end becomes pending only once a line has been written, so a run whose first line is
// refused must not end with a stray CR LF.
TEST_P(ConsoleFailureTest, RefusedFirstLineEndsTheRunWithoutPendingLineEnd) {
  host_.setFault([&](MemoryHost::Operation operation, std::string_view) {
    return operation == MemoryHost::Operation::kConsole ? GetParam().number : kNoFailure;
  });
  try {
    console_.printLine({FixedText<5>("hello")});
    FAIL() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.number(), GetParam().number);
    EXPECT_EQ(failure.operation(), Operation::kWrite);
    EXPECT_EQ(failure.designation(), "CON");
  }
  EXPECT_FALSE(console_.lineEndPending());
  // The fault is lifted first; otherwise the host would refuse a wrongly pending CR LF too, and
  // the empty output would prove nothing.
  host_.setFault({});
  EXPECT_EQ(finished(), "");
}

// The CR LF of "one" was still pending when the second message was refused. It must stay so, for
// the end of the run to complete the first line, with nothing of "two" after it.
TEST_P(ConsoleFailureTest, RefusedLaterLineKeepsTheEarlierLineEndPending) {
  console_.printLine({FixedText<3>("one")});
  host_.setFault([&](MemoryHost::Operation operation, std::string_view) {
    return operation == MemoryHost::Operation::kConsole ? GetParam().number : kNoFailure;
  });
  EXPECT_THROW(console_.printLine({FixedText<3>("two")}), RunFailure);
  EXPECT_TRUE(console_.lineEndPending());
  host_.setFault({});
  EXPECT_EQ(finished(), "one\r\n");
}

INSTANTIATE_TEST_SUITE_P(Numbers, ConsoleFailureTest,
                         ::testing::Values(ConsoleFailureCase{kWriteRefused},
                                           ConsoleFailureCase{kDiskFull}),
                         [](const ::testing::TestParamInfo<ConsoleFailureCase>& test) {
                           return "F" + std::to_string(test.param.number);
                         });

// With no line before it and no characters of its own, the line gives the host nothing to write,
// so the fault is never met. It still counts as printed and leaves its line end pending.
TEST_F(ConsoleTest, EmptyLineNeedsNoWriteAndCannotFail) {
  host_.setFault([](MemoryHost::Operation operation, std::string_view) {
    return operation == MemoryHost::Operation::kConsole ? kWriteRefused : kNoFailure;
  });
  EXPECT_NO_THROW(console_.printLine({}));
  EXPECT_TRUE(console_.lineEndPending());
}

// Kept messages printed silenced: only the notices come out, in the order
// they were kept, each whole; printed loud, every message as printLine would.
TEST_F(ConsoleTest, KeptNoticesComeOutInOrderWhenSilenced) {
  std::string kept;
  auto keepThree = [&kept](Console& console) {
    console.keepIn(&kept);
    console.printLine({"entry one"});
    console.printNotice({"notice ", "two"});
    console.printLine({});
    console.printNotice({"notice three"});
    // Without this, printKept would append to the sink instead of printing.
    console.keepIn(nullptr);
  };
  MemoryHost loudHost;
  Console loud(loudHost);
  keepThree(loud);
  loud.printKept(kept);
  loud.endLastLine();
  EXPECT_EQ(loudHost.console(), "entry one\r\nnotice two\r\n\r\nnotice three\r\n");
  EXPECT_EQ(loudHost.errors(), "");
  // The sink is appended to, so the first console's messages must go before the second keeps its
  // own.
  kept.clear();
  // Silenced before the messages are kept: the sink is looked at first, so ordinary lines are kept
  // all the same, and printKept is what drops them.
  console_.silence();
  keepThree(console_);
  console_.printKept(kept);
  EXPECT_EQ(finished(), "");
  EXPECT_EQ(host_.errors(), "notice two\r\nnotice three\r\n");
}

}  // namespace
}  // namespace zorvik::text
