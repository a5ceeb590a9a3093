#ifndef ZORVIK_COUNTING_DOWNLOAD_COUNTER_H
#define ZORVIK_COUNTING_DOWNLOAD_COUNTER_H

#include <optional>
#include <string>
#include <string_view>

#include "counting/message_table.h"
#include "text/console.h"
#include "text/fixed_text.h"

namespace zorvik::counting {

using EntryView = text::FixedText<80>;

// A line's own text: its bytes before the first CR (all of them without one).
std::string_view ownTextOf(std::string_view line);

// The 80 columns in which an entry line is matched and its counter found:
// the line's bytes up to its first CR, at most 80, padded with blanks.
EntryView entryViewOf(std::string_view line);

// Where a line's counter field stands (columns from 1; 0 when there is none),
// and where its description starts.
struct CounterField {
  int openColumn = 0;
  int closeColumn = 0;
  int descriptionColumn = 0;
  bool descriptionFound = false;
  int laterDescription = 0;  // the first non-blank column past 15 when none before
};
CounterField findCounterField(int nameLength, const EntryView& view);

// The count a matching entry line's field holds, read as a download raises
// it and at most 999; nothing when it has no field or the field is not a
// number. `descriptionStart` gets the offset in the line after the field
// (after the name when there is none).
std::optional<int> downloadCountOf(int nameLength, std::string_view line,
                                   std::size_t* descriptionStart = nullptr);

// A counter field that stops a run as a download reads it: the failure its
// reading gives (kNotANumber, kSecondHash, kBaseOutOfRange) and the field as
// it stands in the line, "<" to ">". Nothing for a line whose field is a
// number or that has none.
struct CounterFault {
  int failure = 0;
  std::string text;
};
std::optional<CounterFault> counterFaultOf(int nameLength, std::string_view line);

// Raises the counter "<n>" at the start of the description of a matching
// entry line by one, or inserts "<1> " where it has none. The line is held
// whole; text after the field moves right rather than being lost. Counts stop
// at 999 (message 7); an insertion prints message 6. A counter that is not a
// number ends the run (READ(internal)).
void updateDownloadCounter(int nameLength, std::string& line, const MessageTable& messages,
                           text::Console& console);

}  // namespace zorvik::counting

#endif
