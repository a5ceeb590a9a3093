// Huge and hostile inputs on the real file system, each within a few
// seconds: a log of hundreds of megabytes is streamed in flat memory, a log
// line of 10 MB and a list of a million lines are handled whole, binary
// garbage, NUL-filled files and names with bytes from 128 up and control
// characters give the documented result and nothing else.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "../../fuzz/whole_run_check.h"
#include "child_process.h"

namespace zorvik::reliability {
namespace {

constexpr std::string_view kEntry = "+ 22 Dec 21:04:17 OPUS DL   C:\\FILES\\GAME.ZIP\r\n";
constexpr std::string_view kNoise =
    "  22 Dec 21:04:17 OPUS Waiting for caller, line 1, 2400 baud\r\n";
constexpr std::string_view kFound = "GAME.ZIP     was found in C:\\FILES\\FILES.BBS";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string listWithCount(int count) {
  return "- Games\r\nGAME.ZIP      <" + std::to_string(count) +
         "> Chess for two\r\nOTHER.ZIP     <5> Other\r\n";
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Drive C: with the area C:\FILES (game.zip and its files.bbs) and the log
// C:\OPUS.LOG, names in small letters on disk.
class HugeInputs : public testing::Test {
 protected:
  fs::path driveC() const { return scratch_.path() / "C"; }
  fs::path list() const { return driveC() / "files" / "files.bbs"; }
  fs::path log() const { return driveC() / "opus.log"; }

  void makeBoard(std::string_view listBytes) {
    writeFile(driveC() / "files" / "game.zip", "archive");
    writeFile(driveC() / "files" / "other.zip", "archive");
    writeFile(list(), listBytes);
  }

  RunResult run() { return runZorvik(driveC(), "C:\\OPUS.LOG"); }

  // What a run on a log without download entries prints: the banner alone.
  std::string bannerOnly() {
    writeFile(log(), "");
    return run().out;
  }

  // The peak memory of a run on a small log with the same download entries.
  long smallRunPeakKb(int entries) {
    std::string small;
    for (int i = 0; i < entries; ++i) small += kEntry;
    writeFile(log(), small);
    RunResult smallRun = run();
    EXPECT_EQ(smallRun.ended.status, 0);
    return smallRun.ended.peakMemoryKb;
  }

  ScratchDirectory scratch_;
};

TEST_F(HugeInputs, LogOfHundredsOfMegabytesIsStreamedInFlatMemory) {
  makeBoard(listWithCount(1));
  const long baselineKb = smallRunPeakKb(3);
  makeBoard(listWithCount(1));

  // 320 MB: one megabyte of noise lines written again and again, with a
  // download entry at the start, in the middle and at the end.
  std::string block;
  while (block.size() + kNoise.size() <= (1u << 20)) block += kNoise;
  {
    std::ofstream out(log(), std::ios::binary);
    out << kEntry;
    for (int megabyte = 0; megabyte < 320; ++megabyte) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      if (megabyte == 160) out << kEntry;
    }
    out << kEntry;
    ASSERT_TRUE(out.good());
  }
  ASSERT_GT(fs::file_size(log()), 300u << 20);

  RunResult huge = run();
  EXPECT_EQ(huge.ended.status, 0) << huge.err;
  EXPECT_EQ(huge.err, "");
  EXPECT_EQ(occurrences(huge.out, kFound), 3u);
  EXPECT_EQ(readFile(list()), listWithCount(4));
  EXPECT_LE(huge.ended.peakMemoryKb, baselineKb + 8 * 1024) << "baseline " << baselineKb << " kB";
  if (!kSanitized) {
    EXPECT_LT(huge.ended.peakMemoryKb, 64 * 1024);
  }
}

TEST_F(HugeInputs, LogLineOfTenMegabytesIsReadAsItsFirst80Columns) {
  makeBoard(listWithCount(7));
  const long baselineKb = smallRunPeakKb(2);
  makeBoard(listWithCount(7));
  // The entry stands in the first 80 columns of a 10 MB line, blanks after
  // it; the next line is an entry too; the log ends with 10 MB of text
  // without a line end. (Written piece by piece: this process's own memory
  // at the fork would count as the child's.)
  {
    std::ofstream out(log(), std::ios::binary);
    const std::string blanks(1 << 20, ' ');
    const std::string text(1 << 20, 'x');
    out << "+ 22 Dec 21:04:17 OPUS DL   C:\\FILES\\GAME.ZIP";
    for (int megabyte = 0; megabyte < 10; ++megabyte) out << blanks;
    out << "text far out that is never read OPUS DL   C:\\FILES\\OTHER.ZIP\r\n" << kEntry;
    for (int megabyte = 0; megabyte < 10; ++megabyte) out << text;
    ASSERT_TRUE(out.good());
  }

  RunResult result = run();
  EXPECT_EQ(result.ended.status, 0) << result.err;
  EXPECT_EQ(occurrences(result.out, kFound), 2u);
  EXPECT_EQ(readFile(list()), listWithCount(9));
  EXPECT_LE(result.ended.peakMemoryKb, baselineKb + 8 * 1024) << "baseline " << baselineKb << " kB";
}

// A million lines, the file's entry in the middle and as the last line,
// which has no line end.
std::string millionLineList() {
  constexpr int kLines = 1'000'000;
  std::string bytes;
  bytes.reserve(40u * kLines);
  for (int line = 1; line <= kLines; ++line) {
    if (line == kLines / 2) {
      bytes += "game.zip      <41> the entry in the middle\r\n";
    } else if (line == kLines) {
      bytes += "GAME.ZIP      <99> the last line, without a line end";
    } else {
      bytes += "f" + std::to_string(line) + ".zip <3> a file of the area\r\n";
    }
  }
  return bytes;
}

TEST_F(HugeInputs, ListOfAMillionLinesIsRewrittenWhole) {
  makeBoard(
      millionLineList());  // not kept: this process's memory at the fork counts as the child's
  writeFile(log(), kEntry);

  RunResult result = run();
  EXPECT_EQ(result.ended.status, 0) << result.err;
  EXPECT_EQ(occurrences(result.out, kFound), 2u);
  std::string expected = millionLineList();
  const long listKb = static_cast<long>(expected.size() / 1024);
  expected.replace(expected.find("<41>"), 4, "<42>");
  expected.replace(expected.find("<99>"), 4, "<100>");
  expected += "\r\n";
  EXPECT_TRUE(readFile(list()) == expected)
      << "the list did not come back whole with two counters raised";
  // Memory grows with the list, which is held whole, but within a bound.
  EXPECT_LT(result.ended.peakMemoryKb, listKb * (kSanitized ? 24 : 8))
      << "a list of " << listKb << " kB";
  std::printf("a list of %ld kB rewritten in %.2f s, peak memory %ld kB\n", listKb,
              result.ended.seconds, result.ended.peakMemoryKb);
}

TEST_F(HugeInputs, GarbageAndNulFilledLogsCountOnlyTheirDownloadEntries) {
  makeBoard(listWithCount(1));
  const std::string banner = bannerOnly();

  std::string garbage = randomBytes(4 << 20, 1);
  ASSERT_EQ(garbage.find("OPUS DL"), std::string::npos);
  writeFile(log(), garbage);
  RunResult garbageRun = run();
  EXPECT_EQ(garbageRun.ended.status, 0) << garbageRun.err;
  EXPECT_EQ(garbageRun.out, banner);
  EXPECT_EQ(readFile(list()), listWithCount(1));

  // Changed on purpose: a long NUL run with an entry after it is a hole in
  // the log, read through (it used to end the log, leaving the entry uncounted).
  writeFile(log(), std::string(4 << 20, '\0') + std::string(kEntry));
  RunResult nulRun = run();
  EXPECT_EQ(nulRun.ended.status, 0) << nulRun.err;
  EXPECT_EQ(occurrences(nulRun.out, kFound), 1u) << "the entry after a long NUL run is counted";
  EXPECT_EQ(readFile(list()), listWithCount(2));

  // Entries on lines of their own amid garbage are each counted.
  std::string mixed;
  for (int part = 0; part < 5; ++part) {
    mixed += randomBytes(100'000, 10 + part) + "\n" + std::string(kEntry);
  }
  writeFile(log(), mixed);
  RunResult mixedRun = run();
  EXPECT_EQ(mixedRun.ended.status, 0) << mixedRun.err;
  EXPECT_EQ(occurrences(mixedRun.out, kFound), 5u);
  EXPECT_EQ(readFile(list()), listWithCount(7));
}

TEST_F(HugeInputs, LogWithANulHeadAndCtrlZHolesCountsEveryDownload) {
  // What a truncated or half-copied log looks like: NUL bytes at its head,
  // Ctrl-Z runs between its lines. Every download after a hole is counted.
  makeBoard(listWithCount(1));
  std::string nulHead(8192, '\0');
  for (int i = 0; i < 5; ++i) nulHead += kEntry;
  writeFile(log(), nulHead);
  RunResult headRun = run();
  EXPECT_EQ(headRun.ended.status, 0) << headRun.err;
  EXPECT_EQ(occurrences(headRun.out, kFound), 5u) << headRun.out;
  EXPECT_EQ(readFile(list()), listWithCount(6));

  const std::string hole(4096, '\x1A');
  writeFile(log(), std::string(kEntry) + hole + std::string(kEntry) + hole + std::string(kEntry) +
                       std::string(kNoise) + hole);
  RunResult holeRun = run();
  EXPECT_EQ(holeRun.ended.status, 0) << holeRun.err;
  EXPECT_EQ(occurrences(holeRun.out, kFound), 3u) << holeRun.out;
  EXPECT_EQ(readFile(list()), listWithCount(9));
}

TEST_F(HugeInputs, NulFilledListHasNoEntryAndStaysAsItWas) {
  const std::string nuls(64 << 10, '\0');
  makeBoard(nuls);
  writeFile(log(), kEntry);
  RunResult result = run();
  EXPECT_EQ(result.ended.status, 0) << result.err;
  EXPECT_NE(result.out.find("File entry not found in FILES.BBS!"), std::string::npos) << result.out;
  EXPECT_TRUE(readFile(list()) == nuls);
}

TEST_F(HugeInputs, GarbageListComesBackNormalisedWithOnlyTheCounterRaised) {
  const std::string listBytes = randomBytes(1 << 20, 2) +
                                "\nGAME.ZIP      <12> the entry amid garbage\r\n" +
                                randomBytes(4096, 3);
  makeBoard(listBytes);
  writeFile(log(), kEntry);

  RunResult result = run();
  EXPECT_EQ(result.ended.status, 0) << result.err;
  EXPECT_EQ(occurrences(result.out, kFound), 1u);
  const fuzz::NormalisedList model = fuzz::normaliseList(listBytes);
  std::string expected;
  for (const std::string& line : model.lines) {
    expected += line.size() < 2 ? line + std::string(2 - line.size(), ' ') : line;
    expected += "\r\n";
  }
  expected += model.tail;
  expected.replace(expected.find("GAME.ZIP      <12>"), 18, "GAME.ZIP      <13>");
  EXPECT_TRUE(readFile(list()) == expected)
      << "the garbage list changed beyond its normalisation and counter";
}

TEST_F(HugeInputs, NamesWithHighBytesAndControlCharactersMatchByteForByte) {
  // On disk in small letters; the log names them in capitals. Bytes from 128
  // up are compared exactly, a to z without regard to case.
  writeFile(driveC() / "files" / "g\xC4me.zip", "archive");
  writeFile(driveC() / "files" / "tab\tname.zip", "archive");
  writeFile(driveC() / "files" / "bell\x07.zip", "archive");
  const std::string listBytes =
      "g\xC4me.zip     <1> the very bytes\r\n"
      "g\xE4me.zip     <1> another byte above 127: no match\r\n"
      "tab\tname.zip <7> a tab in the name\r\n"
      "bell\x07.zip    a bell in the name\r\n"
      "\x1B[2J\xFF\xFE <3> escape and high bytes\r\n";
  writeFile(list(), listBytes);
  writeFile(log(),
            "+ 22 Dec OPUS DL   C:\\FILES\\G\xC4ME.ZIP\r\n"
            "+ 22 Dec OPUS DL   C:\\FILES\\TAB\tNAME.ZIP\r\n"
            "+ 22 Dec OPUS DL   C:\\FILES\\BELL\x07.ZIP\r\n"
            "\x1B[2J\xFF\xFE\x01\x02 OPUS Caller: \x80\x81\x82\r\n");

  RunResult result = run();
  EXPECT_EQ(result.ended.status, 0) << result.err;
  EXPECT_EQ(readFile(list()),
            "g\xC4me.zip     <2> the very bytes\r\n"
            "g\xE4me.zip     <1> another byte above 127: no match\r\n"
            "tab\tname.zip <8> a tab in the name\r\n"
            "bell\x07.zip    <1> a bell in the name\r\n"
            "\x1B[2J\xFF\xFE <3> escape and high bytes\r\n");
  for (std::string_view name : {"G\xC4ME.ZIP    ", "TAB\tNAME.ZIP", "BELL\x07.ZIP   "}) {
    EXPECT_EQ(occurrences(result.out, std::string(name) + " was found in C:\\FILES\\FILES.BBS"), 1u)
        << name;
  }
  for (std::size_t start = 0; start < result.out.size();) {
    std::size_t end = result.out.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 79u);
    start = end + 2;
  }
}

}  // namespace
}  // namespace zorvik::reliability
