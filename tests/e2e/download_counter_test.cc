// The counter field of a matching line, raised, widened, capped or inserted;
// and counter fields that are not numbers, which end the run.
#include "harness.h"

namespace zorvik::e2e {
namespace {

// One download of FOO.ZIP; the list holds a comment line, the line under
// test and another entry, which must come back unchanged.
struct CounterRow {
  // Becomes the name of the parameterized test; GoogleTest accepts letters, digits and underscores
  // there and wants each name once per suite.
  std::string name;
  // The line under test as it stands in the list, without CR LF, which counterCase adds. It has to
  // begin with fileName, or the download would not match it.
  std::string before;
  // The same line after the run; equal to before where the counter is capped and must stay as it
  // is.
  std::string after;
  int message = 0;  // 6 or 7 when that message precedes the found message
  // Used for the log entry, the file on disk and the expected found message alike, so a row with
  // another name sets it only here.
  std::string fileName = "FOO.ZIP";
};

const std::string kAbove = "-- Archivers --\r\n";
// Bystander in the counter rows, but downloaded itself in notANumber, where its 2 must become 3; a
// change here has to be repeated in the line spelled out there.
const std::string kBelow = "BAR.ZIP     <2> Another archive\r\n";
// 66 characters: after the 14 of "FOO.ZIP   <9> " they end in column 80. Widening to <10> pushes
// the last one to column 81, and END shows that nothing was cut off.
const std::string kEightyColumnTail = std::string(63, 'x') + "END";  // ends in column 80 below

// A field counts as one when "<" stands no later than column 17 and ">" no later than column 21;
// otherwise a new <1> is inserted. With nine blanks after FOO.ZIP, "<123>" fills columns 17 to 21
// and is raised, while "<1234>" closes in column 22 and gets a <1> before it. A raised number is
// right-aligned with blanks in the old width, so <0005> becomes <   6>, and the field grows only
// when the number no longer fits, as from <9> to <10>.
std::vector<CounterRow> counterRows() {
  // Rows that leave out message expect the found message alone; a row that sets fileName must
  // write the 0 before it, since the values go by position.
  return {
      {"RaiseOneDigit", "FOO.ZIP   <5> Sample", "FOO.ZIP   <6> Sample"},
      {"RaiseNineWidens", "FOO.ZIP   <9> Sample", "FOO.ZIP   <10> Sample"},
      {"RaiseTen", "FOO.ZIP   <10> Sample", "FOO.ZIP   <11> Sample"},
      {"RaiseNinetyNineWidens", "FOO.ZIP   <99> Sample", "FOO.ZIP   <100> Sample"},
      {"RaiseHundred", "FOO.ZIP   <100> Sample", "FOO.ZIP   <101> Sample"},
      {"CapAt999", "FOO.ZIP   <999> Sample", "FOO.ZIP   <999> Sample", 7},
      {"FiveDigitFieldIsCapped", "FOO.ZIP   <12345> Sample", "FOO.ZIP   <12345> Sample", 7},
      {"InsertBeforeDescription", "FOO.ZIP   Sample", "FOO.ZIP   <1> Sample", 6},
      {"EmptyFieldGetsOne", "FOO.ZIP   <> Sample", "FOO.ZIP   <1> Sample"},
      {"ZeroBecomesOne", "FOO.ZIP   <0> Sample", "FOO.ZIP   <1> Sample"},
      {"HashReadsAsZero", "FOO.ZIP   <#> Sample", "FOO.ZIP   <1> Sample"},
      {"BlankInFieldKeepsWidth", "FOO.ZIP   < 7> Sample", "FOO.ZIP   < 8> Sample"},
      {"LeadingZeroKeepsWidth", "FOO.ZIP   <09> Sample", "FOO.ZIP   <10> Sample"},
      {"MinusOneBecomesZero", "FOO.ZIP   <-1> Sample", "FOO.ZIP   < 0> Sample"},
      {"CloseBeforeOpenIsSkipped", "FOO.ZIP   a>b <5>", "FOO.ZIP   a>b <6>"},
      {"NameAloneGetsFieldAfterBlank", "FOO.ZIP", "FOO.ZIP <1>", 6},
      {"FieldInColumn16AfterBlanks", "FOO.ZIP        <3> Sample", "FOO.ZIP        <4> Sample"},
      {"DescriptionAfterColumn15GetsFieldThere", "FOO.ZIP         Sample",
       "FOO.ZIP         <1> Sample", 6},
      {"FieldPutAfterColumn17IsRaisedNextTime", "FOO.ZIP           <1> Sample",
       "FOO.ZIP           <2> Sample"},
      {"TabInColumn8IsTheDescription", "FOO.ZIP\tSample", "FOO.ZIP<1> \tSample", 6},
      {"OpenBeyondColumn17Inserts", "FOO.ZIP   Sample <5>", "FOO.ZIP   <1> Sample <5>", 6},
      {"CloseBeyondColumn21Inserts", "FOO.ZIP   <5 downloads> Sample",
       "FOO.ZIP   <1> <5 downloads> Sample", 6},
      {"BlankFieldGetsOneRightAligned", "FOO.ZIP   <  > Sample", "FOO.ZIP   < 1> Sample"},
      {"FourColumnFieldKeepsWidth", "FOO.ZIP   <0005> Sample", "FOO.ZIP   <   6> Sample"},
      {"FiveColumnFieldKeepsWidth", "FOO.ZIP   <  005> Sample", "FOO.ZIP   <    6> Sample"},
      {"FourDigitsAreCapped", "FOO.ZIP   <1234> Sample", "FOO.ZIP   <1234> Sample", 7},
      {"OpenInColumn17CloseInColumn21", "FOO.ZIP" + std::string(9, ' ') + "<123>",
       "FOO.ZIP" + std::string(9, ' ') + "<124>"},
      {"CloseInColumn22Inserts", "FOO.ZIP" + std::string(9, ' ') + "<1234>",
       "FOO.ZIP" + std::string(9, ' ') + "<1> <1234>", 6},
      {"WideningBeforeStrayCarriageReturn", "FOO.ZIP   <9> Sample\rold text",
       "FOO.ZIP   <10> Sample\rold text"},
      {"WideningKeepsColumn80", "FOO.ZIP   <9> " + kEightyColumnTail,
       "FOO.ZIP   <10> " + kEightyColumnTail},
      {"InsertionKeepsColumns77To80", "FOO.ZIP   Sample" + std::string(61, 'y') + "END",
       "FOO.ZIP   <1> Sample" + std::string(61, 'y') + "END", 6},
      // A name of 12 characters: the description found by column 15, its
      // field closed in column 21, the last column of the window.
      {"CloseInColumn21AfterATwelveCharacterName", "ABCDEFGH.ZIP  <   41> A game",
       "ABCDEFGH.ZIP  <   42> A game", 0, "ABCDEFGH.ZIP"},
  };
}

// Turns a row into a whole run: one log entry, the file it names, and a list with the line between
// two that must not change.
Case counterCase(const CounterRow& row) {
  Lines console;
  // Pushed before the found lines are appended, because the console comparison depends on the
  // order.
  if (row.message != 0) console.push_back(message(row.message));
  return {.name = row.name,
          .tree = {file("opus.log", downloadEntry("C:\\ARC\\" + row.fileName)),
                   file("c/ARC/" + row.fileName, "foo"),
                   file("c/ARC/FILES.BBS", kAbove + row.before + "\r\n" + kBelow)},
          .command = {.arguments = {"opus.log"}, .environment = kDriveC},
          .out = screen(console + found(row.fileName, "C:\\ARC\\FILES.BBS")),
          .status = 0,
          .changes = {file("c/ARC/FILES.BBS", kAbove + row.after + "\r\n" + kBelow)}};
}

std::vector<Case> counterCases() {
  std::vector<Case> cases;
  for (const CounterRow& row : counterRows()) cases.push_back(counterCase(row));
  return cases;
}

// A class of its own, since GoogleTest runs every TEST_P of a fixture with each of its
// instantiations; sharing one with CounterNotANumber would mix the two sets of cases.
class CounterField : public CaseTest {};
TEST_P(CounterField, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, CounterField, ::testing::ValuesIn(counterCases()), caseName);

// A field that is not a number ends the run before the list is rewritten;
// a list rewritten for an earlier entry keeps its new contents, and later
// entries are not handled.
Case notANumber(std::string name, std::string field, std::string failure, std::string problem) {
  const std::string list = "FOO.ZIP   " + field + " Sample\r\n";
  // The log asks for BAR, FOO, BAR. The first raises BAR from 2 to 3, FOO stops the run with
  // status 1, and the last is never reached: otherwise the list would show <4> and the console a
  // second found message.
  return {.name = std::move(name),
          .tree = {file("opus.log", downloadEntry("C:\\ARC\\BAR.ZIP") +
                                        downloadEntry("C:\\ARC\\FOO.ZIP") +
                                        downloadEntry("C:\\ARC\\BAR.ZIP")),
                   file("c/ARC/FOO.ZIP", "foo"), file("c/ARC/BAR.ZIP", "bar"),
                   file("c/ARC/FILES.BBS", list + kBelow)},
          .command = {.arguments = {"opus.log"}, .environment = kDriveC},
          .out = screen(found("BAR.ZIP", "C:\\ARC\\FILES.BBS")),
          .err = explained(
              report(failure, "READ", "internal"),
              "C:\\ARC\\FILES.BBS (" + hostPathOf("c/ARC/FILES.BBS") + ") line 1: " + problem),
          .status = 1,
          .changes = {file("c/ARC/FILES.BBS", list + "BAR.ZIP     <3> Another archive\r\n")}};
}

std::vector<Case> notANumberCases() {
  // A single "#" reads as zero in the counter rows, so only the second one is an error. Digits
  // before "#" give the base: <8#17> is 15, while 37 lies just past the highest base, 36.
  return {
      notANumber("LetterInField", "<1a>", "F6101", "the counter \"<1a>\" is not a number"),
      notANumber("DotInField", "<1.5>", "F6101", "the counter \"<1.5>\" is not a number"),
      notANumber("SecondHash", "<##>", "F6302", "the counter \"<##>\" holds a second \"#\""),
      notANumber("BaseOutOfRange", "<37#1>", "F6303",
                 "the counter \"<37#1>\" gives a base outside 2 to 36"),
  };
}

class CounterNotANumber : public CaseTest {};
TEST_P(CounterNotANumber, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, CounterNotANumber, ::testing::ValuesIn(notANumberCases()), caseName);

}  // namespace
}  // namespace zorvik::e2e
