#ifndef ZORVIK_COUNTING_FILE_AREA_LIST_H
#define ZORVIK_COUNTING_FILE_AREA_LIST_H

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "counting/download_entry.h"
#include "text/fixed_text.h"

namespace zorvik::counting {

struct HeldList;

// One FILES.BBS list in memory, every line whole. The lines are views into
// the bytes the list was loaded from (which must outlive it), or into the
// edited copies it keeps of the lines it changed.
struct FileAreaList {
  // Each line's bytes without its LF and without a CR right before the LF.
  std::vector<std::string_view> lines;
  // A run of 1024 or more Ctrl-Z/NUL bytes before the end of the file ends
  // the lines; it and all after it are kept here as they stand.
  std::string_view tail;
  // The bytes the list was loaded from, and whether they are already what
  // listBytes makes of the unedited lines (every line ended by CR LF, without
  // blanks at its end, at least 2 columns; nothing dropped at the end), as
  // they are after the list's first rewrite.
  std::string_view source;
  bool inRewriteForm = false;

  // Puts an edited line in the place of line `index`.
  void replaceLine(std::size_t index, std::string line);
  // Empties the list for the next one, keeping the room it had.
  void clear();

  // A line replaced and where it stood in the source, as it was loaded.
  struct Replaced {
    std::size_t index;
    std::string_view original;
    bool operator<(const Replaced& other) const { return index < other.index; }
  };
  // The lines replaced, each once, in increasing order.
  std::vector<Replaced> replacedLines() const;

 private:
  std::deque<std::string> edited_;
  std::vector<Replaced> replaced_;
};

// Parses into `list`, which is cleared first; its room is used again.
void parseFileAreaList(std::string_view bytes, FileAreaList& list);
FileAreaList parseFileAreaList(std::string_view bytes);

// How the rewritten bytes are made: line by line, or, for a list in rewrite
// form, by copying the unedited bytes as they stand around the edited lines.
// Both give the same bytes.
enum class RewritePath { kChosen, kLineByLine };

// Appends the bytes a list is written back as to `bytes`: every line
// without the blanks at its end, at least 2 columns wide, with CR LF; then
// the tail.
void appendListBytes(const FileAreaList& list, std::string& bytes,
                     RewritePath path = RewritePath::kChosen);
std::string listBytes(const FileAreaList& list, RewritePath path = RewritePath::kChosen);

// The same bytes as pieces to be written one after another. A list in
// rewrite form is given as its unedited bytes, viewed where they stand in
// the source, and its edited lines, put in `room`; any other list is put in
// `room` whole, as one piece.
void listPieces(const FileAreaList& list, std::string& room, std::vector<std::string_view>& pieces);

// Makes small letters a to z in the first `count` columns (at most 12) capitals.
void upcasePrefix(text::Columns field, int count);

// Whether the line is the entry of the file named by `name` (in capitals, at
// most 12 characters): its view (its bytes up to the first CR, blank-padded)
// starts with the name, ignoring the case of a to z, and the column after it
// cannot continue a DOS name. Lines starting with '-' never match.
bool isEntryOf(std::string_view line, std::string_view name);

// The name that starts a line as isEntryOf reads it: its columns up to the
// first one that cannot continue a DOS name (a blank, a control, a CR, or
// one of " * + , / : ; < = > ? [ \ ] |), a to z in capitals, at most 13 of
// them. A name without such characters is the entry of exactly the lines
// that start with it (lines starting with '-' aside).
std::string leadingName(std::string_view line);
// Whether a name holds a character that ends a leading name.
bool holdsNameEnder(std::string_view name);
// Whether a byte cannot continue a DOS name: a blank, a control byte or one
// of " * + , / : ; < = > ? [ \ ] |.
bool endsName(unsigned char c);

// A list's name as the run tells lists apart: in capitals, '/' as '\\'.
std::string listKey(const PathText& listPath);

// Loads the list, raises the counter of every entry line of the file, reports
// each, and writes the list back when any matched. Answers whether the run
// goes on: false after a line of the list could not be read (message 8).
bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName);
// The same, with the list's key (listKey) already made and the list held
// under it (ListBatch::find), null when none is.
bool updateFileAreaList(RunContext& run, const PathText& listPath, BareName bareName,
                        std::string key, HeldList* held);

}  // namespace zorvik::counting

#endif
