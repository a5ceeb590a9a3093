/*
 * Checks LineFiles against a MemoryHost, a host held in memory, so that no real file is touched. A
 * test puts files into the host, sets a fault hook where a failure is wanted, opens, reads or
 * writes through LineFiles, and then compares the lines or failures it got with what the host
 * holds: contents, names and open handles. Tables of cases drive the rules for line ends, file
 * lengths, names and failing writes, each case run through one shared test body. Faults that must
 * spare the opening are limited to another operation or set after it, since the hook sees every
 * operation the host reports to it.
 */
#include "text/line_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/virtual/memory_host.h"

namespace zorvik::text {
namespace {

using host::MemoryHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kList = "C:\\FILES\\FILES.BBS";
// Compared whole after a failed rewrite, so that a single byte changed or lost shows.
constexpr std::string_view kOldList = "OLD1.ZIP  old one\r\nOLD2.ZIP  old two\r\n";

// readLine fills the whole field, with blanks after the text, so an expected line must have the
// field's width too: "abc" becomes those 3 bytes and 77 blanks. Text longer than the width is cut.
std::string padded(std::string text, std::size_t width = 80) {
  text.resize(width, ' ');
  return text;
}

// Ten lines of 17 bytes, 170 in all: longer than the short rewrites they are replaced by, so old
// bytes left behind the new ones would show.
std::string tenLines() {
  std::string contents;
  for (int i = 0; i < 10; ++i) contents += "LINE" + std::to_string(i) + ".ZIP  text\r\n";
  return contents;
}

// A fault hook that fails one kind of operation with one number, counting
// how often that operation was asked for.
struct FailOn {
  MemoryHost::Operation operation;
  int number;
  // The count belongs to the test, which reads it afterwards; the const call operator can still
  // raise it through the pointer. It may be null when nothing is counted, but afterCalls has an
  // effect only with a counter: without one every call is number 0.
  int* asked = nullptr;
  int afterCalls = 0;  // calls that still succeed before the failures begin

  int operator()(MemoryHost::Operation asked_for, std::string_view) const {
    if (asked_for != operation) return kNoFailure;
    // Calls are numbered from 0. With afterCalls at 1, call 0 succeeds and call 1 and all later
    // ones fail; with 0, the first one fails already.
    int call = asked ? (*asked)++ : 0;
    return call < afterCalls ? kNoFailure : number;
  }
};

class LineFilesTest : public ::testing::Test {
 protected:
  // Every line up to the end of the file, each as the whole field. Checks
  // that the end of the file leaves the field as it was, also when asked again.
  std::vector<std::string> readAll(LineFile& file, std::size_t width = 80) {
    std::vector<std::string> lines;
    // Filled with a byte that the padding does not use, so that a part of the field that readLine
    // left unwritten shows in the comparison.
    std::string field(width, '?');
    for (;;) {
      int status = files_.readLine(file, Columns(field));
      if (status == -1) break;
      EXPECT_EQ(status, 0);
      // EXPECT_EQ does not stop the test, and a read failure that lasts would keep this loop going
      // for ever.
      if (status != 0) break;
      lines.push_back(field);
      // Set back before each read, so that the check after the loop can tell that the read that
      // met the end wrote nothing.
      field.assign(width, '?');
    }
    EXPECT_EQ(field, std::string(width, '?')) << "the end of the file changed the field";
    EXPECT_EQ(files_.readLine(file, Columns(field)), -1);
    return lines;
  }

  // Closes the file before it returns, because the same name cannot be open twice: a test can then
  // call this repeatedly with new contents under the one name.
  std::vector<std::string> readFile(std::string contents, std::size_t width = 80) {
    host_.addFile("TEST.TXT", std::move(contents));
    LineFile& file = files_.openExisting("TEST.TXT");
    std::vector<std::string> lines = readAll(file, width);
    files_.close(file);
    return lines;
  }

  RunFailure failureOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const RunFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no failure";
    return RunFailure(0, Operation::kOpen, "");
  }

  // Tells whether a rewrite left its temporary file behind, which is known by the ending .TMP in
  // capitals.
  bool temporaryLeft() const {
    for (const std::string& name : host_.fileNames()) {
      if (name.ends_with(".TMP")) return true;
    }
    return false;
  }

  // Declared before files_, which keeps a reference to it: members are made in this order and
  // destroyed in reverse, so the host outlives the LineFiles.
  MemoryHost host_;
  LineFiles files_{host_};
};

struct ReadCase {
  const char* label;
  // Contents with NUL bytes are built with an explicit length, since a string made from a plain
  // literal ends at its first NUL.
  std::string contents;
  std::vector<std::string> lines;  // each padded to 80 columns when compared
};

class ReadLineTest : public LineFilesTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadLineTest, ReadsLinesIntoEightyColumns) {
  std::vector<std::string> expected;
  for (const std::string& line : GetParam().lines) expected.push_back(padded(line));
  EXPECT_EQ(readFile(GetParam().contents), expected);
}

// The two sides of kLongEndRun: with more bytes after it, a run of 1023 is text and a run of 1024
// ends the line.
const std::string kZ1023(1023, '\x1A');
const std::string kZ1024(1024, '\x1A');
const std::string kNul1024(1024, '\0');

// Some cases need tracing. In LfCrLines each LF is followed by a CR, which drops everything up to
// the next LF, so "two" and "three" vanish and three empty lines follow "one". In the buffer edge
// cases the run starts at byte 1000 (7 + 993) and so crosses byte 1024; in the block edge cases it
// starts 500 bytes before the end of the first block. A run of 1023 then hides the "z" past column
// 80, while a run of 1024 makes "z" a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadLineTest,
    ::testing::Values(
        ReadCase{"CrLf", "abc\r\n", {"abc"}}, ReadCase{"LfAlone", "abc\n", {"abc"}},
        ReadCase{"LastLineWithoutLineEnd", "abc\r\ndef", {"abc", "def"}},
        ReadCase{"EmptyLines", "\r\n\n\r\nx", {"", "", "", "x"}},
        ReadCase{"CrDropsUpToTheLf", "abc\rdef\r\nghi\r\n", {"abc", "ghi"}},
        ReadCase{"CrAtTheVeryEnd", "abc\rdef", {"abc"}},
        ReadCase{"LfCrLines", "one\n\rtwo\n\rthree\n\r", {"one", "", "", ""}},
        ReadCase{"OverWidthCutAndRestSkipped",
                 std::string(100, 'x') + "\r\nnext\r\n",
                 {std::string(80, 'x'), "next"}},
        ReadCase{
            "ExactlyEighty", std::string(80, 'y') + "\r\nnext", {std::string(80, 'y'), "next"}},
        ReadCase{"OverWidthWithoutLineEnd", std::string(200, 'x'), {std::string(80, 'x')}},
        ReadCase{"TabAndHighBytesKept", "a\tb\xe4\xff\r\n", {"a\tb\xe4\xff"}},
        ReadCase{"CtrlZAfterLastLineEnd", "abc\r\n\x1A", {"abc"}},
        ReadCase{"CtrlZAfterLastLineWithoutEnd", "abc\x1A", {"abc"}},
        ReadCase{"NulAndCtrlZRunAtEnd", std::string("abc\r\n\x1A\0\x1A\0", 9), {"abc"}},
        ReadCase{"ShortRunFollowedByTextIsText",
                 "abc\x1A\x1A"
                 "def\r\nnext\r\n",
                 {"abc\x1A\x1A"
                  "def",
                  "next"}},
        ReadCase{"NulInsideALine", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
        ReadCase{"EmptyFile", "", {}}, ReadCase{"OnlyCtrlZ", "\x1A\x1A\x1A", {}},
        ReadCase{"RunOf1023ThenTextIsText",
                 "a" + kZ1023 + "b\r\nnext\r\n",
                 {"a" + std::string(79, '\x1A'), "next"}},
        // A run of 1024 or more Ctrl-Z/NUL bytes with more bytes after it is
        // a hole in the file (a log copied while it was written, a truncated
        // copy): it ends the line it stands in, as a LF would, and reading
        // goes on after it. These four cases read as the end of the file
        // before holes were read through.
        ReadCase{"RunOf1024IsALineEnd", "a\r\n" + kZ1024 + "b\r\nnext\r\n", {"a", "", "b", "next"}},
        ReadCase{"RunOf1024InsideALineEndsIt", "a" + kZ1024 + "b\r\nnext\r\n", {"a", "b", "next"}},
        ReadCase{"NulRunOf1024AtStart", kNul1024 + "text\r\n", {"", "text"}},
        ReadCase{"RunOf1023AcrossBufferEdge",
                 "first\r\n" + std::string(993, 'y') + kZ1023 + "z\r\nlast\r\n",
                 {"first", std::string(80, 'y'), "last"}},
        ReadCase{"RunOf1024AcrossBufferEdge",
                 "first\r\n" + std::string(993, 'y') + kZ1024 + "z\r\nlast\r\n",
                 {"first", std::string(80, 'y'), "z", "last"}},
        ReadCase{"HoleEndsTheSkipAfterACr", "abc\rdef" + kZ1024 + "ghi\r\n", {"abc", "ghi"}},
        ReadCase{"HoleEndsTheSkipPastTheWidth",
                 std::string(100, 'x') + kNul1024 + "next\r\n",
                 {std::string(80, 'x'), "next"}},
        ReadCase{
            "MixedHoleLongerThanABlock",
            "a\r\n" + std::string(LineFile::kReadBlock + 5000, '\0') + "\x1A\x1A" + kZ1024 + "b",
            {"a", "", "b"}},
        ReadCase{"RunLongerThanABlockAtTheEndEndsTheFile",
                 "a\r\nb" + std::string(2 * LineFile::kReadBlock + 3, '\x1A'),
                 {"a", "b"}},
        ReadCase{"RunOf1023AcrossBlockEdge",
                 std::string(LineFile::kReadBlock - 500, 'y') + kZ1023 + "z\r\nlast",
                 {std::string(80, 'y'), "last"}},
        ReadCase{"RunOf1024AcrossBlockEdge",
                 std::string(LineFile::kReadBlock - 500, 'y') + kZ1024 + "z\r\nlast",
                 {std::string(80, 'y'), "z", "last"}},
        ReadCase{"ShortRunAtTheEndAfterAHole", "a" + kZ1024 + "b\r\n" + kZ1023, {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LineFilesTest, BytesGivenInSmallPiecesReadAsTheSameLines) {
  // A pipe gives a few bytes a read: the lines are those of the file read
  // in whole blocks, holes and short runs across the pieces included.
  std::string contents = "first\r\n" + std::string(90, 'w') + "\r\n";
  // Six lines come out: "first", 80 of the 90 w's, "a" with its short run and "b", "c" ended by
  // the hole of 3000 bytes, "d" with the rest dropped after its CR, and "last", whose run reaches
  // the end of the file.
  contents += "a" + kZ1023 + "b\r\nc" + std::string(3000, '\0') + "d\rskipped\nlast" + kZ1023;
  const std::vector<std::string> whole = readFile(contents);
  EXPECT_EQ(whole.size(), 6u);
  // 1 and 7 split every run over many reads; 1023 and 1025 lie on either side of the length at
  // which a run becomes a hole, so the verdict on a run must not depend on what one read brought.
  for (std::size_t piece : {1u, 7u, 1023u, 1025u}) {
    host_.setReadPiece(piece);
    EXPECT_EQ(readFile(contents), whole) << "pieces of " << piece;
  }
}

TEST_F(LineFilesTest, ShortRunIsKeptWholeInsideTheLine) {
  // A run of 1023 bytes across the buffer's edge, read into a wide field.
  std::string line = std::string(1000, 'y') + kZ1023 + "z";
  // The line is 1000 + 1023 + 1 = 2024 bytes, so a field of 2048 shows all of it, where 80 columns
  // would hide a byte lost from the run.
  std::vector<std::string> lines = readFile("x\r\n" + line + "\r\nlast", 2048);
  // Asserted rather than expected, because the lines are indexed next.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], padded(line, 2048));
  EXPECT_EQ(lines[2], padded("last", 2048));
}

class LastLineLengthTest : public LineFilesTest,
                           public ::testing::WithParamInterface<std::size_t> {};

// Builds a file of exactly the given length whose last line has no line end, so that the end of
// the file falls before, on and after the edges of the buffer and the block.
TEST_P(LastLineLengthTest, LastLineWithoutLineEndIsReadAtAnyFileLength) {
  const std::size_t length = GetParam();
  std::string contents;
  std::vector<std::string> expected;
  // A line takes 9 bytes and is added only while more than 20 are left, so the unsigned difference
  // cannot wrap and 12 to 20 bytes stay for the last line. Length 1023 gives 112 lines (1008
  // bytes) and a last line of 15. Length 1 skips the loop and is a single Z.
  while (length - contents.size() > 20) {
    // Counting from 100000 keeps the number at six digits, and with it the line at 9 bytes, for
    // all the lengths used.
    std::string line = "L" + std::to_string(100000 + expected.size());
    contents += line + "\r\n";
    expected.push_back(padded(line));
  }
  std::string last(length - contents.size(), 'Z');
  contents += last;
  expected.push_back(padded(last));
  ASSERT_EQ(contents.size(), length);
  EXPECT_EQ(readFile(contents), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LastLineLengthTest,
                         ::testing::Values(1, 1023, 1024, 1025, 2047, 2048, 2049, 4096,
                                           LineFile::kReadBlock - 1, LineFile::kReadBlock,
                                           LineFile::kReadBlock + 1, 2 * LineFile::kReadBlock),
                         ::testing::PrintToStringParamName());

TEST_F(LineFilesTest, ReadFailureMidFileGivesReadFailed) {
  std::string contents;
  while (contents.size() < 2 * LineFile::kReadBlock) contents += "abcdefg\r\n";  // 9 bytes a line
  host_.addFile("LOG.TXT", contents);
  int reads = 0;
  // The first read succeeds and brings one block; the second fails.
  host_.setFault(FailOn{MemoryHost::Operation::kRead, kReadFailed, &reads, 1});
  LineFile& file = files_.openExisting("LOG.TXT");
  FixedText<80> field;
  int linesRead = 0;
  int status = 0;
  while ((status = files_.readLine(file, field)) == 0) ++linesRead;
  EXPECT_EQ(status, kReadFailed);
  // 65536 / 9 gives 7281 lines, or 65529 bytes. The 7 bytes left are an "abcdefg" whose line end
  // was not read: the failure is reported instead of a line that may be cut short.
  EXPECT_EQ(linesRead, LineFile::kReadBlock / 9);  // the lines wholly inside the first block
}

TEST_F(LineFilesTest, ReadFailureAtTheFirstReadIsNoEndOfFile) {
  host_.addFile("LOG.TXT", "abc\r\n");
  // With no counter every read fails, the first included. Taking that for the end would make an
  // unreadable log look empty.
  host_.setFault(FailOn{MemoryHost::Operation::kRead, kReadFailed});
  LineFile& file = files_.openExisting("LOG.TXT");
  FixedText<80> field;
  EXPECT_EQ(files_.readLine(file, field), kReadFailed);
}

TEST_F(LineFilesTest, ReadRestGivesTheBytesAsTheyStand) {
  std::string contents = std::string(3000, 'x') + "\r\n\x1A\x1A";
  host_.addFile("LIST.BBS", contents);
  LineFile& whole = files_.openExisting("LIST.BBS");
  // Starts with other text, so that a call that leaves the view alone is noticed.
  std::string_view bytes = "stale";
  EXPECT_EQ(files_.readRest(whole, bytes), kNoFailure);
  // The two Ctrl-Z bytes at the end are included: readRest gives the bytes as stored, while
  // readLine would end the text before them.
  EXPECT_EQ(bytes, contents);
  files_.close(whole);

  host_.addFile("TWO.BBS", "first\r\n" + contents);
  LineFile& afterLine = files_.openExisting("TWO.BBS");
  FixedText<80> field;
  ASSERT_EQ(files_.readLine(afterLine, field), 0);
  // Reading the first line took more of the file into the block than that line. The rest must
  // start with those bytes and leave out the 7 of "first" and its line end.
  EXPECT_EQ(files_.readRest(afterLine, bytes), kNoFailure);
  EXPECT_EQ(bytes, contents);
}

TEST_F(LineFilesTest, ReadRestReportsAReadFailure) {
  // Large enough that the second read is still in the middle of the file.
  host_.addFile("LIST.BBS", std::string(600000, 'x'));
  int reads = 0;
  // Reads 0 and 1 succeed and read 2 fails, so bytes already gathered must not turn the result
  // into kNoFailure.
  host_.setFault(FailOn{MemoryHost::Operation::kRead, kReadFailed, &reads, 2});
  LineFile& file = files_.openExisting("LIST.BBS");
  std::string_view bytes;
  EXPECT_EQ(files_.readRest(file, bytes), kReadFailed);
}

TEST_F(LineFilesTest, DevicesReadStandardInputAndNothing) {
  host_.setStandardInput("from a pipe\r\nsecond\n");
  LineFile& console = files_.openExisting("CON");
  EXPECT_THAT(readAll(console), ElementsAre(padded("from a pipe"), padded("second")));
  // In small letters, since device names are known in any case. It is at its end from the first
  // read.
  LineFile& null = files_.openExisting("nul");
  EXPECT_THAT(readAll(null), IsEmpty());
}

struct ExistsCase {
  const char* label;
  std::string name;
  bool exists;
};

class FileExistsTest : public LineFilesTest, public ::testing::WithParamInterface<ExistsCase> {};

TEST_P(FileExistsTest, AnswersForFilesDirectoriesAndDevices) {
  host_.addFile("C:\\FILES\\GAME.ZIP", "zip");
  host_.addDirectory("C:\\FILES\\EMPTY");
  // Shows that a device name after a directory is an ordinary file name, whose answer depends on
  // what the host holds.
  host_.addFile("C:\\DEVICES\\NUL", "a file named like a device");
  EXPECT_EQ(files_.fileExists(GetParam().name), GetParam().exists);
}

// A bare device name counts with or without an extension, so CON.TXT exists though no such file
// was added, while CONX is just a missing file. Of the two NUL names with a directory, only the
// one added to the host exists.
INSTANTIATE_TEST_SUITE_P(
    Names, FileExistsTest,
    ::testing::Values(
        ExistsCase{"File", "C:\\FILES\\GAME.ZIP", true},
        ExistsCase{"TrailingBlanks", "C:\\FILES\\GAME.ZIP      ", true},
        ExistsCase{"LeadingBlanks", "   C:\\FILES\\GAME.ZIP", true},
        ExistsCase{"Missing", "C:\\FILES\\OTHER.ZIP", false},
        ExistsCase{"Blank", "        ", false}, ExistsCase{"Empty", "", false},
        ExistsCase{"Directory", "C:\\FILES", true},
        ExistsCase{"EmptyDirectory", "C:\\FILES\\EMPTY", true}, ExistsCase{"NulSmall", "nul", true},
        ExistsCase{"ConWithExtension", "CON.TXT", true}, ExistsCase{"Com1", "COM1", true},
        ExistsCase{"Lpt1WithExtension", "LPT1.DOC", true}, ExistsCase{"NotADevice", "CONX", false},
        ExistsCase{"DeviceInADirectoryIsAskedOfTheHost", "C:\\TEMP\\NUL", false},
        ExistsCase{"DeviceNamedFileInADirectory", "C:\\DEVICES\\NUL", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LineFilesTest, OpenFileExistsUnderAnyCaseOfItsName) {
  host_.addFile("C:\\OPUS\\OPUS.LOG", "log\r\n");
  LineFile& log = files_.openExisting("  C:\\Opus\\opus.log ");
  // The blanks around the name are gone, but its case stays as the caller gave it.
  EXPECT_EQ(log.name(), "C:\\Opus\\opus.log");
  // With the file gone from the host, a true answer can only come from the names of the files
  // still open. The next name but one, a letter shorter, shows that the whole name must match.
  host_.removeFile("C:\\OPUS\\OPUS.LOG");
  EXPECT_TRUE(files_.fileExists("c:\\OPUS\\OPUS.LOG"));
  EXPECT_FALSE(files_.fileExists("c:\\OPUS\\OPUS.LO"));
}

TEST_F(LineFilesTest, SameNameIgnoringCaseCannotBeOpenedTwice) {
  host_.addFile(kList, "x\r\n");
  files_.openExisting(kList);
  // Blanks and case differ from the first opening, and so does the method: the name is compared
  // after trimming, whatever way it is opened.
  RunFailure failure = failureOf([&] { files_.openOrCreate(" c:\\files\\files.bbs "); });
  EXPECT_EQ(failure.number(), kAlreadyOpen);
  EXPECT_EQ(failure.operation(), Operation::kOpen);
  // The designation keeps the spelling of the refused call, while the explanation adds the host's
  // path in brackets.
  EXPECT_EQ(failure.designation(), "c:\\files\\files.bbs");
  EXPECT_EQ(failure.explanation(),
            "cannot open the file c:\\files\\files.bbs (C:\\FILES\\FILES.BBS): it is open already "
            "in this run");
}

TEST_F(LineFilesTest, TwentyFilesAtMost) {
  std::vector<LineFile*> open;
  // The 21st file exists too, so that its refusal can come from the limit alone and not from a
  // missing file.
  for (int i = 0; i < 21; ++i) host_.addFile("F" + std::to_string(i) + ".TXT", "x");
  for (int i = 0; i < 20; ++i)
    open.push_back(&files_.openExisting("F" + std::to_string(i) + ".TXT"));
  RunFailure failure = failureOf([&] { files_.openExisting("F20.TXT"); });
  EXPECT_EQ(failure.number(), kTooManyFiles);
  EXPECT_EQ(failure.designation(), "F20.TXT");
  EXPECT_EQ(failure.explanation(), "cannot open the file F20.TXT: 20 files are open already");
  // The refused opening must not have taken a handle.
  EXPECT_EQ(host_.openHandles(), 20);
  // A close gives its place back at once. The pointer is still good although 19 files were opened
  // after it, as the open files stand in a std::list, which does not move its elements.
  files_.close(*open.front());
  EXPECT_NO_THROW(files_.openExisting("F20.TXT"));
}

TEST_F(LineFilesTest, MissingFileOrDirectoryGivesNotFound) {
  host_.addDirectory("C:\\FILES");
  RunFailure missing = failureOf([&] { files_.openExisting("C:\\FILES\\GONE.BBS"); });
  EXPECT_EQ(missing.number(), kNotFound);
  EXPECT_EQ(missing.designation(), "C:\\FILES\\GONE.BBS");
  // A missing file is created, but a missing directory is not: that is kNotFound as well.
  RunFailure noDirectory = failureOf([&] { files_.openOrCreate("C:\\NODIR\\FILES.BBS"); });
  EXPECT_EQ(noDirectory.number(), kNotFound);
  EXPECT_EQ(noDirectory.operation(), Operation::kOpen);
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(LineFilesTest, DirectoryIsRefused) {
  host_.addDirectory("C:\\OPUS");
  RunFailure failure = failureOf([&] { files_.openExisting("C:\\OPUS"); });
  EXPECT_EQ(failure.number(), kOpenRefused);
  EXPECT_EQ(failure.designation(), "C:\\OPUS");
  EXPECT_EQ(failureOf([&] { files_.openOrCreate("C:\\OPUS"); }).number(), kOpenRefused);
}

class InjectedOpenFailureTest : public LineFilesTest, public ::testing::WithParamInterface<int> {};

TEST_P(InjectedOpenFailureTest, HostNumberIsReported) {
  host_.addFile(kList, "x\r\n");
  host_.setFault(FailOn{MemoryHost::Operation::kOpen, GetParam()});
  // Both ways of opening must report the host's number unchanged, also for a refusal, which is
  // followed by attempts with less access that the hook fails in the same way.
  for (bool create : {false, true}) {
    RunFailure failure =
        failureOf([&] { create ? files_.openOrCreate(kList) : files_.openExisting(kList); });
    EXPECT_EQ(failure.number(), GetParam());
    EXPECT_EQ(failure.operation(), Operation::kOpen);
    EXPECT_EQ(failure.designation(), kList);
  }
  EXPECT_EQ(host_.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Numbers, InjectedOpenFailureTest,
                         ::testing::Values(kOpenInvalid, kOpenRefused, kNoHandle, kNoMemory),
                         [](const ::testing::TestParamInfo<int>& test) {
                           return "F" + std::to_string(test.param);
                         });

TEST_F(LineFilesTest, RefusedOpenTriesReadingOnlyThenWritingOnly) {
  host_.addFile(kList, "x\r\n");
  int opens = 0;
  host_.setFault(FailOn{MemoryHost::Operation::kOpen, kOpenRefused, &opens});
  EXPECT_EQ(failureOf([&] { files_.openExisting(kList); }).number(), kOpenRefused);
  // One attempt each for reading and writing, reading only, and writing only.
  EXPECT_EQ(opens, 3);

  // Refused twice, then the third attempt fails otherwise: that cause counts.
  opens = 0;
  host_.setFault([&](MemoryHost::Operation operation, std::string_view) {
    if (operation != MemoryHost::Operation::kOpen) return kNoFailure;
    // Attempts 1 and 2 are refused and attempt 3 gets kNoHandle, which must win over the refusals
    // before it.
    return ++opens < 3 ? kOpenRefused : kNoHandle;
  });
  EXPECT_EQ(failureOf([&] { files_.openExisting(kList); }).number(), kNoHandle);

  // Only writing is allowed: the rewrite works through it.
  opens = 0;
  host_.setFault([&](MemoryHost::Operation operation, std::string_view) {
    if (operation != MemoryHost::Operation::kOpen) return kNoFailure;
    return ++opens < 3 ? kOpenRefused : kNoFailure;
  });
  // The third attempt succeeds, so the file is open for writing only. That is enough, since a
  // rewrite does not need to read the old contents.
  LineFile& file = files_.openOrCreate(kList);
  files_.writeLine(file, "new");
  files_.close(file);
  EXPECT_EQ(host_.contents(kList), "new\r\n");
}

TEST_F(LineFilesTest, FileAppearingBeforeItsCreationIsARace) {
  host_.addDirectory("C:\\FILES");
  host_.setFault([&](MemoryHost::Operation operation, std::string_view name) {
    // The file is put there when the host is asked to create it, after the opening has found it
    // missing. The hook itself reports no failure, so the one seen comes from the creation meeting
    // an existing file.
    if (operation == MemoryHost::Operation::kCreate) host_.addFile(name, "someone else's");
    return kNoFailure;
  });
  RunFailure failure = failureOf([&] { files_.openOrCreate(kList); });
  EXPECT_EQ(failure.number(), kCreateRaced);
  EXPECT_EQ(failure.operation(), Operation::kOpen);
  EXPECT_EQ(failure.explanation(), "cannot open the file " + std::string(kList) +
                                       ": it appeared while it was being created");
  // The other program's file must be neither emptied nor removed.
  EXPECT_EQ(host_.contents(kList), "someone else's");
}

TEST_F(LineFilesTest, RewriteHoldsExactlyTheLinesWritten) {
  host_.addFile(kList, tenLines());
  LineFile& file = files_.openOrCreate(kList);
  files_.writeLine(file, "ONE.ZIP  first");
  // A line of blanks and an empty line are written as they are, with nothing trimmed or skipped.
  files_.writeLine(file, "  ");
  files_.writeLine(file, "");
  EXPECT_EQ(host_.contents(kList), tenLines()) << "the old contents stay until the close";
  files_.close(file);
  EXPECT_EQ(host_.contents(kList), "ONE.ZIP  first\r\n  \r\n\r\n");
  EXPECT_FALSE(temporaryLeft());
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(LineFilesTest, OpenOrCreateOfMissingFileCreatesItEmpty) {
  host_.addDirectory("C:\\FILES");
  LineFile& file = files_.openOrCreate(kList);
  // The file is there, empty, from the opening on and not only from the close.
  EXPECT_EQ(host_.contents(kList), "");
  files_.writeBytes(file, "GAME.ZIP <1> a game\r\n");
  files_.close(file);
  EXPECT_EQ(host_.contents(kList), "GAME.ZIP <1> a game\r\n");
}

TEST_F(LineFilesTest, OpenAndCloseWithoutWritingKeepsTheContents) {
  host_.addFile(kList, tenLines());
  // A rewrite starts at the first write, so without one there is nothing to put in place of the
  // old contents.
  files_.close(files_.openOrCreate(kList));
  EXPECT_EQ(host_.contents(kList), tenLines());
  EXPECT_FALSE(temporaryLeft());
}

TEST_F(LineFilesTest, LongRewriteCrossesManyBuffers) {
  host_.addFile(kList, tenLines());
  std::string expected;
  LineFile& file = files_.openOrCreate(kList);
  // The lines are 21 to 25 bytes long and make 12280 bytes together, close to twelve buffers of
  // 1024, so many a line is split where one buffer ends and the next begins.
  for (int i = 0; i < 500; ++i) {
    std::string line = "FILE" + std::to_string(i) + ".ZIP  <" + std::to_string(i % 999) + "> text";
    files_.writeLine(file, line);
    expected += line + "\r\n";
  }
  files_.close(file);
  EXPECT_EQ(host_.contents(kList), expected);
}

TEST_F(LineFilesTest, ReadOnlyFileOpensForReadingAndRefusesTheFirstWrite) {
  host_.addFile(kList, std::string(kOldList), /*readOnly=*/true);
  LineFile& file = files_.openOrCreate(kList);
  // The opening succeeds, as reading is allowed. The refusal comes at the first write, although
  // its 9 bytes are far from filling the buffer, so the run learns of it before it has produced a
  // whole list.
  RunFailure failure = failureOf([&] { files_.writeLine(file, "NEW.ZIP"); });
  EXPECT_EQ(failure.number(), kWriteRefused);
  EXPECT_EQ(failure.operation(), Operation::kWrite);
  EXPECT_EQ(failure.designation(), kList);
  // The failure was thrown already and must not be told a second time.
  EXPECT_THAT(files_.closeAll(), IsEmpty());
  EXPECT_EQ(host_.contents(kList), kOldList);
  EXPECT_FALSE(temporaryLeft());
  EXPECT_EQ(host_.openHandles(), 0);
}

struct WriteFailureCase {
  const char* label;
  // The host's operation that fails; the one named in the failure can differ, as bytes first
  // written at the close are reported as kClose.
  MemoryHost::Operation failing;
  int number;
  std::size_t bytes;  // how much is written before the close
  // Holds for the rewrite through a temporary file; in place, kClose is expected for every case.
  Operation reported;
};

class WriteFailureTest : public LineFilesTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, KeepsTheOldContentsAndIsReportedOnce) {
  const WriteFailureCase& test = GetParam();
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "through a temporary file");
    // A host and LineFiles of its own for each round, so that the first round's fault, counter and
    // files do not reach the second.
    MemoryHost host;
    LineFiles files(host);
    host.addFile(kList, std::string(kOldList));
    // With no new file allowed beside the list, the rewrite has to go into the list itself.
    if (inPlace) host.refuseNewFiles("C:\\FILES");
    int asked = 0;
    host.setFault(FailOn{test.failing, test.number, &asked});
    LineFile& file = files.openOrCreate(kList);
    const std::string line(38, 'n');  // with CR LF, 40 bytes a line
    std::optional<RunFailure> failure;
    try {
      // Lines are written until the wanted size is reached. For 3000 and 1100 bytes the buffer of
      // 1024 fills during the 26th line (25 lines make 1000 bytes), so the failure comes from
      // writeLine. For 200 bytes the five lines stay gathered until the close.
      for (std::size_t written = 0; written < test.bytes; written += 40)
        files.writeLine(file, line);
      files.close(file);
    } catch (const RunFailure& caught) {
      failure = caught;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number(), test.number);
    // In place, everything is written in one go at the close.
    const Operation reported = inPlace ? Operation::kClose : test.reported;
    EXPECT_EQ(failure->operation(), reported);
    EXPECT_EQ(failure->designation(), kList);
    const int askedAtFailure = asked;
    // Nothing is written again, neither by later lines nor by the run's end.
    if (reported == Operation::kWrite) {
      // After a failed write the file is still open, and further writes are quietly dropped. This
      // is tried only for kWrite, because after a failed close the reference is no longer good.
      files.writeLine(file, line);
      files.writeBytes(file, std::string(2000, 'x'));
    }
    EXPECT_THAT(files.closeAll(), IsEmpty());
    // The count stands still: neither the later writes nor closeAll asked the host for the failing
    // operation again.
    EXPECT_EQ(asked, askedAtFailure);
    EXPECT_EQ(host.contents(kList), kOldList);
    EXPECT_EQ(host.fileNames().size(), 1u) << "a temporary file was left";
    EXPECT_EQ(host.openHandles(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFailureTest,
    ::testing::Values(WriteFailureCase{"FullBufferIsWrite", MemoryHost::Operation::kWrite,
                                       kDiskFull, 3000, Operation::kWrite},
                      WriteFailureCase{"RefusedFullBufferIsWrite", MemoryHost::Operation::kWrite,
                                       kWriteRefused, 1100, Operation::kWrite},
                      WriteFailureCase{"LastBytesAtCloseAreClose", MemoryHost::Operation::kWrite,
                                       kDiskFull, 200, Operation::kClose},
                      WriteFailureCase{"SyncAtCloseIsClose", MemoryHost::Operation::kSync,
                                       kDiskFull, 3000, Operation::kClose}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LineFilesTest, FailedRenameKeepsTheOldContents) {
  host_.addFile(kList, std::string(kOldList));
  // The new contents are written in full and only putting them in place fails, the last step at
  // which the old list can still be kept.
  host_.setFault(FailOn{MemoryHost::Operation::kRename, kWriteRefused});
  LineFile& file = files_.openOrCreate(kList);
  files_.writeLine(file, "NEW.ZIP");
  RunFailure failure = failureOf([&] { files_.close(file); });
  EXPECT_EQ(failure.number(), kWriteRefused);
  EXPECT_EQ(failure.operation(), Operation::kClose);
  EXPECT_THAT(files_.closeAll(), IsEmpty());
  EXPECT_EQ(host_.contents(kList), kOldList);
  EXPECT_FALSE(temporaryLeft());
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(LineFilesTest, InPlaceRewriteHoldsTheNewContents) {
  host_.addFile(kList, tenLines());
  host_.refuseNewFiles("C:\\FILES");
  LineFile& file = files_.openOrCreate(kList);
  files_.writeLine(file, "SHORT.ZIP");
  files_.close(file);
  // The 11 new bytes replace 170 old ones in the same file, so it must also be cut to the new
  // length.
  EXPECT_EQ(host_.contents(kList), "SHORT.ZIP\r\n");
  EXPECT_EQ(host_.fileNames().size(), 1u);
}

TEST_F(LineFilesTest, CloseAllDropsUnfinishedRewrites) {
  host_.addFile("C:\\A\\FILES.BBS", "old a\r\n");
  host_.addFile("C:\\B\\FILES.BBS", "old b\r\n");
  host_.addFile("C:\\OPUS\\OPUS.LOG", "log\r\n");
  files_.openExisting("C:\\OPUS\\OPUS.LOG");
  LineFile& a = files_.openOrCreate("C:\\A\\FILES.BBS");
  LineFile& b = files_.openOrCreate("C:\\B\\FILES.BBS");
  files_.writeLine(a, "short");
  // Of the 3000 bytes two full buffers (2048) have left the buffer and 952 are still gathered,
  // whereas the other list's line is gathered only. Both stages must be dropped alike.
  files_.writeBytes(b, std::string(3000, 'b'));  // some of it already flushed
  EXPECT_THAT(files_.closeAll(), IsEmpty());
  EXPECT_EQ(host_.contents("C:\\A\\FILES.BBS"), "old a\r\n");
  EXPECT_EQ(host_.contents("C:\\B\\FILES.BBS"), "old b\r\n");
  EXPECT_FALSE(temporaryLeft());
  EXPECT_EQ(host_.openHandles(), 0);
}

TEST_F(LineFilesTest, CloseAllReportsEveryCloseFailure) {
  host_.addFile("C:\\OPUS\\OPUS.LOG", "log\r\n");
  host_.addFile("C:\\A\\FILES.BBS", "old a\r\n");
  files_.openExisting("c:\\opus\\opus.log");
  files_.openOrCreate("C:\\A\\FILES.BBS");
  // Set once both files are open, so that each close fails on its own and the first failure does
  // not keep the second file from being closed.
  host_.setFault(FailOn{MemoryHost::Operation::kClose, kWriteRefused});
  std::vector<RunFailure> failures = files_.closeAll();
  ASSERT_EQ(failures.size(), 2u);
  // The failures come in the order the files were opened, each with the name as it was given then.
  EXPECT_EQ(failures[0].designation(), "c:\\opus\\opus.log");
  EXPECT_EQ(failures[1].designation(), "C:\\A\\FILES.BBS");
  for (const RunFailure& failure : failures) {
    EXPECT_EQ(failure.number(), kWriteRefused);
    EXPECT_EQ(failure.operation(), Operation::kClose);
  }
  // A close that fails still gives up its handle, and the file is forgotten, so the second
  // closeAll has nothing to report.
  EXPECT_EQ(host_.openHandles(), 0);
  EXPECT_THAT(files_.closeAll(), IsEmpty());
}

TEST_F(LineFilesTest, CloseFailureAfterACommitKeepsTheNewContents) {
  host_.addFile(kList, std::string(kOldList));
  host_.setFault(FailOn{MemoryHost::Operation::kClose, kWriteRefused});
  LineFile& file = files_.openOrCreate(kList);
  files_.writeLine(file, "NEW.ZIP");
  RunFailure failure = failureOf([&] { files_.close(file); });
  EXPECT_EQ(failure.operation(), Operation::kClose);
  // The close comes after the new contents were put in place, so a failure with kClose does not
  // prove that the old list is still there.
  EXPECT_EQ(host_.contents(kList), "NEW.ZIP\r\n");
  EXPECT_THAT(files_.closeAll(), IsEmpty());
}

TEST_F(LineFilesTest, WritesToNulAreSwallowed) {
  LineFile& null = files_.openOrCreate("NUL");
  files_.writeLine(null, "nothing");
  EXPECT_NO_THROW(files_.close(null));
  // Neither a file called NUL nor a temporary one for a rewrite was made.
  EXPECT_TRUE(host_.fileNames().empty());
}

}  // namespace
}  // namespace zorvik::text
