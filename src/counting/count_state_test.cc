#include "counting/count_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "counting/file_area_list.h"
#include "counting/run_driver.h"
#include "host/virtual/memory_host.h"

namespace zorvik::counting {
namespace {

using host::MemoryHost;
using Operation = MemoryHost::Operation;

TEST(CountStateTest, RecordTextRoundTrips) {
  StateRecord plain;
  plain.logDevice = 2049;
  plain.logInode = 77;
  plain.checkLength = 256;
  plain.checkHash = 0xfeedbeefull;
  plain.position = 1234;
  const std::string text = "zorvik-state 1\nlog 2049 77\ncheck 256 feedbeef\nposition 1234\n";
  EXPECT_EQ(formatState(plain), text + std::string(kStateFileLength - text.size() - 1, ' ') + "\n");
  StateRecord pending = plain;
  pending.pending.emplace();
  pending.pending->end = 1300;
  pending.pending->list = "C:\\FILES\\MY GAMES\\FILES.BBS";
  pending.pending->identity = host::FileIdentity{1, 2, 3};
  StateRecord inPlace = plain;
  inPlace.pending.emplace();
  inPlace.pending->end = 1300;
  inPlace.pending->list = "FILES.BBS";
  inPlace.pending->contentsSize = 9;
  inPlace.pending->contentsHash = 0xabc;
  for (const StateRecord& record : {plain, pending, inPlace}) {
    EXPECT_EQ(parseState(formatState(record)), record) << formatState(record);
    EXPECT_EQ(formatState(record).size(), kStateFileLength);
  }
}

TEST(CountStateTest, TextsThatAreNoRecord) {
  const std::string good = "zorvik-state 1\nlog 1 2\ncheck 0 0\nposition 5\n";
  for (const std::string& text : std::vector<std::string>{
           "", "position 5\n", good.substr(0, good.size() - 1),
           "zorvik-state 2\nlog 1 2\ncheck 0 0\nposition 5\n",
           "zorvik-state 1\nlog 1\ncheck 0 0\nposition 5\n",
           "zorvik-state 1\nlog 1 2\ncheck 0 0\nposition -5\n",
           "zorvik-state 1\nlog 1 2\ncheck 0 0\n",
           "zorvik-state 1\nlog 1 2\ncheck 0 0\nposition 5\nhint 1\n",
           good + "pending-end 9\n",                                        // half a pending entry
           good + "pending-end 4\npending-contents 1 1\npending-list L\n",  // ends before it starts
       }) {
    EXPECT_FALSE(parseState(text)) << text;
  }
  EXPECT_TRUE(parseState(good + "pending-end 9\npending-contents 1 1\npending-list L\n"));
}

const std::string kEntry = "+ 22 Dec 21:04:17 OPUS DL   C:\\GAMES\\GAME.ZIP\r\n";

class StateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.addFile("C:\\GAMES\\GAME.ZIP", "zip");
    host_.addFile("C:\\GAMES\\FILES.BBS", "GAME.ZIP <0> a game\r\n");
    host_.addFile("C:\\OPUS.LOG", kEntry + kEntry + kEntry);
  }
  int run() {
    std::vector<std::string> arguments = {"zorvik", "--state", "/state", "C:\\OPUS.LOG"};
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

TEST_F(StateRunTest, ReplacementThatDidNotLandIsCountedAgain) {
  failOnce(Operation::kRename, 2, kWriteRefused);
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(list(), "GAME.ZIP <1> a game\r\n");
  EXPECT_NE(host_.ownFile("/state")->find("pending-end"), std::string::npos);
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
  EXPECT_EQ(host_.locksHeld(), 0);
}

TEST_F(StateRunTest, ReplacementThatLandedBeforeTheRunFailedIsNotCountedAgain) {
  // The close after the second rewrite fails: its new contents are in place.
  // (Each entry opens the list once, reads it, rewrites it and closes it.)
  host_.setFault([seen = 0](Operation operation, std::string_view on) mutable {
    if (operation != Operation::kClose || MemoryHost::canonical(on) != "C:\\GAMES\\FILES.BBS") {
      return 0;
    }
    return ++seen == 2 ? static_cast<int>(kDiskFull) : 0;
  });
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(list(), "GAME.ZIP <2> a game\r\n");
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
}

TEST_F(StateRunTest, InPlaceRewriteIsToldByItsContents) {
  host_.refuseNewFiles("C:\\GAMES");
  host_.setFault([seen = 0](Operation operation, std::string_view on) mutable {
    if (operation != Operation::kClose || MemoryHost::canonical(on) != "C:\\GAMES\\FILES.BBS") {
      return 0;
    }
    return ++seen == 2 ? static_cast<int>(kDiskFull) : 0;
  });
  EXPECT_EQ(run(), kStopped);
  EXPECT_NE(host_.ownFile("/state")->find("pending-contents"), std::string::npos);
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(list(), "GAME.ZIP <3> a game\r\n");
}

TEST_F(StateRunTest, InPlaceRewriteWrittenInPiecesIsToldByAllOfThem) {
  // A list in rewrite form is written as the bytes before the edited
  // line, the line and the bytes after it: the record's contents are all three.
  std::string before;
  while (before.size() <= 256 * 1024) before += "ALPHA.ZIP  one of many\r\n";
  const std::string after = "OMEGA.ZIP  the last\r\n";
  host_.addFile("C:\\GAMES\\FILES.BBS", before + "GAME.ZIP <0> a game\r\n" + after);
  host_.refuseNewFiles("C:\\GAMES");
  failOnce(Operation::kClose, 2, kDiskFull);
  auto edited = [&] { return listAfter(before); };
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(edited(), "GAME.ZIP <2> a game\r\n" + after);
  host_.setFault({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(edited(), "GAME.ZIP <3> a game\r\n" + after);
}

TEST_F(StateRunTest, InPlaceRewriteOfAListThatGrewIsToldByAllItWrote) {
  // Another writer adds a line while the second entry's rewrite is checked:
  // the record's contents are the pieces and the line taken in after them.
  std::string before;
  while (before.size() <= 256 * 1024) before += "ALPHA.ZIP  one of many\r\n";
  host_.addFile("C:\\GAMES\\FILES.BBS", before + "GAME.ZIP <0> a game\r\n");
  host_.refuseNewFiles("C:\\GAMES");
  host_.setWriter([checks = 0](std::string& opened, bool) mutable {
    if (++checks == 2) opened += "NEW.ZIP  Uploaded\r\n";
  });
  failOnce(Operation::kClose, 2, kDiskFull);
  auto edited = [&] { return listAfter(before); };
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(edited(), "GAME.ZIP <2> a game\r\nNEW.ZIP  Uploaded\r\n");
  host_.setFault({});
  host_.setWriter({});
  EXPECT_EQ(run(), kCompleted);
  EXPECT_EQ(edited(), "GAME.ZIP <3> a game\r\nNEW.ZIP  Uploaded\r\n");
}

TEST_F(StateRunTest, StateFileThatCannotBeWrittenStopsBeforeTheListChanges) {
  host_.setFault([](Operation operation, std::string_view on) {
    return operation == Operation::kRename && on == "/state" ? static_cast<int>(kDiskFull) : 0;
  });
  EXPECT_EQ(run(), kStopped);
  EXPECT_EQ(list(), "GAME.ZIP <0> a game\r\n");
  EXPECT_NE(host_.errors().find("WRITE(/state)"), std::string::npos) << host_.errors();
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

}  // namespace
}  // namespace zorvik::counting
