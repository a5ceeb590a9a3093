/*
 * Gives bounds-checked access to the process's arguments, whole or copied into a fixed-width
 * field.
 */
#include "counting/command_line.h"

#include <algorithm>
#include <limits>

namespace zorvik::counting {

std::string_view CommandLine::word(std::int16_t n) const {
  if (n < 0 || n >= argumentCount()) return {};
  return arguments_[static_cast<std::size_t>(n)];
}

std::int16_t CommandLine::argument(std::int16_t n, text::Columns field) const {
  if (n < 0 || n >= argumentCount()) return -1;
  std::string_view text = word(n);
  text::assign(field, {text});
  // Held at 32767, since a longer length could wrap to a negative number and be taken for the -1
  // above.
  return static_cast<std::int16_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::int16_t>::max()));
}

}  // namespace zorvik::counting
