#ifndef ZORVIK_COUNTING_FILE_AREA_LIST_H
#define ZORVIK_COUNTING_FILE_AREA_LIST_H

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "counting/download_entry.h"
#include "counting/run_context.h"
#include "text/fixed_text.h"

namespace zorvik::counting {

// One FILES.BBS list in memory, every line whole. The lines are views into
// the bytes the list was loaded from (which must outlive it), or into the
// edited copies it keeps of the lines it changed.
struct FileAreaList {
  // Each line's bytes without its LF and without a CR right before the LF.
  std::vector<std::string_view> lines;
  // A run of 1024 or more Ctrl-Z/NUL bytes before the end of the file ends
  // the lines; it and all after it are kept here as they stand.
  std::string_view tail;

  // Puts an edited line in the place of line `index`.
  void replaceLine(std::size_t index, std::string line);

 private:
  std::deque<std::string> edited_;
};

FileAreaList parseFileAreaList(std::string_view bytes);

// The bytes a list is written back as: every line without the blanks at its
// end, at least 2 columns wide, with CR LF; then the tail.
std::string listBytes(const FileAreaList& list);

// Makes small letters a to z in the first `count` columns (at most 12) capitals.
void upcasePrefix(text::Columns field, int count);

// Whether the line is the entry of the file named by `name` (in capitals, at
// most 12 characters): its view (its bytes up to the first CR, blank-padded)
// starts with the name, ignoring the case of a to z, and the column after it
// cannot continue a DOS name. Lines starting with '-' never match.
bool isEntryOf(std::string_view line, std::string_view name);

// Loads the list, raises the counter of every entry line of the file, reports
// each, and writes the list back when any matched. Answers whether the run
// goes on: false after a line of the list could not be read (message 8).
bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName);

}  // namespace zorvik::counting

#endif
