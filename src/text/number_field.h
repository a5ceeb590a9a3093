#ifndef ZORVIK_TEXT_NUMBER_FIELD_H
#define ZORVIK_TEXT_NUMBER_FIELD_H

#include <cstdint>
#include <string_view>

#include "text/fixed_text.h"

namespace zorvik::text {

struct NumberFieldValue {
  std::int32_t value = 0;
  int failure = 0;  // kNotANumber, kSecondHash or kBaseOutOfRange when not a number
};

// The value of a number field: blanks and tabs are skipped, leading zeros
// too; a ',', CR, LF or NUL ends it; then an optional sign and either decimal
// digits or a based form "B#D" (base B, 16 when omitted, 2 to 36).
NumberFieldValue parseNumberField(std::string_view field);

// The same, with a field that is not a number ending the run (READ(internal)).
std::int32_t readNumberField(std::string_view field);

// Writes the value right-aligned, blanks to its left, '-' before a negative one.
void writeNumberField(std::int32_t value, Columns field);

}  // namespace zorvik::text

#endif
