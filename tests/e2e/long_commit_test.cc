// A commit of thousands of entries over several lists: every entry's
// messages shown in log order, with its own list's name, as entry by entry;
// each list raised once per entry that found its line.
#include <string>

#include "harness.h"

namespace zorvik::e2e {
namespace {

struct Download {
  std::string fileSpec;  // as the log names it
  std::string shown;     // the bare name as shown
  std::string list;      // the list as shown
  bool listed;           // the list has its line
};

// Entries that show the same few texts, over two lists (one of them named
// in two cases), and one whose list lacks its line, in a mixed order:
// more than a commit's worth of messages before the 64 KiB blocks they are
// kept and printed in.
TEST(LongCommit, ThousandsOfEntriesOverSeveralListsShowAsEntryByEntry) {
  const Download kDownloads[] = {
      {"C:\\FILES\\A\\GAME.ZIP", "GAME.ZIP", "C:\\FILES\\A\\FILES.BBS", true},
      {"C:\\FILES\\B\\TOOL.ARC", "TOOL.ARC", "C:\\FILES\\B\\FILES.BBS", true},
      {"C:\\files\\a\\NEWS.TXT", "NEWS.TXT", "C:\\files\\a\\FILES.BBS", true},
      {"C:\\FILES\\B\\GONE.ZIP", "GONE.ZIP", "C:\\FILES\\B\\FILES.BBS", false},
      {"C:\\FILES\\A\\DEMO.ARJ", "DEMO.ARJ", "C:\\FILES\\A\\FILES.BBS", true},
  };
  // More than the 4,096 entries a commit once held, each counter below 999.
  constexpr int kEntries = 4400;
  std::string log;
  Lines shown;
  int game = 0, tool = 0, news = 0, demo = 0;
  for (int i = 0; i < kEntries; ++i) {
    const Download& download = kDownloads[(i * 7 + i / 5) % 5];
    log += downloadEntry(download.fileSpec);
    const Lines lines =
        download.listed ? found(download.shown, download.list) : rejection(5, download.list);
    shown.insert(shown.end(), lines.begin(), lines.end());
    if (download.shown == "GAME.ZIP") ++game;
    if (download.shown == "TOOL.ARC") ++tool;
    if (download.shown == "NEWS.TXT") ++news;
    if (download.shown == "DEMO.ARJ") ++demo;
  }
  Case longCommit{
      .name = "LongCommit",
      .tree = {file("c/FILES/A/GAME.ZIP", "game"), file("c/FILES/A/NEWS.TXT", "news"),
               file("c/FILES/A/DEMO.ARJ", "demo"),
               file("c/FILES/A/FILES.BBS",
                    "GAME.ZIP <0> A game\r\nNEWS.TXT <0> News\r\nDEMO.ARJ <0> A demo\r\n"),
               file("c/FILES/B/TOOL.ARC", "tool"), file("c/FILES/B/GONE.ZIP", "gone"),
               file("c/FILES/B/FILES.BBS", "TOOL.ARC <0> A tool\r\n"), file("c/OPUS.LOG", log)},
      .command = {.arguments = {"C:\\OPUS.LOG"}, .environment = kDriveC},
      .out = screen(shown),
      .changes = {file("c/FILES/A/FILES.BBS", "GAME.ZIP <" + std::to_string(game) + "> A game\r\n" +
                                                  "NEWS.TXT <" + std::to_string(news) +
                                                  "> News\r\n" + "DEMO.ARJ <" +
                                                  std::to_string(demo) + "> A demo\r\n"),
                  file("c/FILES/B/FILES.BBS",
                       "TOOL.ARC <" + std::to_string(tool) + "> A tool\r\n")},
  };
  runCase(longCommit);
}

}  // namespace
}  // namespace zorvik::e2e
