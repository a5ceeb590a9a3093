/*
 * Drives updateDownloadCounter with tables of entry lines and compares two results of each call,
 * the edited line and the console text. One test covers fields that can be raised, capped or
 * inserted, a second covers fields whose reading must end the run, a third the limit of four inner
 * columns, and the last the 80-column view from entryViewOf. Each call gets its own memory host
 * and console, so that text printed by one case can't reach the next. The cases are independent
 * and may be reordered or extended freely.
 */
#include "counting/download_counter.h"
#include "counting/run_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/virtual/memory_host.h"
#include "text/failure.h"

namespace zorvik::counting {
namespace {

// Distinct printable text of the given length, so that a lost or moved byte shows.
std::string filler(std::size_t length) {
  // The letters run through the alphabet and start again, so filler(28) ends in "zab".
  // Neighbouring bytes differ, which makes a shift by even one column visible in a comparison.
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Pads a message with blanks to 40 columns, the width in which it is printed. The text must not be
// longer than 40 bytes: the subtraction is unsigned and would wrap round to a huge count.
std::string message(std::string_view text) {
  return std::string(text) + std::string(40 - text.size(), ' ');
}

// 22 bytes of text and 18 blanks. No line end follows, because the console has not written one
// when the update returns.
const std::string kAdded = message("<#> not found, adding!");
const std::string kCapped = message("<###> exceeds 999, skipping entry!");

struct CounterCase {
  std::string what;
  // Length of the file name at the start of the line, without the blanks after it: 7 for FOO.ZIP.
  int nameLength;
  std::string before;
  std::string after;
  std::string printed;  // what the console shows: nothing, message 6 or message 7
};

std::vector<CounterCase> counterCases() {
  const std::string name = "FOO.ZIP   ";  // the description starts in column 11
  // Seven columns of name and eight blanks, so text appended to this starts in column 16.
  const std::string blanksTo15 = "FOO.ZIP        ";
  // A field keeps its width while the new count fits and is filled from the right: <0009> has four
  // inner columns and becomes <  10>, while <9> has one and must grow, moving the rest of the line
  // by one. A based form is read in its base and written back in decimal: #FF is 255 and gives
  // 256, 2#11 is 3 and gives 4. At the cap the field stays as written, so <#3E7>, which is 999,
  // keeps its form. With blanks from the name to column 15, the position limits on '<' and '>'
  // count from the first non-blank column instead.
  return {
      {"raise", 7, name + "<5> Sample", name + "<6> Sample", ""},
      {"raise from zero", 7, name + "<0> Sample", name + "<1> Sample", ""},
      {"moves at 10", 7, name + "<9> Sample", name + "<10> Sample", ""},
      {"no move at 11", 7, name + "<10> Sample", name + "<11> Sample", ""},
      {"moves at 100", 7, name + "<99> Sample", name + "<100> Sample", ""},
      {"no move at 101", 7, name + "<100> Sample", name + "<101> Sample", ""},
      {"reaches the cap", 7, name + "<998> Sample", name + "<999> Sample", ""},
      {"cap", 7, name + "<999> Sample", name + "<999> Sample", kCapped},
      {"insertion", 7, name + "Sample", name + "<1> Sample", kAdded},
      {"empty field", 7, name + "<> x", name + "<1> x", ""},
      {"blank before the digit", 7, name + "< 7> x", name + "< 8> x", ""},
      {"leading zero", 7, name + "<09> x", name + "<10> x", ""},
      {"negative", 7, name + "<-1> x", name + "< 0> x", ""},
      {"wide field stays wide", 7, name + "<0009> x", name + "<  10> x", ""},
      {"five digits are over the cap", 7, name + "<12345> x", name + "<12345> x", kCapped},
      {"'>' before the '<'", 7, name + "a>b <5>", name + "a>b <6>", ""},
      {"name alone", 7, "FOO.ZIP", "FOO.ZIP <1> ", kAdded},
      {"name and blanks alone", 7, "FOO.ZIP     ", "FOO.ZIP <1>     ", kAdded},
      {"field in column 16 after blanks", 7, blanksTo15 + "<3> x", blanksTo15 + "<4> x", ""},
      {"field in column 17 with three digits", 7, blanksTo15 + " <998>", blanksTo15 + " <999>", ""},
      {"description after column 15 gets the field", 7, blanksTo15 + "  Sample",
       blanksTo15 + "  <1> Sample", kAdded},
      {"tab in column 8 raises", 7, "FOO.ZIP\t<5> x", "FOO.ZIP\t<6> x", ""},
      {"tab in column 8 takes the field", 7, "FOO.ZIP\tSample", "FOO.ZIP<1> \tSample", kAdded},
      {"'#' alone reads as zero", 7, name + "<#> x", name + "<1> x", ""},
      {"'<' beyond column 17", 7, name + "Download <5>", name + "<1> Download <5>", kAdded},
      {"'>' beyond column 21", 7, name + "<5 downloads>", name + "<1> <5 downloads>", kAdded},
      {"'>' in column 22", 7, name + "<1234567890>", name + "<1> <1234567890>", kAdded},
      // After blanks to column 15 the field stands where a new one would go,
      // however far right, so that the next download raises it.
      {"field in column 18 after blanks", 7, blanksTo15 + "  <5>", blanksTo15 + "  <6>", ""},
      {"field after blanks widens", 7, blanksTo15 + "    <99> x", blanksTo15 + "    <100> x", ""},
      {"field after blanks with '>' four columns on", 7, blanksTo15 + "   <998>",
       blanksTo15 + "   <999>", ""},
      {"'>' too far after blanks", 7, blanksTo15 + "   <1000>", blanksTo15 + "   <1> <1000>",
       kAdded},
      {"'<' after blanks not first", 7, blanksTo15 + "  x <5>", blanksTo15 + "  <1> x <5>",
       kAdded},
      {"based form widens", 7, name + "<#F> x", name + "<16> x", ""},
      {"based form of three digits", 7, name + "<#FF> x", name + "<256> x", ""},
      {"based form in base 2", 7, name + "<2#11> x", name + "<   4> x", ""},
      {"based form over the cap", 7, name + "<#3E7> x", name + "<#3E7> x", kCapped},
      {"negative based form", 7, name + "<-#A> x", name + "< -9> x", ""},
      {"short name", 3, "A.B <5>", "A.B <6>", ""},
      {"twelve-column name", 12, "ABCDEFGH.ZIP<5>", "ABCDEFGH.ZIP<6>", ""},
      // Lines whose text reaches column 80 and beyond keep all of it.
      {"full 80 columns widened", 7, name + "<9> " + filler(66), name + "<10> " + filler(66), ""},
      {"85 columns widened", 7, name + "<99> " + filler(70), name + "<100> " + filler(70), ""},
      {"85 columns with insertion", 7, name + "Sample " + filler(68),
       name + "<1> Sample " + filler(68), kAdded},
      {"80 columns capped", 7, name + "<999> " + filler(64), name + "<999> " + filler(64), kCapped},
      // The view ends at the first CR: edits go before it, what follows stays.
      {"raise before a CR", 7, name + "<5>\rjunk", name + "<6>\rjunk", ""},
      {"field after a CR is not seen", 7, "FOO.ZIP\r   <5>", "FOO.ZIP <1> \r   <5>", kAdded},
      {"insertion before a CR", 7, name + "Sample\r<5>", name + "<1> Sample\r<5>", kAdded},
      {"blanks before a CR", 7, "FOO.ZIP  \rxyz", "FOO.ZIP <1>  \rxyz", kAdded},
      {"widening before a CR", 7, name + "<99>\r" + filler(80), name + "<100>\r" + filler(80), ""},
  };
}

TEST(DownloadCounterTest, RaisesWidensCapsOrInserts) {
  const MessageTable messages("sysop");
  for (const CounterCase& c : counterCases()) {
    // Names the case in every failure below, since all of them share the same source lines.
    SCOPED_TRACE(c.what);
    host::MemoryHost host;
    text::Console console(host);
    std::string line = c.before;
    // An exception that left the loop would end the test and hide the cases after it, so it is
    // recorded as a failure of this case alone.
    try {
      updateDownloadCounter(c.nameLength, line, messages, console);
    } catch (const text::RunFailure& failure) {
      ADD_FAILURE() << "failure " << failure.number();
    }
    // The whole line is compared, including blanks at its end and bytes beyond column 80 or after
    // a CR, which the update must carry along unchanged.
    EXPECT_EQ(line, c.after);
    EXPECT_EQ(host.console(), c.printed);
  }
}

TEST(DownloadCounterTest, AFieldThatIsNotANumberEndsTheRunAndChangesNothing) {
  const MessageTable messages("sysop");
  // The number depends on what stops the reading: 6101 for characters that form no number, 6302
  // for a second '#', 6303 for a base of 37 or 1 before the '#'. No field here has more than four
  // inner columns, so the offending character is within the part that is read.
  const struct {
    std::string field;
    int number;
  } cases[] = {
      {"<1a>", 6101},  {"<ab>", 6101}, {"<1.5>", 6101},  {"<+-5>", 6101}, {"<1-2>", 6101},
      {"<###>", 6302}, {"<##>", 6302}, {"<37#1>", 6303}, {"<1#1>", 6303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    host::MemoryHost host;
    text::Console console(host);
    const std::string before = "FOO.ZIP   " + c.field + " Sample";
    std::string line = before;
    try {
      updateDownloadCounter(7, line, messages, console);
      // Reached only when the update returns normally, which for these fields is itself the error.
      ADD_FAILURE() << "no failure";
    } catch (const text::RunFailure& failure) {
      EXPECT_EQ(failure.number(), c.number);
      // The failure must look like a read from an internal field, not like one on the log or a
      // list, because the report is made from these parts.
      EXPECT_EQ(failure.operation(), text::Operation::kRead);
      EXPECT_EQ(failure.designation(), "internal");
    }
    // The field is read before anything is edited or printed, so a failing one leaves both the
    // line and the console untouched.
    EXPECT_EQ(line, before);
    EXPECT_EQ(host.console(), "");
  }
}

TEST(DownloadCounterTest, OnlyTheLastFourInnerColumnsAreRead) {
  // The letter stands outside the four columns read, so it is no failure; the
  // raised count then fills the whole field, right-aligned.
  const MessageTable messages("sysop");
  host::MemoryHost host;
  text::Console console(host);
  // Five inner columns, of which "0123" is read as 123. The new count 124 is written over all five
  // with two blanks before it, and so the x disappears.
  std::string line = "FOO.ZIP   <x0123> Sample";
  updateDownloadCounter(7, line, messages, console);
  EXPECT_EQ(line, "FOO.ZIP   <  124> Sample");
  EXPECT_EQ(host.console(), "");
}

TEST(EntryViewTest, IsTheLineUpToItsFirstCrAtMost80ColumnsPadded) {
  // A tab or LF is an ordinary byte of the view, and only a CR ends it. With the CR in column 80
  // the view holds 79 letters and one blank; with the CR in column 81 it is full already. A CR in
  // column 1 leaves nothing but blanks, the same view as an empty line.
  const struct {
    std::string line;
    std::string view;
  } cases[] = {
      {"", std::string(80, ' ')},
      {"abc", "abc" + std::string(77, ' ')},
      {"ab\rcd", "ab" + std::string(78, ' ')},
      {"\rcd", std::string(80, ' ')},
      {"a\tb\nc", "a\tb\nc" + std::string(75, ' ')},
      {filler(80), filler(80)},
      {filler(85), filler(80)},
      {filler(80) + "\rxyz", filler(80)},
      {filler(79) + "\r" + filler(10), filler(79) + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Both sides have 80 columns, so missing padding would show as well as wrong text.
    EXPECT_EQ(entryViewOf(c.line).view(), c.view);
  }
}

}  // namespace
}  // namespace zorvik::counting
