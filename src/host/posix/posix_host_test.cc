// The POSIX host's files: opens and their failures, the devices CON and NUL,
// and lines read and written through the real file system.
#include "host/posix/posix_host.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/posix/posix_test_fixture.h"
#include "text/fixed_text.h"
#include "text/line_file.h"

namespace zorvik::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Root passes the kernel's permission checks, so under root these refusals can come only from the
// host looking at the mode bits itself.
TEST_F(PosixHostTest, FileWithoutWriteBitsIsReadOnlyEvenForRoot) {
  put("Files/FILES.BBS", "OLD.ZIP  old\r\n", 0444);
  PosixHost host(drives_);
  EXPECT_EQ(host.open("C:\\FILES\\FILES.BBS", Access::kReadWrite).failure, kOpenRefused);
  EXPECT_EQ(host.open("C:\\FILES\\FILES.BBS", Access::kWriteOnly).failure, kOpenRefused);
  Opened reading = host.open("C:\\FILES\\FILES.BBS", Access::kReadOnly);
  EXPECT_EQ(reading.failure, kNoFailure);
  host.close(reading.handle);

  // Here openOrCreate goes through on the 0444 file, and the failure appears at the first write:
  // the text names WRITE, not OPEN.
  LineFiles files(host);
  LineFile& file = files.openOrCreate("C:\\FILES\\FILES.BBS");
  EXPECT_EQ(failureOf([&] { files.writeLine(file, "NEW.ZIP"); }),
            "6421 WRITE(C:\\FILES\\FILES.BBS)");
  EXPECT_THAT(files.closeAll(), IsEmpty());
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "OLD.ZIP  old\r\n");
  // The list is the directory's sole entry, so the refused rewrite has left no temporary file
  // beside it.
  EXPECT_THAT(entriesOf("Files"), ElementsAre("FILES.BBS"));
}

TEST_F(PosixHostTest, OwnerWriteBitAloneMakesAFileWritable) {
  // Mode 0600 has the owner's write bit (0200) and none for group or others; one such bit is
  // enough, where 0444 above has none.
  put("Files/FILES.BBS", "OLD\r\n", 0600);
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", {"NEW"});
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), "NEW\r\n");
}

TEST_F(PosixHostTest, DirectoryIsRefusedForEveryAccess) {
  fs::create_directories(at("OPUS"));
  PosixHost host(drives_);
  // Read-only matters in this loop: POSIX open() itself accepts a directory for reading, so that
  // refusal needs a check of the file's type.
  for (Access access : {Access::kReadWrite, Access::kReadOnly, Access::kWriteOnly}) {
    EXPECT_EQ(host.open("C:\\OPUS", access).failure, kOpenRefused);
  }
  // Existence and opening differ for a directory: the name is found, by its small-letter spelling
  // too, though no access opens it.
  EXPECT_TRUE(host.exists("C:\\opus"));
  LineFiles files(host);
  // The failure text repeats the name as the caller wrote it, opus, not the stored OPUS.
  EXPECT_EQ(failureOf([&] { files.openExisting("C:\\opus"); }), "6414 OPEN(C:\\opus)");
}

TEST_F(PosixHostTest, SystemErrorsOfAnOpenMapToFailureNumbers) {
  put("plain.txt", "x");
  // Each link names the other by a relative target, so following them never reaches a file; the
  // case below expects an invalid open, not a missing file.
  ASSERT_EQ(::symlink("loop-b", at("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", at("loop-b").c_str()), 0);
  PosixHost host(drives_);
  // 300 characters exceed the 255 bytes that common file systems allow for one name, so the error
  // is the name's length rather than its absence.
  const std::string tooLong(300, 'n');
  struct Case {
    std::string name;
    int failure;
  };
  // A plain file used as a directory (plain.txt\X.TXT) counts as not found, just like a missing
  // directory.
  for (const Case& test :
       {Case{"C:\\MISSING.TXT", kNotFound}, Case{"C:\\NODIR\\X.TXT", kNotFound},
        Case{"C:\\plain.txt\\X.TXT", kNotFound}, Case{"C:\\" + tooLong, kOpenInvalid},
        Case{"C:\\loop-a", kOpenInvalid}}) {
    EXPECT_EQ(host.open(test.name, Access::kReadWrite).failure, test.failure) << test.name;
    EXPECT_EQ(host.open(test.name, Access::kReadOnly).failure, test.failure) << test.name;
  }
  EXPECT_EQ(host.create("C:\\NODIR\\NEW.BBS").failure, kNotFound);
  EXPECT_EQ(host.create("C:\\" + tooLong).failure, kOpenInvalid);
  // The name in capitals meets the stored plain.txt, so create must fail rather than make a second
  // file or empty this one; the contents are checked next.
  EXPECT_EQ(host.create("C:\\PLAIN.TXT").failure, kCreateRaced);
  EXPECT_EQ(contentsOf("plain.txt"), "x");
}

TEST_F(PosixHostTest, NoFreeHandleGivesNoHandle) {
  put("Files/FILES.BBS", "x");
  // The lowered limit and the used-up descriptors would spoil later tests in the same process,
  // hence the child.
  std::string result = inChild([&] {
    PosixHost host(drives_);
    LineFiles files(host);
    // The same calls and failures once before the descriptors run out: the
    // undefined-behaviour checker needs a pipe of its own the first time it
    // checks a call on a type (a host's end included).
    { PosixHost ended(drives_); }
    files.fileExists("C:\\Files\\FILES.BBS");
    failureOf([&] { files.openExisting("C:\\Files\\MISSING.BBS"); });
    host.open("C:\\Files\\MISSING.BBS", Access::kReadOnly);
    host.create("C:\\NODIR\\NEW.BBS");
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered, which keeps the loop below to fewer than 64 opens before it
    // fails.
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    // The descriptors are left open on purpose: the loop ends at the first failed open, when none
    // is free for the calls that follow.
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    return std::to_string(host.open("C:\\Files\\FILES.BBS", Access::kReadOnly).failure) + " " +
           std::to_string(host.create("C:\\Files\\NEW.BBS").failure) + " " +
           failureOf([&] { files.openExisting("C:\\Files\\FILES.BBS"); }) + " " +
           // In other case the lookup must list the directory, which fails too.
           std::to_string(host.open("C:\\FILES\\files.bbs", Access::kReadOnly).failure);
  });
  EXPECT_EQ(result, "6417 6417 6417 OPEN(C:\\Files\\FILES.BBS) 6417");
}

TEST_F(PosixHostTest, ConReadsStandardInput) {
  std::string result = inChild([&] {
    int input[2];
    if (::pipe(input) != 0) return std::string("no pipe");
    // The first line ends in CR LF and the second in LF alone; both must be read without their
    // line ends.
    std::string_view log = "12:00 OPUS DL C:\\A.ZIP\r\nsecond\n";
    if (::write(input[1], log.data(), log.size()) != static_cast<ssize_t>(log.size()))
      return std::string("short");
    ::close(input[1]);
    ::dup2(input[0], STDIN_FILENO);
    ::close(input[0]);
    PosixHost host(drives_);
    LineFiles files(host);
    std::string lines = files.fileExists("con") ? "exists" : "missing";
    LineFile& file = files.openExisting("CON");
    text::FixedText<80> field;
    int status;
    // Status 0 means a line was read; the loop leaves with the first other status, which the
    // result shows to be -1 at the end of input.
    while ((status = files.readLine(file, field)) == 0) {
      lines += "|" + std::string(field.view().substr(0, text::trimmedLength(field)));
    }
    return lines + "|" + std::to_string(status);
  });
  EXPECT_EQ(result, "exists|12:00 OPUS DL C:\\A.ZIP|second|-1");
}

// The operator's host path is opened as the system finds it: a pipe behind
// /proc/self/fd/N (a magic link, not a link to a name) reads as the log.
// Once names come from the log's lines the same name leads out of the
// drives: a host path there names nothing, nor does a link to it in a drive.
TEST_F(PosixHostTest, AnOperatorsHostPathIsOpenedAsTheSystemFindsItOnlyUntilConfined) {
  std::string result = inChild([&] {
    int pipe[2];
    if (::pipe(pipe) != 0) return std::string("no pipe");
    std::string_view log = "12:00 OPUS DL C:\\A.ZIP\r\n";
    if (::write(pipe[1], log.data(), log.size()) != static_cast<ssize_t>(log.size()))
      return std::string("short");
    ::close(pipe[1]);
    // A pipe has no name in any directory, so only the system's own following of this link reaches
    // it; a walk by the link's text would find nothing.
    const std::string name = "/proc/self/fd/" + std::to_string(pipe[0]);
    if (::symlink(name.c_str(), at("fd.log").c_str()) != 0) return std::string("no link");
    PosixHost host(drives_);
    LineFiles files(host);
    std::string seen = files.fileExists(name) ? "exists" : "missing";
    seen += host.kindOf(name) == FileKind::kOther ? " other" : " regular or none";
    LineFile& file = files.openExisting(name);
    text::FixedText<80> field;
    if (files.readLine(file, field) != 0) return seen + " unread";
    seen += "|" + std::string(field.view().substr(0, text::trimmedLength(field)));
    files.close(file);
    // Confining also drops the directories held from earlier lookups, so the checks below are
    // walked under the new rule.
    host.confineToDrives();
    seen += files.fileExists(name) ? " exists" : " missing";
    // The link itself lies in the drive and matches fd.log in other case; it is missing because
    // its target leads out of the drives.
    seen += files.fileExists("C:\\FD.LOG") ? " exists" : " missing";
    return seen;
  });
  EXPECT_EQ(result, "exists other|12:00 OPUS DL C:\\A.ZIP missing missing");
}

TEST_F(PosixHostTest, NulReadsEmptyAndSwallowsWrites) {
  PosixHost host(drives_);
  LineFiles files(host);
  EXPECT_TRUE(files.fileExists("nul"));
  // An extension does not turn a device name into a file name: CON.TXT is still the console, as
  // nul.txt below is still NUL.
  EXPECT_TRUE(files.fileExists("CON.TXT"));
  LineFile& reading = files.openExisting("NUL");
  text::FixedText<80> field("unchanged");
  EXPECT_EQ(files.readLine(reading, field), -1);
  // A read at the end must leave the caller's field alone, so its nine characters are still there.
  EXPECT_EQ(field.view().substr(0, 9), "unchanged");
  files.close(reading);
  LineFile& writing = files.openOrCreate("nul.txt");
  // The close is inside the check as well, so a failure reported only then would also show.
  EXPECT_EQ(failureOf([&] {
              files.writeLine(writing, "gone");
              files.close(writing);
            }),
            "no failure");
}

TEST_F(PosixHostTest, DeviceNameInADirectoryIsAskedOfTheFileSystem) {
  fs::create_directories(at("TEMP"));
  PosixHost host(drives_);
  LineFiles files(host);
  EXPECT_FALSE(files.fileExists("C:\\TEMP\\NUL"));
  // The file appears after a lookup that missed, so the host must notice the changed directory
  // instead of repeating its earlier answer.
  put("TEMP/nul", "a file");
  EXPECT_TRUE(files.fileExists("C:\\TEMP\\NUL"));
}

TEST_F(PosixHostTest, LinesRoundTripThroughTheRealFileSystem) {
  std::string contents;
  std::vector<std::string> lines;
  // Lines grow from 19 to 23 characters, well within the 80 of the field; with CR LF the 300 lines
  // make 7280 bytes.
  for (int i = 0; i < 300; ++i) {
    lines.push_back("FILE" + std::to_string(i) + ".ZIP  <" + std::to_string(i) + "> text");
    contents += lines.back() + "\r\n";
  }
  put("Files/FILES.BBS", "x");
  PosixHost host(drives_);
  rewrite(host, "C:\\FILES\\FILES.BBS", lines);
  EXPECT_EQ(contentsOf("Files/FILES.BBS"), contents);
  LineFiles files(host);
  LineFile& file = files.openExisting("C:\\FILES\\FILES.BBS");
  text::FixedText<80> field;
  for (const std::string& line : lines) {
    ASSERT_EQ(files.readLine(file, field), 0);
    // The field is wider than the line, so only the line's own length is compared.
    EXPECT_EQ(field.view().substr(0, line.size()), line);
  }
  // The read after the 300th line gives the end at once: the last CR LF does not start an empty
  // line.
  EXPECT_EQ(files.readLine(file, field), -1);
}

}  // namespace
}  // namespace zorvik::host
