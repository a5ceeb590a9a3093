// Runs on lists taken from real file areas (tests/data/real-lists): the
// list must come back as it was except for the counters of the downloaded
// files and the line ends and trailing blanks that every rewrite sets.
// The expected list is made here from the original by editing its lines.
#include <fstream>
#include <sstream>

#include "harness.h"

namespace zorvik::e2e {
namespace {

std::string dataFile(const std::string& name) {
  std::ifstream in(std::string(ZORVIK_SOURCE_DIR) + "/tests/data/real-lists/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The lines of `bytes`, each without `end`; a last line end adds no line.
std::vector<std::string> linesOf(const std::string& bytes, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t found = bytes.find(end, start);
    if (found == std::string::npos) found = bytes.size();
    lines.push_back(bytes.substr(start, found - start));
    start = found + end.size();
  }
  return lines;
}

// Puts `after` in place of the one line that equals `before`.
void editLine(std::vector<std::string>& lines, const std::string& before,
              const std::string& after) {
  int seen = 0;
  for (std::string& line : lines) {
    if (line == before) {
      line = after;
      ++seen;
    }
  }
  EXPECT_EQ(seen, 1) << "the list should hold the line \"" << before << "\" once";
}

// The lines as a rewrite writes them: no blanks at the end, at least two
// columns, CR LF after each.
std::string rewritten(const std::vector<std::string>& lines) {
  std::string bytes;
  for (std::string line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.size() < 2) line.resize(2, ' ');
    bytes += line + "\r\n";
  }
  return bytes;
}

TEST(RealLists, DosUtilitiesArea) {
  const std::string list = dataFile("dos-utilities.FILES.BBS");
  const std::vector<std::string> names = linesOf(dataFile("dos-utilities.names"), "\n");
  ASSERT_EQ(linesOf(list, "\r\n").size(), 6249u);
  ASSERT_EQ(names.size(), 847u);

  Tree tree;
  for (const std::string& name : names) {
    tree.push_back(file("c/UTILS/" + name, name == "FILES.BBS" ? list : std::string()));
  }
  tree.push_back(
      file("opus.log",
           "= 15 Mar 21:03:58 OPUS Begin, v1.10\r\n" + downloadEntry("C:\\UTILS\\2ALL.ZIP") +
               downloadEntry("C:\\UTILS\\BUSYCOMP.ZIP") +
               "+ 15 Mar 21:05:20 OPUS UL   C:\\UTILS\\NEWFILE.ZIP\r\n" +
               downloadEntry("C:\\UTILS\\2ALL.ZIP") + downloadEntry("C:\\UTILS\\acd305.zip") +
               downloadEntry("C:\\UTILS\\ZUTILS02.ZIP") + downloadEntry("C:\\UTILS\\INDEX.HTML") +
               downloadEntry("C:\\UTILS\\LICENSE")));

  std::vector<std::string> lines = linesOf(list, "\r\n");
  editLine(lines, "2all.zip  12/15/2010 06:34 PM  11258 Bytes",
           "2all.zip  <2> 12/15/2010 06:34 PM  11258 Bytes");
  editLine(lines, "busycomp.zip  12/15/2010 06:57 PM  54209 Bytes",
           "busycomp.zip  <1> 12/15/2010 06:57 PM  54209 Bytes");
  editLine(lines, "ACD305.ZIP  12/15/2010 06:35 PM  73180 Bytes",
           "ACD305.ZIP  <1> 12/15/2010 06:35 PM  73180 Bytes");
  editLine(lines, "zutils02.zip  12/15/2010 08:43 PM  53958 Bytes",
           "zutils02.zip  <1> 12/15/2010 08:43 PM  53958 Bytes");

  const std::string listPath = "C:\\UTILS\\FILES.BBS";
  runCase({.name = "DosUtilitiesArea",
           .tree = tree,
           .command = {.arguments = {"opus.log"}, .environment = kDriveC},
           .out = screen(Lines{message(6)} + found("2ALL.ZIP", listPath) + Lines{message(6)} +
                         found("BUSYCOMP.ZIP", listPath) + found("2ALL.ZIP", listPath) +
                         Lines{message(6)} + found("ACD305.ZIP", listPath) + Lines{message(6)} +
                         found("ZUTILS02.ZIP", listPath) + rejection(5, listPath) +
                         rejection(5, listPath)),
           .status = 0,
           .changes = {file("c/UTILS/FILES.BBS", rewritten(lines))}});
}

TEST(RealLists, Cp866DocumentArea) {
  const std::string list = dataFile("docs-cp866.FILES.BBS");
  ASSERT_EQ(list.find('\r'), std::string::npos) << "the list has LF-only lines";
  std::vector<std::string> lines = linesOf(list, "\n");
  ASSERT_EQ(lines.size(), 131u);

  // The one line with bytes above 127 gets the new counter before them.
  const std::string tcpBookPrefix = "TCPBOOK      ";
  std::string tcpBook;
  for (const std::string& line : lines) {
    if (line.starts_with(tcpBookPrefix)) tcpBook = line;
  }
  ASSERT_FALSE(tcpBook.empty());
  ASSERT_GE(static_cast<unsigned char>(tcpBook[tcpBookPrefix.size()]), 128);
  editLine(lines, tcpBook, tcpBookPrefix + "<1> " + tcpBook.substr(tcpBookPrefix.size()));
  editLine(lines, "386TECH.doc  Introduction in 80386 (Russian)",
           "386TECH.doc  <1> Introduction in 80386 (Russian)");

  const std::string listPath = "C:\\DOCS\\FILES.BBS";
  runCase({.name = "Cp866DocumentArea",
           .tree = {file("c/DOCS/FILES.BBS", list), file("c/DOCS/TCPBOOK", ""),
                    file("c/DOCS/386TECH.doc", ""),
                    file("opus.log", downloadEntry("C:\\DOCS\\TCPBOOK") +
                                         downloadEntry("C:\\DOCS\\386TECH.DOC"))},
           .command = {.arguments = {"opus.log"}, .environment = kDriveC},
           .out = screen(Lines{message(6)} + found("TCPBOOK", listPath) + Lines{message(6)} +
                         found("386TECH.DOC", listPath)),
           .status = 0,
           .changes = {file("c/DOCS/FILES.BBS", rewritten(lines))}});
}

}  // namespace
}  // namespace zorvik::e2e
