#ifndef ZORVIK_COUNTING_COMMAND_LINE_H
#define ZORVIK_COUNTING_COMMAND_LINE_H

#include <cstdint>
#include <span>
#include <string>

#include "text/fixed_text.h"

namespace zorvik::counting {

// The arguments the process was started with, argument 0 being the
// program's own name. The host has already split them into words.
class CommandLine {
 public:
  explicit CommandLine(std::span<const std::string> arguments) : arguments_(arguments) {}

  std::int32_t argumentCount() const { return static_cast<std::int32_t>(arguments_.size()); }

  // Copies the first W characters of argument n into the field, blanks after
  // them, and gives the argument's full length; -1, the field untouched, when
  // there is no argument n.
  std::int16_t argument(std::int16_t n, text::Columns field) const;

  // Argument n whole, or empty when there is none.
  std::string_view word(std::int16_t n) const;

 private:
  std::span<const std::string> arguments_;
};

}  // namespace zorvik::counting

#endif
