/*
 * Checks how a FILES.BBS list is parsed, edited, matched against a file name and written back. The
 * first tests work on bytes alone, with one table of cases feeding the parsing, the rewrite form
 * and the comparison of both rewrite paths. The later ones run whole updates through countOneEntry
 * on an in-memory host and compare the list's bytes, the console text and the open handles. Hooks
 * set on the host before the update make operations fail, or let another program change the list
 * while the update is under way.
 */
#include "counting/file_area_list.h"
#include "counting/one_entry.h"
#include "counting/run_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/virtual/memory_host.h"

namespace zorvik::counting {
namespace {

using host::MemoryHost;

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// A text padded with blanks to `width` columns.
std::string padded(std::string_view text, std::size_t width) {
  // The text must not be longer than `width`: the subtraction is unsigned and would wrap round to
  // a huge count.
  return std::string(text) + std::string(width - text.size(), ' ');
}

// One list as loaded and what must come of it: its lines with blanks and inner CRs still in place,
// its tail, and the bytes it is written back as. Blanks at a line's end go only in the writing, so
// `lines` and `writtenBack` differ there.
struct ListCase {
  std::string what;
  std::string bytes;
  std::vector<std::string> lines;
  std::string tail;
  std::string writtenBack;
};

std::vector<ListCase> listCases() {
  // Exactly 1024 bytes of both kinds mixed, the shortest run that ends the lines; the run below is
  // one byte short and stays text.
  const std::string longRun = repeated('\x1A', 512) + repeated('\0', 512);
  const std::string shortRun = repeated('\x1A', 1023);
  // Lines shorter than 2 columns are padded when written: an empty line becomes two blanks, and
  // "x" becomes "x" and one blank. Where a case holds a NUL inside a literal, its length is given
  // (6 bytes of text and 3 of the run make 9), as the text would otherwise end at the NUL.
  return {
      {"CR LF", "a1\r\nb2\r\n", {"a1", "b2"}, "", "a1\r\nb2\r\n"},
      {"LF only", "a1\nb2\n", {"a1", "b2"}, "", "a1\r\nb2\r\n"},
      {"CR only", "a1\rb2\r", {"a1\rb2\r"}, "", "a1\rb2\r\r\n"},
      {"LF CR", "a1\n\rb2\n\rc3", {"a1", "\rb2", "\rc3"}, "", "a1\r\n\rb2\r\n\rc3\r\n"},
      {"CR inside a line", "abc\rdef\r\n", {"abc\rdef"}, "", "abc\rdef\r\n"},
      {"two CRs before the LF", "abc\r\r\n", {"abc\r"}, "", "abc\r\r\n"},
      {"trailing blanks dropped",
       "abc   \r\nd  e \r\n",
       {"abc   ", "d  e "},
       "",
       "abc\r\nd  e\r\n"},
      {"trailing tab kept", "abc\t\r\n", {"abc\t"}, "", "abc\t\r\n"},
      {"empty line", "a1\r\n\r\nb2\r\n", {"a1", "", "b2"}, "", "a1\r\n  \r\nb2\r\n"},
      {"blank line", "   \r\n", {"   "}, "", "  \r\n"},
      {"one-character line", "x\r\n", {"x"}, "", "x \r\n"},
      {"last line without line end", "a1\r\nb2", {"a1", "b2"}, "", "a1\r\nb2\r\n"},
      {"empty file", "", {}, "", ""},
      {"Ctrl-Z at the end dropped", "a1\r\n\x1A", {"a1"}, "", "a1\r\n"},
      {"Ctrl-Z/NUL run at the end dropped",
       std::string("a1\r\nb2\x1A\0\x1A", 9),
       {"a1", "b2"},
       "",
       "a1\r\nb2\r\n"},
      {"file of Ctrl-Z only", "\x1A\x1A", {}, "", ""},
      {"short run in mid-file is text",
       "a1\r\nb\x1A"
       "2\r\n",
       {"a1",
        "b\x1A"
        "2"},
       "",
       "a1\r\nb\x1A"
       "2\r\n"},
      {"1024-byte run in mid-file kept as the tail",
       "a1\r\n" + longRun + "b2\r\n  \r\n",
       {"a1"},
       longRun + "b2\r\n  \r\n",
       "a1\r\n" + longRun + "b2\r\n  \r\n"},
      {"1024-byte run cuts a line",
       "a1\r\nb2" + longRun + "c3",
       {"a1", "b2"},
       longRun + "c3",
       "a1\r\nb2\r\n" + longRun + "c3"},
      {"1023-byte run is text",
       "a1\r\n" + shortRun + "b2\r\n",
       {"a1", shortRun + "b2"},
       "",
       "a1\r\n" + shortRun + "b2\r\n"},
      {"bytes from 128 up kept", "\xe4\xff\x80\r\n", {"\xe4\xff\x80"}, "", "\xe4\xff\x80\r\n"},
  };
}

TEST(FileAreaListTest, ParsesWholeLinesAndWritesThemBackNormalised) {
  for (const ListCase& c : listCases()) {
    SCOPED_TRACE(c.what);
    // The list views the bytes of the case, which outlives it in the table.
    FileAreaList list = parseFileAreaList(c.bytes);
    // Copied into strings so that contents are compared with the table's own type.
    EXPECT_EQ(std::vector<std::string>(list.lines.begin(), list.lines.end()), c.lines);
    EXPECT_EQ(list.tail, c.tail);
    EXPECT_EQ(listBytes(list), c.writtenBack);
    // Written back once, a list stays as it is.
    EXPECT_EQ(listBytes(parseFileAreaList(c.writtenBack)), c.writtenBack);
  }
}

// Reads in binary mode so that CR LF and Ctrl-Z arrive unchanged. A file that can't be opened
// marks the test as failed but doesn't stop it; the text returned is then empty.
std::string sourceFile(const std::string& name) {
  std::ifstream in(std::string(ZORVIK_SOURCE_DIR) + "/tests/data/real-lists/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists to edit: the cases above as they come and as written back, the
// real lists, and made-up lists in rewrite form.
std::vector<std::string> listsToEdit() {
  std::vector<std::string> lists;
  for (const ListCase& c : listCases()) {
    lists.push_back(c.bytes);
    lists.push_back(c.writtenBack);
  }
  for (const char* name : {"docs-cp866.FILES.BBS", "dos-utilities.FILES.BBS"}) {
    lists.push_back(sourceFile(name));
    // The written-back bytes are a string of their own, complete before the vector grows, so the
    // views into lists.back() are no longer needed when its strings may move.
    lists.push_back(listBytes(parseFileAreaList(lists.back())));
  }
  lists.push_back("ab\r\ncd\r\nef\r\n" + repeated('\x1A', 1024) + "tail\r\n");
  // The literal is split after \x1A because the "c" would otherwise be read as a further hex
  // digit.
  lists.push_back("ab\r\n\r\r\n\x1A" "c\r\n" + repeated('x', 300) + "\r\n");
  // Grown to just past 256 KiB: each round adds 26 bytes, so 10083 rounds give 262158 bytes and
  // 20166 lines. The line "x" keeps one blank at its end, since 2 columns is the least a line is
  // written with.
  std::string large;
  while (large.size() <= 256 * 1024) large += "GAME.ZIP  <1> A game\r\nx \r\n";
  lists.push_back(large);
  // The NUL run is longer than 1024 and has text after it, so it becomes the tail of a long list.
  lists.push_back(large + repeated('\0', 2000) + "tail");
  return lists;
}

// Line by line is the reference; the chosen path and the joined pieces must give the same bytes
// for each mix of list, lines edited and edit. The two counters at the end show that the copying
// was really exercised, as lists outside the rewrite form would make the comparison pass without
// it.
TEST(FileAreaListTest, BothRewritePathsGiveTheSameBytes) {
  // Which lines are edited (from the end when negative), and to what: short
  // texts that take padding, trailing blanks, a CR, an inserted counter.
  const std::vector<std::vector<int>> picks = {{}, {0}, {-1}, {1}, {0, 1}, {0, 2, -1}, {1, 1}};
  const std::vector<std::string> edits = {"", "x", "GAME.ZIP  <1> new   ", "a\rb", "<12>"};
  int inForm = 0;
  int copiedInPieces = 0;
  for (const std::string& bytes : listsToEdit()) {
    const FileAreaList plain = parseFileAreaList(bytes);
    // Without lines there is nothing to edit.
    if (plain.lines.empty()) continue;
    // Written back once, every list is in rewrite form.
    const std::string once = listBytes(plain, RewritePath::kLineByLine);
    EXPECT_TRUE(parseFileAreaList(once).inRewriteForm) << once.substr(0, 40);
    if (plain.inRewriteForm) {
      ++inForm;
      // The flag promises that writing back changes nothing, which is what allows unedited bytes
      // to be copied as they stand.
      EXPECT_EQ(once, bytes) << "a list in rewrite form changes when written back";
    }
    for (const std::vector<int>& pick : picks) {
      for (const std::string& edit : edits) {
        // Parsed anew for each mix, because edits stay in the list.
        FileAreaList list = parseFileAreaList(bytes);
        const auto count = static_cast<int>(list.lines.size());
        for (int index : pick) {
          const int line = index < 0 ? count + index : index;
          if (line < 0 || line >= count) continue;
          // The edit goes before the line's present text, so a second edit builds on the first:
          // "x" put twice before "b2" gives "xxb2". The empty edit replaces the line with an equal
          // copy, which still counts as replaced.
          list.replaceLine(static_cast<std::size_t>(line),
                           edit + std::string(list.lines[static_cast<std::size_t>(line)]));
        }
        const std::string lineByLine = listBytes(list, RewritePath::kLineByLine);
        EXPECT_EQ(listBytes(list), lineByLine) << "edit '" << edit << "' of " << bytes.substr(0, 40);
        // Text left over from an earlier list must not reach the pieces.
        std::string room = "stale";
        std::vector<std::string_view> pieces;
        listPieces(list, room, pieces);
        std::string joined;
        for (std::string_view piece : pieces) joined += piece;
        EXPECT_EQ(joined, lineByLine) << "in pieces, edit '" << edit << "'";
        // A list outside the rewrite form comes as one piece, so more than one shows that unedited
        // bytes were viewed in the source.
        if (list.inRewriteForm && pieces.size() > 1) ++copiedInPieces;
      }
    }
  }
  EXPECT_GE(inForm, 10);  // the copying path was taken
  EXPECT_GT(copiedInPieces, 0);
}

// The flag must hold in both directions: set for a list that would be written back unchanged, such
// as the empty file, and clear for one that would not, such as "a1" and "b2" ended by LF alone,
// which gain a CR each.
TEST(FileAreaListTest, OnlyListsAsTheyAreWrittenBackAreInRewriteForm) {
  for (const ListCase& c : listCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseFileAreaList(c.bytes).inRewriteForm, c.bytes == c.writtenBack);
  }
}

TEST(FileAreaListTest, AListParsedAgainIsEmptiedFirst) {
  FileAreaList list;
  parseFileAreaList("a1\r\nb2\r\nc3\r\n", list);
  list.replaceLine(1, "edited");
  parseFileAreaList("x1\r\n", list);
  EXPECT_EQ(std::vector<std::string>(list.lines.begin(), list.lines.end()),
            std::vector<std::string>{"x1"});
  EXPECT_TRUE(list.replacedLines().empty());
  EXPECT_EQ(listBytes(list), "x1\r\n");
}

// No fixed limit on line count or width may cut a list. The run of x grows to 119, so the longest
// lines have 126 columns. As the lines have no blanks at their ends and at least 2 columns, the
// bytes must come back unchanged.
TEST(FileAreaListTest, KeepsLinesPastThe400thAndPastColumn80) {
  std::string bytes;
  std::vector<std::string> lines;
  for (int i = 1; i <= 1000; ++i) {
    lines.push_back("LINE" + std::to_string(i) + repeated('x', static_cast<std::size_t>(i % 120)));
    bytes += lines.back() + "\r\n";
  }
  FileAreaList list = parseFileAreaList(bytes);
  EXPECT_EQ(std::vector<std::string>(list.lines.begin(), list.lines.end()), lines);
  EXPECT_EQ(listBytes(list), bytes);
}

// The count is held between 0 and 12, whatever is asked for. The characters next to the letter
// ranges (` { @ [) and bytes from 128 up must stay as they are, and a tab counts as one column.
TEST(UpcasePrefixTest, MakesSmallLettersCapitalsInTheFirstColumnsOnly) {
  const struct {
    std::string before;
    int count;
    std::string after;
  } cases[] = {
      {"game.zip", 8, "GAME.ZIP"},
      {"abcdef", 3, "ABCdef"},
      {"abcdefghijklmnop", 20, "ABCDEFGHIJKLmnop"},  // never past 12 columns
      {"abcdefghijklmnop", 12, "ABCDEFGHIJKLmnop"},
      {"abc", 0, "abc"},
      {"abc", -1, "abc"},
      {"`az{@AZ[", 8, "`AZ{@AZ["},
      {"\xe4\xfc\xe0x", 4, "\xe4\xfc\xe0X"},
      {"a\tb1", 4, "A\tB1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    text::FixedText<80> field(c.before);
    upcasePrefix(field, c.count);
    // Both sides go through an 80-column field, so they are compared at the same width.
    EXPECT_EQ(field.view(), text::FixedText<80>(c.after).view());
  }
}

// Gives the line to isEntryOf from an 80-column field. The field is a temporary that lives until
// the call has returned, so the view into it stays valid.
bool matches(std::string_view line, std::string_view name) {
  return isEntryOf(text::FixedText<80>(line), name);
}

// Both the name and the column after it decide. In "abcdefgh.zipA game" all 12 columns match, but
// the "A" in column 13 continues the name, so the line is no entry. A line starting with '-' is
// refused even when the name is the same text, and an empty name is refused even on a blank line,
// where the next column would end it.
TEST(IsEntryOfTest, NameAtTheStartInAnyCaseOfLetters) {
  const struct {
    std::string line;
    std::string name;
    bool match;
  } cases[] = {
      {"GAME.ZIP", "GAME.ZIP", true},
      {"GAME.ZIP    <3> A game", "GAME.ZIP", true},
      {"game.zip A game", "GAME.ZIP", true},
      {"Game.Zip\tA game", "GAME.ZIP", true},
      {"ABCDEFGH.ZIP", "ABCDEFGH.ZIP", true},
      {"abcdefgh.zipA game", "ABCDEFGH.ZIP", false},
      {" game.zip A game", "GAME.ZIP", false},
      {" GAME.ZIP A game", "GAME.ZIP", false},
      {"BA.ZIP A game", "A.ZIP", false},
      {"OTHER.ZIP see GAME.ZIP", "GAME.ZIP", false},
      {"GAME.ZIPX A game", "GAME.ZIP", false},
      {"GAME.ZIP.BAK", "GAME.ZIP", false},
      {"GAME.ZI", "GAME.ZIP", false},
      {"GAME", "GAME.ZIP", false},
      {"-GAME.ZIP", "GAME.ZIP", false},
      {"-GAME.ZIP", "-GAME.ZIP", false},
      {"--- GAME.ZIP ---", "GAME.ZIP", false},
      // Bytes from 128 up are compared as they stand.
      {"\xe4pfel.zip", "\xe4PFEL.ZIP", true},
      {"\xe4pfel.zip", "\xc4PFEL.ZIP", false},
      {"\xc4PFEL.ZIP", "\xe4PFEL.ZIP", false},
      // An empty name is the entry of no file.
      {"GAME.ZIP", "", false},
      {"", "", false},
      {"        ", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " / " + c.name);
    EXPECT_EQ(matches(c.line, c.name), c.match);
  }
}

TEST(IsEntryOfTest, OnlyBlanksControlBytesAndDosDelimitersEndTheName) {
  const std::string enders = "\"*+,/:;<=>?[\\]|";
  for (int byte = 0; byte < 256; ++byte) {
    const char next = static_cast<char>(byte);
    // The rule written out independently of the code under test: bytes 0 to 32 and the listed
    // characters end a name. So ';' gives a match, while '.', 127 and the bytes from 128 up
    // continue the name and give none.
    const bool ends = byte <= 32 || enders.find(next) != std::string::npos;
    SCOPED_TRACE(byte);
    EXPECT_EQ(matches(std::string("GAME.ZIP") + next + "x", "GAME.ZIP"), ends);
    // The column after the name is not folded: a small letter continues it.
    EXPECT_EQ(matches(std::string("game.zip") + next + "x", "GAME.ZIP"), ends);
  }
}

// The list update, driven directly on an in-memory board.
class UpdateFileAreaListTest : public ::testing::Test {
 protected:
  static PathText path(std::string_view text) { return PathText(text); }

  bool update(std::string_view listPath, std::string_view bareName) {
    return countOneEntry(run_, path(listPath), BareName(bareName));
  }

  // Declared before run_, which is built on it: members are initialised in the order they are
  // declared.
  MemoryHost host_;
  RunContext run_{host_, Settings{"NOTICE", "sysop"}};
};

TEST_F(UpdateFileAreaListTest, AnEmptyBareNameMatchesNoLineAndWritesNothing) {
  // Holds an empty and a blank line, the ones an empty name would match most easily.
  const std::string list = "GAME.ZIP A game\r\n\r\n  \r\nx\r\n";
  host_.addFile("C:\\FILES\\FILES.BBS", list);
  int writes = 0;
  // The hook sees each operation before its result is settled; answering 0 lets it go on, so here
  // it only counts.
  host_.setFault([&](MemoryHost::Operation operation, std::string_view) {
    if (operation == MemoryHost::Operation::kWrite || operation == MemoryHost::Operation::kCreate) {
      ++writes;
    }
    return 0;
  });
  EXPECT_TRUE(update("C:\\FILES\\FILES.BBS", ""));
  EXPECT_EQ(host_.contents("C:\\FILES\\FILES.BBS"), list);
  EXPECT_EQ(writes, 0);
  const std::string pathItem = padded("C:\\FILES\\FILES.BBS", 64);
  // The message fills 40 columns, and a blank and 38 columns of the path bring the line to 79. The
  // other 26 of the path's 64 columns go on the next line.
  EXPECT_EQ(host_.console(), padded("File entry not found in FILES.BBS!", 40) + " " +
                                 pathItem.substr(0, 38) + "\r\n" + pathItem.substr(38) + "\r\n");
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(UpdateFileAreaListTest, EveryMatchingLineIsRaisedAndReportedAndTheListWrittenOnce) {
  host_.addFile("C:\\FILES\\FILES.BBS",
                "-- Games\r\ngame.zip  <4> First\r\nGAME.ZIP.OLD <7> old\r\nGAME.ZIP Again\r\n");
  // Two lines match, yet the list is put in place by a single rename after both are raised.
  int renames = 0;
  host_.setFault([&](MemoryHost::Operation operation, std::string_view) {
    if (operation == MemoryHost::Operation::kRename) ++renames;
    return 0;
  });
  EXPECT_TRUE(update("C:\\FILES\\FILES.BBS", "Game.zip"));
  // The counter goes from 4 to 5, the entry without a counter gets <1>, and GAME.ZIP.OLD stays at
  // 7 because the '.' after GAME.ZIP continues the name.
  EXPECT_EQ(host_.contents("C:\\FILES\\FILES.BBS"),
            "-- Games\r\ngame.zip  <5> First\r\nGAME.ZIP.OLD <7> old\r\nGAME.ZIP <1> Again\r\n");
  EXPECT_EQ(renames, 1);
  const std::string found = "GAME.ZIP     was found in " + padded("C:\\FILES\\FILES.BBS", 53);
  // The reports follow the order of the lines. The notice about the missing counter comes before
  // the second entry's own report, and the last report leaves its line open, without CR LF.
  EXPECT_EQ(host_.console(), found + "\r\n" + std::string(11, ' ') + "\r\n" +
                                 padded("<#> not found, adding!", 40) + "\r\n" + found + "\r\n" +
                                 std::string(11, ' '));
  // The list is the only file left, so the rewrite leaves no helper file behind.
  EXPECT_EQ(host_.fileNames(), std::vector<std::string>{"C:\\FILES\\FILES.BBS"});
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(UpdateFileAreaListTest, AListLineThatCannotBeReadStopsTheRunAndStaysOpen) {
  const std::string list = "GAME.ZIP <1> A game\r\n";
  host_.addFile("C:\\FILES\\FILES.BBS", list);
  host_.setFault([](MemoryHost::Operation operation, std::string_view) {
    // Only reads fail. The list can still be opened, which is why a handle remains after the
    // update gives up.
    return operation == MemoryHost::Operation::kRead ? 6500 : 0;
  });
  EXPECT_FALSE(update("C:\\FILES\\FILES.BBS", "GAME.ZIP"));
  EXPECT_EQ(host_.console(), padded("Unknown error, ship log file to sysop!", 40));
  EXPECT_EQ(host_.contents("C:\\FILES\\FILES.BBS"), list);
  // The run's closing step closes it.
  EXPECT_EQ(host_.openHandles(), 1);
  EXPECT_TRUE(run_.files.closeAll().empty());
  EXPECT_EQ(host_.openHandles(), 0);
}

// The path is given in small letters while the host holds it in capitals: the list is found all
// the same, and the failure names the path as the caller gave it.
TEST_F(UpdateFileAreaListTest, AReadOnlyListIsRefusedAtTheFirstWriteAndKeptAsItWas) {
  const std::string list = "GAME.ZIP <1> A game\r\n";
  host_.addFile("C:\\FILES\\FILES.BBS", list, /*readOnly=*/true);
  try {
    update("C:\\files\\files.bbs", "GAME.ZIP");
    // Reached only when update returns instead of throwing.
    ADD_FAILURE() << "no failure";
  } catch (const text::RunFailure& failure) {
    EXPECT_EQ(failure.number(), 6421);
    EXPECT_EQ(failure.operation(), text::Operation::kWrite);
    EXPECT_EQ(failure.designation(), "C:\\files\\files.bbs");
  }
  EXPECT_TRUE(run_.files.closeAll().empty());
  EXPECT_EQ(host_.contents("C:\\FILES\\FILES.BBS"), list);
  // The refused rewrite must not leave a second file either.
  EXPECT_EQ(host_.fileNames(), std::vector<std::string>{"C:\\FILES\\FILES.BBS"});
  EXPECT_EQ(host_.openHandles(), 0);
}

}  // namespace
}  // namespace zorvik::counting

namespace zorvik::counting {
namespace {

// Another writer changes the list while it is rewritten, once.
struct WriterCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* what;
  // New files are refused in the list's directory, so the rewrite can't go through a new file and
  // a rename.
  bool inPlace;
  // Whether the writer acts once the new list is in place, or before.
  bool afterPlacing;
  std::string added;        // appended to the list as read
  std::string replacement;  // or, when not empty, the list replaced with this
  std::string expected;
};

class ListChangedDuringTheRewriteTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(ListChangedDuringTheRewriteTest, NothingIsLostAndEachMatchIsShownOnce) {
  const WriterCase& test = GetParam();
  const std::string name = "C:\\FILES\\FILES.BBS";
  MemoryHost host;
  host.addFile(name, "GAME.ZIP <4> A game\r\nTOOL.ZIP A tool \r\n");
  if (test.inPlace) host.refuseNewFiles("C:\\FILES");
  int calls = 0;
  host.setWriter([&](std::string& opened, bool placed) {
    // The stage is tested first, so `calls` counts only the calls of the wanted stage, and the
    // change is made at the first of them. A later call shows that the update looked at the list
    // again.
    if (placed != test.afterPlacing || calls++ > 0) return;
    if (test.replacement.empty()) {
      opened += test.added;
    } else {
      // Puts other content under the name and leaves `opened` as it is, unlike the append above.
      host.replaceFile(name, test.replacement);
    }
  });
  RunContext run(host, Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(name), BareName("GAME.ZIP")));
  EXPECT_GE(calls, 2) << "the writer was not met, or the rewrite not checked again";
  EXPECT_EQ(host.contents(name), test.expected);
  const std::string found = "GAME.ZIP     was found in " + padded(name, 53) + "\r\n" +
                            std::string(11, ' ');
  const std::string console = host.console();
  // The entry line is shown once, however often the list was read.
  EXPECT_EQ(console.find(found), console.rfind(found)) << console;
  EXPECT_NE(console.find(found), std::string::npos);
  EXPECT_EQ(host.fileNames(), std::vector<std::string>{name});
  EXPECT_EQ(host.openHandles(), 0);
}

const std::string kRaised = "GAME.ZIP <5> A game\r\nTOOL.ZIP A tool\r\n";

// Added lines are normalised like the rest, but a half-written one gets no line end, so its writer
// can still finish it. A replaced list is counted from its own content: <10> becomes <11>, and the
// 5 worked out from the old list is dropped.
INSTANTIATE_TEST_SUITE_P(
    Writers, ListChangedDuringTheRewriteTest,
    ::testing::Values(
        WriterCase{"LinesAddedBeforeTheRename", false, false, "NEW.ZIP  Uploaded \r\n", "",
                   kRaised + "NEW.ZIP  Uploaded\r\n"},
        WriterCase{"LinesAddedAfterTheRename", false, true, "NEW.ZIP  Uploaded\n", "",
                   kRaised + "NEW.ZIP  Uploaded\r\n"},
        WriterCase{"AHalfWrittenLineStaysAsItStands", false, false, "NEW.ZIP  Upl", "",
                   kRaised + "NEW.ZIP  Upl"},
        WriterCase{"LinesAddedBeforeAnInPlaceRewrite", true, false, "NEW.ZIP  Uploaded\r\n", "",
                   kRaised + "NEW.ZIP  Uploaded\r\n"},
        WriterCase{"TheListReplacedIsReadAgain", false, false, "",
                   "GAME.ZIP <10> A game\r\nNEW.ZIP Edited\r\n",
                   "GAME.ZIP <11> A game\r\nNEW.ZIP Edited\r\n"}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.what); });

// Another program has the list open, perhaps in the middle of writing its
// last line, when the run reads it: whatever it finishes before it lets go
// is read with the rest, so that a half line is never ended by the rewrite
// and then continued by the writer as a line of its own.
struct HolderCase {
  const char* what;
  std::string list;      // as the run first reads it
  // Appended to the list's bytes when the run waits, so a case that must not wait shows by its
  // absence from the result.
  std::string finished;  // what the holder writes before it lets go
  std::string expected;
  bool waited;  // whether the run waited for the holder at all
};

class ListHeldOpenWhenReadTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(ListHeldOpenWhenReadTest, AHalfWrittenLineIsWaitedForAndStaysOneLine) {
  const HolderCase& test = GetParam();
  const std::string name = "C:\\FILES\\FILES.BBS";
  MemoryHost host;
  host.addFile(name, test.list);
  int waits = 0;
  // Called when the run waits for the holder; the count tells whether, and how often, it did.
  host.setHolder([&](std::string& bytes) {
    ++waits;
    bytes += test.finished;
  });
  RunContext run(host, Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(name), BareName("GAME.ZIP")));
  EXPECT_EQ(host.contents(name), test.expected);
  EXPECT_EQ(waits, test.waited ? 1 : 0);
  const std::string found = "GAME.ZIP     was found in " + padded(name, 53) + "\r\n";
  // Waiting leaves no trace on the console, only the usual report of the one entry.
  EXPECT_EQ(host.console(), found + std::string(11, ' '));
}

// In the first case "TOOL.ZIP A to" and "ol" must join into one line; rewritten too early, "ol"
// would end up as a line of its own. In the second the half line is itself the entry to raise.
// When nobody finishes the line, one wait is enough and the rewrite ends it with CR LF. A list
// that already ends in a line end is taken at once.
INSTANTIATE_TEST_SUITE_P(
    Holders, ListHeldOpenWhenReadTest,
    ::testing::Values(HolderCase{"TheLastLineIsFinished", "GAME.ZIP <4> A game\r\nTOOL.ZIP A to",
                                 "ol \r\n", kRaised, true},
                      HolderCase{"AnEntryInTheFinishedLineIsRaised",
                                 "TOOL.ZIP A tool\r\nGAME.ZIP <4> A g", "ame\r\n",
                                 "TOOL.ZIP A tool\r\nGAME.ZIP <5> A game\r\n", true},
                      HolderCase{"ALastLineNobodyFinishesIsEndedAsAlways",
                                 "GAME.ZIP <4> A game\r\nTOOL.ZIP A tool", "", kRaised, true},
                      HolderCase{"AListEndingInALineEndIsNotWaitedFor", "GAME.ZIP <4> A game\r\n",
                                 "NEW.ZIP Not written\r\n", "GAME.ZIP <5> A game\r\n", false}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.what); });

TEST(ListChangedDuringTheRewriteTest, AnAddedEntryOfTheFileIsRaisedAndShown) {
  const std::string name = "C:\\FILES\\FILES.BBS";
  MemoryHost host;
  host.addFile(name, "GAME.ZIP <4> A game\r\n");
  bool added = false;
  host.setWriter([&](std::string& opened, bool placed) {
    // Only the first call can add the line, as `added` is set whatever the stage.
    if (!placed && !added) opened += "GAME.ZIP Second copy\r\n";
    added = true;
  });
  RunContext run(host, Settings{"NOTICE", "sysop"});
  EXPECT_TRUE(countOneEntry(run, PathText(name), BareName("GAME.ZIP")));
  // The first entry is raised once, to 5 and not 6, although the list changed under the rewrite;
  // the added one has no counter and starts at <1>.
  EXPECT_EQ(host.contents(name), "GAME.ZIP <5> A game\r\nGAME.ZIP <1> Second copy\r\n");
  const std::string found = "GAME.ZIP     was found in " + padded(name, 53);
  EXPECT_EQ(host.console(), found + "\r\n" + std::string(11, ' ') + "\r\n" +
                                padded("<#> not found, adding!", 40) + "\r\n" + found + "\r\n" +
                                std::string(11, ' '));
}

}  // namespace
}  // namespace zorvik::counting

namespace zorvik::counting {
namespace {

// A name without a character that ends a name is the entry of a line
// exactly when the line starts with it as its leading name: the held lists'
// index by leading name finds every line that isEntryOf matches.
TEST(LeadingNameTest, FindsEveryLineThatIsAnEntryOfTheName) {
  const std::vector<std::string> lines = {
      "GAME.ZIP <1> A game", "game.zip  small letters", "GAME.ZIPX another", "GAME.ZIP",
      "GAME.ZIP\r trailing", "GAME.ZIP,comma", "GAME.ZIP+plus", "GAME.ZI", " GAME.ZIP indented",
      "-GAME.ZIP comment", "GAME.ZIP\tTab", "G\xE9ME.ZIP high byte", "VERYLONGNAME12.ZIP",
      "GAME.Zip mixed", "", "\r",
  };
  const std::vector<std::string> names = {"GAME.ZIP", "GAME.ZI", "G\xE9ME.ZIP", "GAME",
                                          "VERYLONGNAME", "-GAME.ZIP", "GAME.ZIPX"};
  for (const std::string& name : names) {
    // The claim holds only for names without such characters, so a wrong name in the table stops
    // the test here.
    ASSERT_FALSE(holdsNameEnder(name)) << name;
    for (const std::string& line : lines) {
      // Checked from match to leading name only. The other way round fails for lines starting with
      // '-': "-GAME.ZIP comment" has "-GAME.ZIP" as its leading name but is the entry of no file.
      if (isEntryOf(line, name)) {
        EXPECT_EQ(leadingName(line), name) << line << " / " << name;
      }
    }
  }
  EXPECT_TRUE(holdsNameEnder("A+B.ZIP"));
  EXPECT_TRUE(holdsNameEnder("MY GAME"));
  EXPECT_EQ(leadingName("game.zip <1>"), "GAME.ZIP");
  // One column more than the 12 of a name is kept, so a longer word can't pass for a full name:
  // "VERYLONGNAME12.ZIP" gives "VERYLONGNAME1", which differs from "VERYLONGNAME".
  EXPECT_EQ(leadingName("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLM");
}

}  // namespace
}  // namespace zorvik::counting
