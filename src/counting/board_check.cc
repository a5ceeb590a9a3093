#include "counting/board_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "counting/bulletin.h"
#include "counting/counter_problem.h"
#include "counting/download_counter.h"
#include "counting/download_entry.h"
#include "counting/file_area_list.h"
#include "counting/run_context.h"
#include "counting/run_driver.h"
#include "host/dos_name.h"
#include "text/failure.h"
#include "text/line_file.h"

namespace zorvik::counting {
namespace {

// A download names files of up to 12 characters (8.3); a line's entry name
// is the name it starts with.
constexpr std::size_t kLongestName = 12;

// A list to check, and the names the log's downloads from it give that hold
// a character ending a name: their lines are read as those downloads read
// them, not by the name the line starts with.
struct CheckedList {
  std::string name;
  std::vector<std::string> downloads;  // in capitals
};

// The lines of one list's bytes whose counter stops a run, as output lines.
std::string problemsOf(std::string_view bytes, const CheckedList& checked,
                       std::string_view hostPath) {
  std::string shown;
  const FileAreaList list = parseFileAreaList(bytes);
  for (std::size_t index = 0; index < list.lines.size(); ++index) {
    const std::string_view line = list.lines[index];
    if (!line.empty() && line.front() == '-') continue;  // never an entry
    std::size_t nameLength = leadingName(line).size();
    for (const std::string& download : checked.downloads) {
      if (isEntryOf(line, download)) nameLength = download.size();
    }
    if (nameLength == 0 || nameLength > kLongestName) continue;
    const std::optional<CounterFault> fault = counterFaultOf(static_cast<int>(nameLength), line);
    if (!fault) continue;
    shown += linePlace(checked.name, hostPath, index + 1) + ": " +
             counterProblem(fault->failure, fault->text) + "\n";
  }
  return shown;
}

// The lists the log's download entries name, in the order of their first
// entry, each file once.
std::vector<CheckedList> listsOfLog(host::Host& host, text::LineFiles& files, text::LineFile& log) {
  std::vector<CheckedList> lists;
  std::map<std::string, std::size_t> byKey;  // -1 for a list that does not exist
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> byIdentity;
  LogLine logLine;
  for (;;) {
    const int status = files.readLine(log, logLine);
    if (status == -1) break;
    if (status != 0) throw files.failureOf(log, status, text::Operation::kRead);
    const std::optional<PathText> fileSpec = downloadFileSpecOf(logLine);
    // A weekday's file is passed over by a run before anything is looked up.
    if (!fileSpec || hasWeekdayExtension(*fileSpec)) continue;
    // A drive that is not mapped stops the check as it stops a run.
    checkDrive(host, *fileSpec);
    const ListAndName entry = listAndNameOf(*fileSpec);
    std::string download(text::trimBlanks(entry.bareName.view()));
    for (char& c : download) c = host::upcase(c);
    auto [known, added] = byKey.emplace(listKey(entry.listPath), static_cast<std::size_t>(-1));
    if (added) {
      const std::string name(text::trimBlanks(entry.listPath.view()));
      // A list that does not exist is no problem of the check: a run passes
      // its entries over with message 4.
      if (!files.fileExists(name)) continue;
      std::size_t index = lists.size();
      if (std::optional<host::FileIdentity> identity = host.identify(name)) {
        index =
            byIdentity.emplace(std::pair(identity->device, identity->inode), index).first->second;
      }
      if (index == lists.size()) lists.push_back(CheckedList{name, {}});
      known->second = index;
    }
    if (known->second == static_cast<std::size_t>(-1)) continue;
    if (download.empty() || !holdsNameEnder(download)) continue;
    std::vector<std::string>& downloads = lists[known->second].downloads;
    if (std::find(downloads.begin(), downloads.end(), download) == downloads.end()) {
      downloads.push_back(std::move(download));
    }
  }
  return lists;
}

}  // namespace

int checkBoard(host::Host& host, const std::optional<std::string>& logName) {
  text::LineFiles files(host);
  int status = 0;
  try {
    std::vector<CheckedList> lists;
    // The log's name is the operator's (also after the log before it).
    host.confineToDrives(false);
    if (logName) {
      const std::string name(text::trimBlanks(*logName));
      if (!files.fileExists(name)) {
        host.writeError("zorvik: cannot open the log " + name + ": " +
                        std::string(host::fixedReasonOf(kNotFound)) + "\n");
        return 1;
      }
      text::LineFile& log = files.openLog(name);
      // As a run does: the log is the operator's name, the lists must lead
      // into the drives.
      host.confineToDrives();
      lists = listsOfLog(host, files, log);
      files.close(log);
    } else {
      host.confineToDrives();
      for (const auto& [area, list] : boardLists(host)) {
        if (files.fileExists(list)) lists.push_back(CheckedList{list, {}});
      }
    }
    for (const CheckedList& checked : lists) {
      const std::string& name = checked.name;
      try {
        text::LineFile* list = files.openListToRead(name);
        if (list == nullptr) continue;  // gone meanwhile: as a list that does not exist
        std::string_view bytes;
        if (files.readRest(*list, bytes) != kNoFailure) {
          throw files.failureOf(*list, kReadFailed, text::Operation::kRead);
        }
        const std::string problems = problemsOf(bytes, checked, host.hostPath(name));
        if (!problems.empty()) {
          status = 1;
          host.writeConsole(problems);
        }
        files.close(*list);
      } catch (const text::RunFailure& failure) {
        host.writeError(text::explanationLine(failure));
        status = 1;
        files.closeAll();
      }
    }
  } catch (const text::RunFailure& failure) {
    host.writeError(text::explanationLine(failure));
    status = 1;
  } catch (const ConfigurationError& error) {
    host.writeError(error.line());
    status = kConfiguration;
  }
  files.closeAll();
  return status;
}

}  // namespace zorvik::counting
