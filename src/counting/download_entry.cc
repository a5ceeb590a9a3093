#include "counting/download_entry.h"

#include <array>
#include <string_view>

#include "counting/file_area_list.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kDownloadToken = "OPUS DL";
constexpr int kSpecOffset = 10;  // the path starts ten columns after the token's 'O'
constexpr std::array<std::string_view, 7> kWeekdayExtensions = {".MO", ".TU", ".WE", ".TH",
                                                                ".FR", ".SA", ".SU"};

void printRejection(RunContext& run, MessageTable::Number message, const PathText& path) {
  run.console.printLine({run.messages[message], " ", path});
  run.console.printLine({});
}

}  // namespace

ListAndName listAndNameOf(const PathText& fileSpec) {
  ListAndName result;
  int lastBackslash = text::find(fileSpec, "\\", text::Direction::kBackward);
  text::assign(result.listPath, {text::subField(fileSpec.view(), 1, lastBackslash), "FILES.BBS"});
  text::assign(result.bareName,
               {text::subField(fileSpec.view(), lastBackslash + 1, text::trimmedLength(fileSpec))});
  return result;
}

bool handleLogLine(RunContext& run, const LogLine& logLine) {
  int token = text::find(logLine, kDownloadToken, text::Direction::kForward);
  if (token == 0) return true;

  PathText fileSpec;
  int specStart = token + kSpecOffset;
  int specEnd = text::trimmedLength(logLine);
  if (specEnd - specStart + 1 > 0) {
    text::assign(fileSpec, {text::subField(logLine.view(), specStart, specEnd)});
  }

  for (std::string_view extension : kWeekdayExtensions) {
    if (text::find(fileSpec, extension, text::Direction::kForward) != 0) {
      printRejection(run, MessageTable::kWeekdayExtension, fileSpec);
      return true;
    }
  }
  if (!run.files.fileExists(fileSpec)) {
    printRejection(run, MessageTable::kFileNotAvailable, fileSpec);
    return true;
  }
  ListAndName entry = listAndNameOf(fileSpec);
  if (!run.files.fileExists(entry.listPath)) {
    printRejection(run, MessageTable::kListNotFound, entry.listPath);
    return true;
  }
  return updateFileAreaList(run, entry.listPath, entry.bareName);
}

}  // namespace zorvik::counting
