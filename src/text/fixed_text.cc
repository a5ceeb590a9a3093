#include "text/fixed_text.h"

#include <algorithm>

namespace zorvik::text {

void assign(Columns target, std::initializer_list<std::string_view> pieces) {
  std::size_t column = 0;
  for (std::string_view piece : pieces) {
    std::size_t count = std::min(piece.size(), target.size() - column);
    std::copy_n(piece.data(), count, target.data() + column);
    column += count;
    if (column == target.size()) return;
  }
  std::fill(target.begin() + static_cast<std::ptrdiff_t>(column), target.end(), ' ');
}

namespace {

// The offset and count of columns first..last inside a field of `width`.
std::pair<std::size_t, std::size_t> span(std::size_t width, int first, int last) {
  if (last < first) return {0, 0};
  assert(first >= 1 && static_cast<std::size_t>(last) <= width);
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(width));
  if (last < first) return {0, 0};
  return {static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)};
}

}  // namespace

Columns subField(Columns field, int first, int last) {
  auto [offset, count] = span(field.size(), first, last);
  return field.subspan(offset, count);
}

std::string_view subField(std::string_view field, int first, int last) {
  auto [offset, count] = span(field.size(), first, last);
  return field.substr(offset, count);
}

int trimmedLength(std::string_view field) {
  std::size_t end = field.find_last_not_of(' ');
  return end == std::string_view::npos ? 0 : static_cast<int>(end + 1);
}

int find(std::string_view field, std::string_view text, Direction direction) {
  std::size_t found = direction == Direction::kForward ? field.find(text) : field.rfind(text);
  return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace zorvik::text
