/*
 * Takes a log line through the steps that decide whether it counts as a download. handleLogLine
 * cuts the file path out of the line, turns away weekday files, requires a usable drive, an
 * existing file and a list beside it, and then passes the list and the bare name to
 * updateFileAreaList. A rejected entry prints its message and the run continues, while an unusable
 * drive throws. checkDrivesOf repeats just the steps up to the drive check, without printing or
 * counting, so the two must keep the same order.
 */
#include "counting/download_entry.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "counting/file_area_list.h"
#include "counting/run_context.h"

namespace zorvik::counting {
namespace {

constexpr std::string_view kDownloadToken = "OPUS DL";
// Seven columns of token and three more that are skipped unread.
constexpr int kSpecOffset = 10;  // the path starts ten columns after the token's 'O'
// Two letters after the dot are enough to match, so .MON is caught by .MO, and so is .MOD.
constexpr std::array<std::string_view, 7> kWeekdayExtensions = {".MO", ".TU", ".WE", ".TH",
                                                                ".FR", ".SA", ".SU"};

// Marks the batch's current entry as passed over, so the caller must have one under way.
void printRejection(RunContext& run, MessageTable::Number message, const PathText& path) {
  run.console.printLine({run.messages[message], " ", path});
  run.console.printLine({});
  run.batch.current().outcome = Outcome::kPassedOver;
}

}  // namespace

void checkDrive(host::Host& host, const PathText& fileSpec) {
  std::string_view spec = text::trimBlanks(fileSpec.view());
  // The length is tested first because spec[1] does not exist in a blank or one-letter spec.
  if (spec.size() < 2 || spec[1] != ':') return;
  char letter = spec[0];
  // In ASCII a small letter stands 32 above its capital: 'c' is 99 and 'C' is 67.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return;
  const std::string drive(1, letter);
  const std::string variable = "ZORVIK_DRIVE_" + drive;
  host::DriveMapping mapping = host.drive(letter);
  switch (mapping.state) {
    case host::DriveMapping::State::kMapped:
    case host::DriveMapping::State::kEmpty:
      return;
    case host::DriveMapping::State::kUnset:
      throw ConfigurationError("zorvik: drive " + drive + ": is not mapped; set " + variable +
                               " to its directory\r\n");
    case host::DriveMapping::State::kNotADirectory:
      throw ConfigurationError("zorvik: drive " + drive + ": " + variable + "=" + mapping.setting +
                               " is not a directory\r\n");
  }
}

ListAndName listAndNameOf(const PathText& fileSpec) {
  ListAndName result;
  // Either separator ends the directory part, whichever stands later; the
  // field's blanks at the end hold neither.
  const int length = text::trimmedLength(fileSpec);
  const std::string_view spec = fileSpec.view().substr(0, static_cast<std::size_t>(length));
  // Positions count from 1 and 0 means not found, so the larger one is the later separator, or 0
  // when there is neither.
  int lastSeparator = std::max(text::find(spec, "\\", text::Direction::kBackward),
                               text::find(spec, "/", text::Direction::kBackward));
  // For C:\FILES\GAME.ZIP the separator is in column 9: columns 1 to 9 go before FILES.BBS and 10
  // to 17 are the name. Without a separator the first range is empty and the list is plain
  // FILES.BBS.
  text::assign(result.listPath, {text::subField(fileSpec.view(), 1, lastSeparator), "FILES.BBS"});
  text::assign(result.bareName, {text::subField(fileSpec.view(), lastSeparator + 1, length)});
  return result;
}

std::optional<PathText> downloadFileSpecOf(const LogLine& logLine) {
  int token = text::find(logLine, kDownloadToken, text::Direction::kForward);
  if (token == 0) return std::nullopt;
  PathText fileSpec;
  int specStart = token + kSpecOffset;
  int specEnd = text::trimmedLength(logLine);
  // A token in column 71 puts the start at 81, past the line's end. The path then stays blank, but
  // the line still counts as an entry.
  if (specEnd - specStart + 1 > 0) {
    text::assign(fileSpec, {text::subField(logLine.view(), specStart, specEnd)});
  }
  return fileSpec;
}

bool hasWeekdayExtension(const PathText& fileSpec) {
  // Whether any of them stands anywhere in the field: each dot is looked at
  // once, with the two bytes after it.
  const std::string_view field = fileSpec.view();
  // Needs two bytes after the dot. The search resumes at the next byte, so the second dot of
  // "A..TH" is found too.
  for (std::size_t dot = field.find('.'); dot != std::string_view::npos && dot + 2 < field.size();
       dot = field.find('.', dot + 1)) {
    const std::string_view extension = field.substr(dot, 3);
    for (std::string_view weekday : kWeekdayExtensions) {
      if (extension == weekday) return true;
    }
  }
  return false;
}

void checkDrivesOf(host::Host& host, const LogLine& logLine) {
  const std::optional<PathText> fileSpec = downloadFileSpecOf(logLine);
  // Weekday files are left out because handleLogLine rejects them before it looks at their drive;
  // an unmapped drive must not stop the run for them.
  if (fileSpec && !hasWeekdayExtension(*fileSpec)) checkDrive(host, *fileSpec);
}

bool handleLogLine(RunContext& run, const LogLine& logLine) {
  const std::optional<PathText> entrySpec = downloadFileSpecOf(logLine);
  if (!entrySpec) return true;
  // Counted before the checks, so rejected entries are included.
  ++run.statistics.entries;
  const PathText& fileSpec = *entrySpec;

  if (hasWeekdayExtension(fileSpec)) {
    printRejection(run, MessageTable::kWeekdayExtension, fileSpec);
    return true;
  }
  checkDrive(run.host, fileSpec);
  if (!run.files.fileExists(fileSpec)) {
    printRejection(run, MessageTable::kFileNotAvailable, fileSpec);
    return true;
  }
  ListAndName entry = listAndNameOf(fileSpec);
  std::string key = listKey(entry.listPath);
  // A list held for the commit is there (should another program remove it
  // meanwhile, the commit finds out and its entries say so).
  HeldList* held = run.batch.find(key);
  if (held == nullptr && !run.files.fileExists(entry.listPath)) {
    printRejection(run, MessageTable::kListNotFound, entry.listPath);
    return true;
  }
  // The key is given away only after the lookup above has used it. This call alone can answer that
  // the run must stop.
  return updateFileAreaList(run, entry.listPath, entry.bareName, std::move(key), held);
}

}  // namespace zorvik::counting
