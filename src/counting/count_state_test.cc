#include "counting/count_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "counting/file_area_list.h"
#include "counting/run_driver.h"
#include "host/virtual/memory_host.h"

namespace zorvik::counting {
namespace {

using host::MemoryHost;
using Operation = MemoryHost::Operation;

StateRecord aRecord() {
  StateRecord record;
  record.generation = 7;
  record.log = LogIdentity{2049, 77, "/var/log/opus log", 256, 0xfeedbeefull};
  record.position = 1234;
  return record;
}

TEST(CountStateTest, RecordTextRoundTrips) {
  const StateRecord plain = aRecord();
  const std::string text =
      "zorvik-state 2\ngeneration 7\nlog 2049 77 /var/log/opus%20log\ncheck 256 feedbeef\n"
      "position 1234\n";
  EXPECT_EQ(formatState(plain), text + "checksum " + [&] {
    char digits[17];
    return std::string(digits, std::to_chars(digits, digits + 16, contentsHash(text), 16).ptr);
  }() + "\n");
  StateRecord commit = plain;
  commit.lists.push_back(CommitList{"C:\\FILES\\MY GAMES\\FILES.BBS", 1300, 9, 0xabc});
  commit.lists.push_back(CommitList{"FILES.BBS", 1300, 12, 0xdef, true, 9});
  StateRecord unnamed = plain;  // a log whose host path could not be told
  unnamed.log.name.clear();
  for (const StateRecord& record : {plain, commit, unnamed}) {
    EXPECT_EQ(parseState(formatState(record)), record) << formatState(record);
    // What follows a record in its slot (an older, longer one) is not looked at.
    EXPECT_EQ(parseState(formatState(record) + "position 99\n"), record);
  }
}

TEST(CountStateTest, TextsThatAreNoRecord) {
  const std::string good = formatState(aRecord());
  std::string flipped = good;
  flipped[good.find("1234")] = '2';  // torn: the checksum no longer fits
  for (const std::string& text : std::vector<std::string>{
           "", std::string(4096, '\0'), good.substr(0, good.size() - 1), flipped,
           "zorvik-state 1\nlog 1 2\ncheck 0 0\nposition 5\n",
           good.substr(0, good.find("position")) + "checksum 0\n",
       }) {
    EXPECT_FALSE(parseState(text)) << text;
  }
}

TEST(CountStateTest, TheNewestWholeSlotIsTaken) {
  StateRecord older = aRecord();
  StateRecord newer = aRecord();
  newer.generation = 8;
  newer.position = 2000;
  auto file = [](const std::string& first, const std::string& second) {
    std::string bytes = first;
    bytes.resize(kStateSlotSize, '\0');
    return bytes + second;
  };
  EXPECT_EQ(parseStateFile(file(formatState(older), formatState(newer))), newer);
  EXPECT_EQ(parseStateFile(file(formatState(newer), formatState(older))), newer);
  // The newer one torn by a crash: the older one stands.
  std::string torn = formatState(newer);
  torn.replace(torn.size() / 2, torn.size() / 2, std::string(torn.size() / 2, '\0'));
  EXPECT_EQ(parseStateFile(file(formatState(older), torn)), older);
  EXPECT_EQ(parseStateFile(formatState(older)), older);
  EXPECT_FALSE(parseStateFile(file(torn, "")));
}

// One state file for each log in a directory, named from the log's path:
// each path its own name, and a name a file system takes.
TEST(CountStateTest, AStateFileNameForEachLogPath) {
  const std::pair<std::string, std::string> kCases[] = {
      {"/srv/opus/OPUS/OPUS.LOG", "srv-opus-OPUS-OPUS.LOG.state"},
      {"/srv/node-2/my log", "srv-node%2D2-my%20log.state"},
      {"D:\\BBS\\OPUS.LOG", "D%3A-BBS-OPUS.LOG.state"},
      {"//server/share/OPUS.LOG", "server-share-OPUS.LOG.state"},
  };
  for (const auto& [path, name] : kCases) EXPECT_EQ(stateFileNameFor(path), name) << path;
  // "/a-b" and "/a/b" stay apart.
  EXPECT_NE(stateFileNameFor("/a-b"), stateFileNameFor("/a/b"));
  const std::string deep = "/" + std::string(300, 'x');
  const std::string longName = stateFileNameFor(deep);
  EXPECT_LE(longName.size(), 206u);
  EXPECT_NE(longName, stateFileNameFor(deep + "y"));
}

const std::string kEntry = "+ 22 Dec 21:04:17 OPUS DL   C:\\GAMES\\GAME.ZIP\r\n";

class StateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.addFile("C:\\GAMES\\GAME.ZIP", "zip");
    host_.addFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP <0> a game\r\n");
    host_.addFile("C:\\OPUS.LOG", kEntry + kEntry + kEntry);
  }
  int run(std::string log = "C:\\OPUS.LOG") {
    std::vector<std::string> arguments = {"zorvik", "--state", "/state", log};
    return runZorvik(arguments, host_, Settings{"NOTICE", "sysop"});
  }
  std::string list() { return *host_.contents("C:\\GAMES\\FILES.BBS"); }
  // The list after its first lines, which are to be `first`.
  std::string listAfter(const std::string& first) {
    const std::string bytes = list();
    EXPECT_TRUE(bytes.starts_with(first));
    return bytes.substr(std::min(first.size(), bytes.size()));
  }
  // The nth operation of that kind on the list fails.
  void failOnce(Operation failing, int nth, int number) {
    host_.setFault([=, seen = 0](Operation operation, std::string_view on) mutable {
      if (operation != failing || MemoryHost::canonical(on) != "C:\\GAMES\\FILES.BBS") return 0;
      return ++seen == nth ? number : 0;
    });
  }
  MemoryHost host_;
};

TEST_F(StateRunTest, ACommitWhoseListDidNotLandIsCountedAgain) {
  failOnce(Operation::kRename, 1, kWriteRefused);
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(list(), "GAME.ZIP <0> a game\r\n");
  auto record = [this] { return parseStateFile(*host_.ownFile("/state")); };
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->lists.size(), 1u);
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
  EXPECT_TRUE(record()->lists.empty());
  EXPECT_EQ(host_.locksHeld(), 0);
}

TEST_F(StateRunTest, AListThatLandedBeforeTheCommitFailedIsNotCountedAgain) {
  // Two lists in one commit: the first is put in place, the second's rename fails.
  host_.addFile("C:\\TOOLS\\TOOL.ZIP", "zip");
  host_.addFile("C:\\TOOLS\\FILES.BBS", "TOOL.ZIP <5> a tool\r\n");
  const std::string tool = "+ 22 Dec 21:04:19 OPUS DL   C:\\TOOLS\\TOOL.ZIP\r\n";
  host_.addFile("C:\\OPUS.LOG", kEntry + tool + kEntry + tool);
  host_.setFault([](Operation operation, std::string_view on) {
    return operation == Operation::kRename && MemoryHost::canonical(on) == "C:\\TOOLS\\FILES.BBS"
               ? static_cast<int>(kWriteRefused)
               : 0;
  });
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(list(), "GAME.ZIP <2> a game\r\n");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), "TOOL.ZIP <5> a tool\r\n");
  // Only what was put in place is shown.
  EXPECT_NE(host_.console().find("GAME.ZIP     was found in"), std::string::npos);
  EXPECT_EQ(host_.console().find("TOOL.ZIP     was found in"), std::string::npos);
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <2> a game\r\n");
  EXPECT_EQ(host_.contents("C:\\TOOLS\\FILES.BBS"), "TOOL.ZIP <7> a tool\r\n");
  // The rerun shows the entries it counted, not those counted before.
  auto shown = [this](const std::string& text) {
    int count = 0;
    for (std::size_t at = 0; (at = host_.console().find(text, at)) != std::string::npos; ++at) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(shown("GAME.ZIP     was found in"), 2);
  EXPECT_EQ(shown("TOOL.ZIP     was found in"), 2);
}

TEST_F(StateRunTest, AnInterruptedRewriteInPlaceIsFinishedFromTheKeptContents) {
  host_.refuseNewFiles("C:\\GAMES");
  // The rewrite in place fails after the commit was recorded: the list is
  // left half written, as a crash in the middle of the write would.
  host_.setFault([this](Operation operation, std::string_view on) {
    if (operation != Operation::kWrite || MemoryHost::canonical(on) != "C:\\GAMES\\FILES.BBS") {
      return 0;
    }
    host_.replaceFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP <3");
    return static_cast<int>(kDiskFull);
  });
  EXPECT_EQ(run(), kStopped);
  EXPECT_TRUE(host_.ownFile("/state.kept"));
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
}

TEST_F(StateRunTest, StateFileThatCannotBeWrittenStopsBeforeTheListChanges) {
  host_.setFault([](Operation operation, std::string_view on) {
    return operation == Operation::kRename && on == "/state" ? static_cast<int>(kDiskFull) : 0;
  });
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(list(), "GAME.ZIP <0> a game\r\n");
  EXPECT_NE(host_.errors().find("WRITE(/state)"), std::string::npos) << host_.errors();
}

TEST_F(StateRunTest, AStateFileOfTheEarlierFormatIsReadAndWrittenAnew) {
  // The log's first entry was counted by a run of the earlier format.
  const host::FileIdentity log = *host_.identify("C:\\OPUS.LOG");
  host_.addOwnFile("/state", "zorvik-state 1\nlog 1 " + std::to_string(log.inode) +
                                 "\ncheck 0 cbf29ce484222325\nposition " +
                                 std::to_string(kEntry.size()) + "\n" + std::string(400, ' ') +
                                 "\n");
  EXPECT_EQ(run(), kCompleted) << host_.errors();
  EXPECT_EQ(list(), "GAME.ZIP <2> a game\r\n");
  ASSERT_TRUE(parseStateFile(*host_.ownFile("/state")));
  EXPECT_EQ(parseStateFile(*host_.ownFile("/state"))->position, 3 * kEntry.size());
}

}  // namespace
}  // namespace zorvik::counting

namespace zorvik::counting {
namespace {

// Every host operation of a run with a state file fails in turn, once; runs
// without a fault follow until one ends with status 0. The lists must then
// hold exactly what one undisturbed run gives: no entry counted twice, none
// left out, whichever operation failed.
TEST(StateSweepTest, AnyFailingOperationThenRerunsCountEachEntryOnce) {
  const std::string log = kEntry + "+ other\r\n" + kEntry +
                          "+ 22 Dec 21:04:19 OPUS DL   C:\\TOOLS\\TOOL.ZIP\r\n" + kEntry;
  auto board = [&log](MemoryHost& host, bool inPlace) {
    host.addFile("C:\\GAMES\\GAME.ZIP", "zip");
    host.addFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP <0> a game\r\n");
    host.addFile("C:\\TOOLS\\TOOL.ZIP", "zip");
    host.addFile("C:\\TOOLS\\FILES.BBS", "TOOL.ZIP a tool\r\n");
    host.addFile("C:\\OPUS.LOG", log);
    if (inPlace) host.refuseNewFiles("C:\\TOOLS");
  };
  const std::vector<std::string> arguments = {"zorvik", "--state", "/state", "C:\\OPUS.LOG"};
  const Settings settings{"NOTICE", "sysop"};
  for (bool inPlace : {false, true}) {
    MemoryHost reference;
    board(reference, inPlace);
    ASSERT_EQ(runZorvik(arguments, reference, settings), kCompleted);
    for (int failing = 1;; ++failing) {
      MemoryHost host;
      board(host, inPlace);
      bool failed = false;
      host.setFault([&, seen = 0](Operation operation, std::string_view) mutable {
        if (++seen != failing) return 0;
        failed = true;
        return static_cast<int>(operation == Operation::kRead ? kReadFailed : kDiskFull);
      });
      int status = runZorvik(arguments, host, settings);
      if (!failed) break;
      host.setFault({});
      for (int rerun = 0; status != kCompleted; ++rerun) {
        ASSERT_LT(rerun, 3) << "operation " << failing << ": " << host.errors();
        status = runZorvik(arguments, host, settings);
      }
      for (const char* list : {"C:\\GAMES\\FILES.BBS", "C:\\TOOLS\\FILES.BBS"}) {
        EXPECT_EQ(host.contents(list), reference.contents(list))
            << list << ", operation " << failing << " failed, in place: " << inPlace;
      }
      EXPECT_EQ(host.locksHeld(), 0);
    }
  }
}

// A state file copied for a second node's log is refused, not counted
// from that log's start; a new log under the same name (rotated) starts
// from its beginning.
TEST_F(StateRunTest, AStateFileOfAnotherLogIsRefusedARotatedOneStartsAgain) {
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
  host_.addFile("C:\\NODE2.LOG", kEntry);
  const std::string before = host_.errors();
  EXPECT_EQ(run("C:\\NODE2.LOG"), kConfiguration);
  EXPECT_EQ(host_.errors().substr(before.size()),
            "zorvik: /state is the state file of C:\\OPUS.LOG, not of C:\\NODE2.LOG; give each "
            "log its own (--state DIR/ keeps one for each)\r\n");
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
  host_.replaceFile("C:\\OPUS.LOG", "+ 23 Dec 00:00:01 OPUS Begin\r\n" + kEntry);
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <4> a game\r\n");
}

// Another run holding the state file's lock: the run says who waits for
// what, and either gets it or gives up with a report that says so.
TEST_F(StateRunTest, AStateFileAnotherRunHoldsIsWaitedForAWhile) {
  int tries = 0;
  host_.setFault([&](Operation operation, std::string_view on) {
    return operation == Operation::kLock && on == "/state.lock" && ++tries == 1 ? 1 : 0;
  });
  const std::string waits =
      "zorvik: process 0 waits for the state file /state, which another run holds; gives up "
      "after 60 s\n";
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(host_.errors(), waits);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
  host_.setFault([](Operation operation, std::string_view on) {
    return operation == Operation::kLock && on == "/state.lock" ? 1 : 0;
  });
  host_.addFile("C:\\OPUS.LOG", kEntry + kEntry + kEntry + kEntry);
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(host_.errors(), waits + waits +
                                "\r\nrun-time error F6414: OPEN(/state)\r\n\r\n"
                                "zorvik: the state file /state is locked by another run; gave up "
                                "after 60 s\n");
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
}

// A log cut short (copytruncate) while it is read: what was counted is
// committed and recorded, the run says so and ends with status 1; the next
// run counts the new, shorter log from its start.
TEST_F(StateRunTest, ALogCutShortWhileItIsReadEndsTheRunAfterItsCommit) {
  // Cut when the first entry's list is opened: the whole log is in the
  // run's buffer by then, and its end is looked for after the cut.
  host_.setFault([&](Operation operation, std::string_view on) {
    if (operation == Operation::kOpen && MemoryHost::canonical(on) == "C:\\GAMES\\FILES.BBS") {
      host_.cutFile("C:\\OPUS.LOG", kEntry.size());
    }
    return 0;
  });
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
  EXPECT_EQ(host_.errors(),
            "zorvik: C:\\OPUS.LOG (C:\\OPUS.LOG) was cut short while it was read (rotated by "
            "copytruncate?): counted up to byte " +
                std::to_string(3 * kEntry.size()) + "; count the rest from the rotated copy\n");
  auto record = parseStateFile(*host_.ownFile("/state"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->position, 3 * kEntry.size());
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <4> a game\r\n");
}

}  // namespace
}  // namespace zorvik::counting
