// The list update: which lines are a file's entry, several matches and
// several entries, and what a rewritten list holds, line for line.
#include <cstdio>

#include "harness.h"

namespace zorvik::e2e {
namespace {

// The list's path as console messages print it, used for rejections as well as found messages. It
// must agree with the place where areaCase() stores the list, c/FILES/FILES.BBS.
const std::string kFoundGame = "C:\\FILES\\FILES.BBS";

// A case with one area C:\FILES holding the given files, its list and a log
// of download entries for the given file specs.
Case areaCase(std::string name, std::vector<std::string> downloads, std::vector<std::string> files,
              std::string list, Lines console, std::optional<std::string> listAfter) {
  // Opens the log with a line that is no download entry, so each case also shows that such a line
  // is passed over without a message.
  std::string log = "= 15 Mar 21:03:58 OPUS Begin, v1.10\r\n";
  // The expected console lines follow this order. A file spec given twice is two downloads: three
  // entries for GAME.ZIP bring its counter to 3.
  for (const std::string& fileSpec : downloads) log += downloadEntry(fileSpec);
  Tree tree = {file("opus.log", log), file("c/FILES/FILES.BBS", std::move(list))};
  // Without the stored file an entry would be rejected with message 3 before its list is looked
  // at. The contents do not matter here, only that the file exists.
  for (const std::string& stored : files) tree.push_back(file("c/FILES/" + stored, "data"));
  Tree changes;
  // No value means that no file is expected to change; a value is the complete new text of the
  // list, not only the raised line.
  if (listAfter) changes.push_back(file("c/FILES/FILES.BBS", *listAfter));
  return {.name = std::move(name),
          .tree = std::move(tree),
          .command = {.arguments = {"opus.log"}, .environment = kDriveC},
          .out = screen(console),
          .status = 0,
          .changes = std::move(changes)};
}

Case skippedOnWindows(Case testCase, std::string reason) {
  testCase.notOnWindows = std::move(reason);
  return testCase;
}

// Lines are numbered from 1, so 0 for raisedA and raisedB raises none: (401, 0, 0) is the list
// before the run, and (401, 1, 401) the same list with its first and last counters at 2.
std::string numberedList(int count, int raisedA, int raisedB) {
  std::string list;
  for (int number = 1; number <= count; ++number) {
    // The longest line made here, for number 401, takes 33 bytes and a terminating null. A longer
    // format must still fit in 64 bytes, or snprintf cuts off the line end.
    char line[64];
    int counter = (number == raisedA || number == raisedB) ? 2 : 1;
    std::snprintf(line, sizeof line, "F%03d.ZIP    <%d> File number %d\r\n", number, counter,
                  number);
    list += line;
  }
  return list;
}

// An entry matches when its line starts with the bare name and the name ends there. ASCII letters
// match in either case, other bytes only exactly: \xC9 is not \xE9. A blank, control byte, comma,
// semicolon, bar, quote or the counter's < ends the name; a letter, dot, underscore, dash or byte
// above 127 continues it, so GAME.ZIPX is another file. Each matching line is raised and gives its
// own found message, so one download can print several.
std::vector<Case> matchingCases() {
  // A counter may widen its line: <9> becomes <10> and pushes the description one column to the
  // right. With three downloads of an entry without a counter, message 6 comes once, because the
  // later two already see the inserted counter.
  return {
      areaCase("OnlyTheEntryOfTheFileMatches", {"C:\\FILES\\GAME.ZIP", "C:\\FILES\\A.ZIP"},
               {"GAME.ZIP", "A.ZIP"},
               "-- Games --\r\n"
               "BA.ZIP      <1> Ends with A.ZIP\r\n"
               "AGAME.ZIP   <1> Ends with GAME.ZIP\r\n"
               "GAME.ZIPX   <1> Starts with GAME.ZIP\r\n"
               " game.zip   <1> Indented\r\n"
               "OTHER.ZIP   <1> Mentions GAME.ZIP in capitals\r\n"
               "-GAME.ZIP   <1> A comment line\r\n"
               "game.zip    <1> The entry, in small letters\r\n"
               "A.ZIP       <4> Short name\r\n",
               found("GAME.ZIP", kFoundGame) + found("A.ZIP", kFoundGame),
               "-- Games --\r\n"
               "BA.ZIP      <1> Ends with A.ZIP\r\n"
               "AGAME.ZIP   <1> Ends with GAME.ZIP\r\n"
               "GAME.ZIPX   <1> Starts with GAME.ZIP\r\n"
               " game.zip   <1> Indented\r\n"
               "OTHER.ZIP   <1> Mentions GAME.ZIP in capitals\r\n"
               "-GAME.ZIP   <1> A comment line\r\n"
               "game.zip    <2> The entry, in small letters\r\n"
               "A.ZIP       <5> Short name\r\n"),
      areaCase("CounterRightAfterNameMatches", {"C:\\FILES\\KIT.ZIP"}, {"KIT.ZIP"},
               "KIT.ZIP<3> No blank before the counter\r\n", found("KIT.ZIP", kFoundGame),
               "KIT.ZIP<4> No blank before the counter\r\n"),
      areaCase("NameEndsAtBlankControlOrPunctuation", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP,<1> comma\r\n"
               "GAME.ZIP;<1> semicolon\r\n"
               "GAME.ZIP|<1> bar\r\n"
               "GAME.ZIP\"<1> quote\r\n"
               "GAME.ZIP\x01<1> control byte\r\n"
               "GAME.ZIP.<1> dot\r\n"
               "GAME.ZIP_<1> underscore\r\n"
               "GAME.ZIP-<1> dash\r\n"
               "GAME.ZIP\xB3<1> byte above 127\r\n",
               found("GAME.ZIP", kFoundGame) + found("GAME.ZIP", kFoundGame) +
                   found("GAME.ZIP", kFoundGame) + found("GAME.ZIP", kFoundGame) +
                   found("GAME.ZIP", kFoundGame),
               "GAME.ZIP,<2> comma\r\n"
               "GAME.ZIP;<2> semicolon\r\n"
               "GAME.ZIP|<2> bar\r\n"
               "GAME.ZIP\"<2> quote\r\n"
               "GAME.ZIP\x01<2> control byte\r\n"
               "GAME.ZIP.<1> dot\r\n"
               "GAME.ZIP_<1> underscore\r\n"
               "GAME.ZIP-<1> dash\r\n"
               "GAME.ZIP\xB3<1> byte above 127\r\n"),
      // The file's name is bytes here; on Windows the log's bytes are taken
      // in the OEM code page and the file is looked for under the Unicode
      // name they make (the Windows host's unit tests check that).
      skippedOnWindows(
          areaCase("HighBytesCompareExactly", {"C:\\FILES\\caf\xE9.zip"}, {"caf\xE9.zip"},
                   "CAF\xC9.ZIP    <1> Capital E acute in Latin-1\r\n"
                   "caf\xE9.zip    <1> The same byte\r\n",
                   found("CAF\xE9.ZIP", kFoundGame),
                   "CAF\xC9.ZIP    <1> Capital E acute in Latin-1\r\n"
                   "caf\xE9.zip    <2> The same byte\r\n"),
          "file names of bytes above 127"),
      areaCase("EveryMatchingLineIsRaised", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP    <1> First entry\r\n"
               "TOOL.ZIP    <1> A tool\r\n"
               "game.zip    <5> Second entry\r\n",
               found("GAME.ZIP", kFoundGame) + found("GAME.ZIP", kFoundGame),
               "GAME.ZIP    <2> First entry\r\n"
               "TOOL.ZIP    <1> A tool\r\n"
               "game.zip    <6> Second entry\r\n"),
      areaCase("SeveralEntriesForOneFile",
               {"C:\\FILES\\GAME.ZIP", "C:\\FILES\\GAME.ZIP", "C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP    A game\r\n",
               Lines{message(6)} + found("GAME.ZIP", kFoundGame) + found("GAME.ZIP", kFoundGame) +
                   found("GAME.ZIP", kFoundGame),
               "GAME.ZIP    <3> A game\r\n"),
      areaCase("TwoEntriesForOneList", {"C:\\FILES\\GAME.ZIP", "C:\\FILES\\TOOL.ZIP"},
               {"GAME.ZIP", "TOOL.ZIP"},
               "GAME.ZIP    <9> A game\r\n"
               "TOOL.ZIP    <99> A tool\r\n",
               found("GAME.ZIP", kFoundGame) + found("TOOL.ZIP", kFoundGame),
               "GAME.ZIP    <10> A game\r\n"
               "TOOL.ZIP    <100> A tool\r\n"),
  };
}

// Lines end at a line feed, with or without a carriage return before it, and are written back with
// CR LF. Trailing blanks go, but not tabs, and a line shorter than two bytes is filled up with
// blanks to two. A carriage return elsewhere is part of the line, so a list without line feeds is
// a single line: GAME.ZIP at its start is raised, while TOOL.ZIP further on gets message 5.
std::vector<Case> rewriteCases() {
  const std::string longRun = [] {
    std::string run;
    // 512 pairs make 1024 bytes. The length 2 is needed because a string built from the literal
    // alone would stop at the null and hold just the \x1A.
    for (int i = 0; i < 512; ++i) run += std::string("\x1A\0", 2);
    return run;
  }();
  // After the 16 columns of name and counter this makes a line of 116, or 117 once <9> has become
  // <10>. The comment line below has 120, so an untouched line beyond column 80 is checked too.
  const std::string longDescription(100, 'd');
  const std::string longComment = "-- " + std::string(117, 'c');
  // What Ctrl-Z does depends on its place and number. At the end of the list, Ctrl-Z and null
  // bytes are dropped; the length 25 there counts 22 characters of text and 3 bytes after them,
  // since the literal holds a null. In the middle, 1023 Ctrl-Z bytes are an ordinary line and
  // TOOL.ZIP after them is found. The 1024-byte run ends the search, so AFTER.ZIP gets message 5,
  // yet the run and the line after it are written back.
  return {
      areaCase("TrailingBlanksEmptyAndShortLines", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "-- Games --   \r\n"
               "GAME.ZIP    <1> A game   \r\n"
               "\r\n"
               "x\r\n"
               " \r\n"
               "\tx\t \r\n"
               "last line without its end",
               found("GAME.ZIP", kFoundGame),
               "-- Games --\r\n"
               "GAME.ZIP    <2> A game\r\n"
               "  \r\n"
               "x \r\n"
               "  \r\n"
               "\tx\t\r\n"
               "last line without its end\r\n"),
      areaCase("LineFeedOnlyList", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP    <1> A game\nTOOL.ZIP    <2> A tool\n", found("GAME.ZIP", kFoundGame),
               "GAME.ZIP    <2> A game\r\nTOOL.ZIP    <2> A tool\r\n"),
      areaCase("CarriageReturnOnlyList", {"C:\\FILES\\GAME.ZIP", "C:\\FILES\\TOOL.ZIP"},
               {"GAME.ZIP", "TOOL.ZIP"}, "GAME.ZIP    <1> A game\rTOOL.ZIP    <2> A tool\r",
               found("GAME.ZIP", kFoundGame) + rejection(5, kFoundGame),
               "GAME.ZIP    <2> A game\rTOOL.ZIP    <2> A tool\r\r\n"),
      areaCase("TextAfterStrayCarriageReturnIsKept", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP    <1> A game\rold text\r\nTOOL.ZIP    <2> A tool\r\n",
               found("GAME.ZIP", kFoundGame),
               "GAME.ZIP    <2> A game\rold text\r\nTOOL.ZIP    <2> A tool\r\n"),
      areaCase("InsertionBeforeStrayCarriageReturn", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP\rold text\r\n", Lines{message(6)} + found("GAME.ZIP", kFoundGame),
               "GAME.ZIP <1> \rold text\r\n"),
      areaCase("LineFeedCarriageReturnList", {"C:\\FILES\\A.ZIP", "C:\\FILES\\B.ZIP"},
               {"A.ZIP", "B.ZIP"}, "A.ZIP       <1> a\n\rB.ZIP       <1> b\n\r",
               found("A.ZIP", kFoundGame) + rejection(5, kFoundGame),
               "A.ZIP       <2> a\r\n\rB.ZIP       <1> b\r\n\r \r\n"),
      areaCase("CtrlZAtEndIsDropped", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP    <1> A game\r\n\x1A", found("GAME.ZIP", kFoundGame),
               "GAME.ZIP    <2> A game\r\n"),
      areaCase("CtrlZNulRunAfterLastLineIsDropped", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               std::string("GAME.ZIP    <1> A game\x1A\0\x1A", 25), found("GAME.ZIP", kFoundGame),
               "GAME.ZIP    <2> A game\r\n"),
      areaCase("LongCtrlZNulRunInMidFileIsKept", {"C:\\FILES\\GAME.ZIP", "C:\\FILES\\AFTER.ZIP"},
               {"GAME.ZIP", "AFTER.ZIP"},
               "GAME.ZIP    <1> A game\r\n" + longRun + "AFTER.ZIP   <1> After the run\r\n",
               found("GAME.ZIP", kFoundGame) + rejection(5, kFoundGame),
               "GAME.ZIP    <2> A game\r\n" + longRun + "AFTER.ZIP   <1> After the run\r\n"),
      areaCase("ShortCtrlZRunInMidFileIsText", {"C:\\FILES\\TOOL.ZIP"}, {"TOOL.ZIP"},
               "GAME.ZIP    <1> A game\r\n" + std::string(1023, '\x1A') +
                   "\r\nTOOL.ZIP    <1> A tool\r\n",
               found("TOOL.ZIP", kFoundGame),
               "GAME.ZIP    <1> A game\r\n" + std::string(1023, '\x1A') +
                   "\r\nTOOL.ZIP    <2> A tool\r\n"),
      areaCase("List401LinesComesBackWhole", {"C:\\FILES\\F001.ZIP", "C:\\FILES\\F401.ZIP"},
               {"F001.ZIP", "F401.ZIP"}, numberedList(401, 0, 0),
               found("F001.ZIP", kFoundGame) + found("F401.ZIP", kFoundGame),
               numberedList(401, 1, 401)),
      areaCase("LinesLongerThan80ComeBackWhole", {"C:\\FILES\\GAME.ZIP"}, {"GAME.ZIP"},
               "GAME.ZIP    <9> " + longDescription + "\r\n" + longComment + "\r\n" +
                   "TOOL.ZIP    <1> " + std::string(70, 't') + "\rand more\r\n",
               found("GAME.ZIP", kFoundGame),
               "GAME.ZIP    <10> " + longDescription + "\r\n" + longComment + "\r\n" +
                   "TOOL.ZIP    <1> " + std::string(70, 't') + "\rand more\r\n"),
  };
}

class ListMatching : public CaseTest {};
TEST_P(ListMatching, Run) { runCase(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2E, ListMatching, ::testing::ValuesIn(matchingCases()), caseName);

class ListRewrite : public CaseTest {};
TEST_P(ListRewrite, Run) { runCase(GetParam()); }
// Case names need to be unique only within this suite; ListMatching could use the same ones, since
// the fixture's name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(E2E, ListRewrite, ::testing::ValuesIn(rewriteCases()), caseName);

}  // namespace
}  // namespace zorvik::e2e
