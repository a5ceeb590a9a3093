#include "counting/download_counter.h"

#include <algorithm>
#include <optional>
#include <string>

#include "text/number_field.h"

namespace zorvik::counting {
namespace {

constexpr int kLastDescriptionColumn = 15;
constexpr int kLastOpenColumn = 17;
constexpr int kLastCloseColumn = 21;
constexpr int kHighestCount = 999;
constexpr int kWidestCount = 3;  // digits of the highest count
constexpr std::string_view kNewCounter = "<1> ";

// The first column from `first` to `last` holding `wanted`, or 0.
int firstColumnHolding(const EntryView& view, int first, int last, char wanted) {
  for (int column = first; column <= last; ++column) {
    if (view.at(column) == wanted) return column;
  }
  return 0;
}

int firstNonBlankColumn(const EntryView& view, int first, int last) {
  for (int column = first; column <= last; ++column) {
    if (view.at(column) != ' ') return column;
  }
  return 0;
}

// Makes the line's own text reach at least `length` bytes, with blanks.
void reach(std::string& line, std::size_t length) {
  std::size_t own = ownTextOf(line).size();
  if (own < length) line.insert(own, length - own, ' ');
}

}  // namespace

std::string_view ownTextOf(std::string_view line) {
  return line.substr(0, std::min(line.find('\r'), line.size()));
}

EntryView entryViewOf(std::string_view line) {
  EntryView view;
  text::assign(view, {ownTextOf(line)});
  return view;
}

CounterField findCounterField(int nameLength, const EntryView& view) {
  CounterField field;
  field.descriptionColumn = firstNonBlankColumn(view, nameLength + 1, kLastDescriptionColumn);
  field.descriptionFound = field.descriptionColumn != 0;
  if (!field.descriptionFound) field.descriptionColumn = nameLength;

  field.openColumn = firstColumnHolding(view, field.descriptionColumn, kLastOpenColumn, '<');
  field.closeColumn = field.openColumn == 0
                          ? 0
                          : firstColumnHolding(view, field.openColumn + 1, kLastCloseColumn, '>');
  // With only blanks after the name up to column 15, a new field goes before
  // the description further right (below); a field standing there, however
  // far right, is that field, so that the next download raises it.
  field.laterDescription =
      field.descriptionFound
          ? 0
          : firstNonBlankColumn(view, kLastDescriptionColumn + 1, EntryView::kWidth);
  if (field.closeColumn == 0 && field.laterDescription != 0 &&
      view.at(field.laterDescription) == '<') {
    field.openColumn = field.laterDescription;
    field.closeColumn =
        firstColumnHolding(view, field.openColumn + 1,
                           std::min(std::max(kLastCloseColumn, field.openColumn + kWidestCount + 1),
                                    EntryView::kWidth),
                           '>');
  }
  if (field.closeColumn == 0) field.openColumn = 0;
  return field;
}

namespace {

// The last four columns between the brackets, as the count is read from them.
text::FixedText<4> countTextOf(const EntryView& view, const CounterField& field) {
  const int innerWidth = field.closeColumn - field.openColumn - 1;
  text::FixedText<4> countText;
  const int copied = std::min(innerWidth, 4);
  text::assign(text::subField(countText.columns(), 5 - copied, 4),
               {text::subField(view.view(), field.closeColumn - copied, field.closeColumn - 1)});
  return countText;
}

}  // namespace

void updateDownloadCounter(int nameLength, std::string& line, const MessageTable& messages,
                           text::Console& console) {
  const EntryView view = entryViewOf(line);
  const CounterField field = findCounterField(nameLength, view);
  const int openColumn = field.openColumn;
  const int closeColumn = field.closeColumn;
  const int descriptionColumn = field.descriptionColumn;
  const bool descriptionFound = field.descriptionFound;
  const int laterDescription = field.laterDescription;

  if (closeColumn != 0) {
    const int innerWidth = closeColumn - openColumn - 1;
    text::FixedText<4> countText = countTextOf(view, field);
    const int count = text::readNumberField(countText) + 1;
    if (count > kHighestCount) {
      console.printLine({messages[MessageTable::kCounterCapped]});
      return;
    }
    text::writeNumberField(count, countText);
    const std::string_view digits = text::trimBlanks(countText);
    const int needed = static_cast<int>(digits.size());
    // A field never narrows; one too narrow for the count widens to the right.
    if (needed > innerWidth) {
      line.insert(static_cast<std::size_t>(closeColumn - 1),
                  static_cast<std::size_t>(needed - innerWidth), ' ');
    }
    const int width = std::max(innerWidth, needed);
    std::string inner(static_cast<std::size_t>(width - needed), ' ');
    inner += digits;
    line.replace(static_cast<std::size_t>(openColumn), inner.size(), inner);
    return;
  }

  console.printLine({messages[MessageTable::kCounterAdded]});
  // With nothing but blanks after the name up to column 15 the new field goes
  // before the description further right, or a blank after the name, never
  // over the name itself.
  int insertColumn = descriptionColumn;
  if (!descriptionFound) insertColumn = laterDescription != 0 ? laterDescription : nameLength + 2;
  reach(line, static_cast<std::size_t>(insertColumn - 1));
  line.insert(static_cast<std::size_t>(insertColumn - 1), kNewCounter);
}

std::optional<int> downloadCountOf(int nameLength, std::string_view line,
                                   std::size_t* descriptionStart) {
  const EntryView view = entryViewOf(line);
  const CounterField field = findCounterField(nameLength, view);
  if (field.closeColumn == 0) {
    if (descriptionStart != nullptr) *descriptionStart = static_cast<std::size_t>(nameLength);
    return std::nullopt;
  }
  if (descriptionStart != nullptr) *descriptionStart = static_cast<std::size_t>(field.closeColumn);
  const text::NumberFieldValue value = text::parseNumberField(countTextOf(view, field).view());
  if (value.failure != 0) return std::nullopt;
  return std::min(value.value, kHighestCount);
}

}  // namespace zorvik::counting

namespace zorvik::counting {

std::optional<CounterFault> counterFaultOf(int nameLength, std::string_view line) {
  const EntryView view = entryViewOf(line);
  const CounterField field = findCounterField(nameLength, view);
  if (field.closeColumn == 0) return std::nullopt;
  const text::NumberFieldValue value = text::parseNumberField(countTextOf(view, field).view());
  if (value.failure == 0) return std::nullopt;
  return CounterFault{
      value.failure, std::string(text::subField(view.view(), field.openColumn, field.closeColumn))};
}

}  // namespace zorvik::counting
