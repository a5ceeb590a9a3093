#ifndef ZORVIK_COUNTING_DOWNLOAD_ENTRY_H
#define ZORVIK_COUNTING_DOWNLOAD_ENTRY_H

#include <optional>

#include "host/host.h"
#include "text/fixed_text.h"

namespace zorvik::counting {

struct RunContext;

using LogLine = text::FixedText<80>;
using PathText = text::FixedText<64>;
using BareName = text::FixedText<12>;

// Handles one log line: a download entry ("OPUS DL", the file's path ten
// columns after its 'O') is checked and handed to the list update; any other
// line is passed over. Answers whether the run goes on.
bool handleLogLine(RunContext& run, const LogLine& logLine);

// A file spec that starts with a drive letter and ':' needs the drive mapped
// to a directory, or set to nothing on purpose; otherwise counting cannot go
// on (a ConfigurationError).
void checkDrive(host::Host& host, const PathText& fileSpec);

// The file path of a download entry ("OPUS DL", the path ten columns after
// its 'O'), blank when the entry gives none; nothing for any other line.
std::optional<PathText> downloadFileSpecOf(const LogLine& logLine);

// Whether the file path names a weekday's file (message 2, before any lookup).
bool hasWeekdayExtension(const PathText& fileSpec);

// For a download entry that would reach the drive check, the check of its
// drive alone (ConfigurationError when it is not mapped); nothing else.
void checkDrivesOf(host::Host& host, const LogLine& logLine);

// The FILES.BBS beside the file and the file's bare name, for a file spec.
struct ListAndName {
  PathText listPath;
  BareName bareName;
};
ListAndName listAndNameOf(const PathText& fileSpec);

}  // namespace zorvik::counting

#endif
