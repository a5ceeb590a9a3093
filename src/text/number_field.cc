/*
 * Turns a text field into a 32-bit number and back. Parsing first drops the characters that carry
 * no meaning, then takes the sign, then folds digits into a running value, which a '#' turns into
 * the base. Failures come back as codes, and readNumberField turns these into a RunFailure.
 */
#include "text/number_field.h"

#include <algorithm>
#include <string>

#include "host/failure_number.h"
#include "text/failure.h"

namespace zorvik::text {
namespace {

// The value of a digit or letter in bases up to 36, or 36 for anything else.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 36;
}

}  // namespace

NumberFieldValue parseNumberField(std::string_view field) {
  std::string collected;
  for (char c : field) {
    if (c == ',' || c == '\r' || c == '\n' || c == '\0') break;
    if (c == ' ' || c == '\t') continue;
    // Only zeros ahead of everything else go: "0-5" reads as -5, and "0#10" becomes "#10", base
    // 16. In "-0#1" the zero stays and names base 0, which is refused.
    if (c == '0' && collected.empty()) continue;
    collected += c;
  }

  std::string_view rest = collected;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::int64_t value = 0;
  int base = 10;
  bool based = false;
  for (const char& c : rest) {  // by reference: its address tells the first character
    if (c == '#') {
      if (based) return {0, kSecondHash};
      // The digits gathered so far name the base; none means 16.
      std::int64_t named = value;
      if (&c == rest.data()) named = 16;
      if (named < 2 || named > 36) return {0, kBaseOutOfRange};
      base = static_cast<int>(named);
      based = true;
      value = 0;
      continue;
    }
    int digit = based ? digitValue(c) : (c >= '0' && c <= '9' ? c - '0' : 36);
    if (digit >= base) return {0, kNotANumber};  // a sign here lands too
    // Capping at each step keeps the product within 64 bits however long the field is, and lets
    // the negated value fit 32 bits.
    value = std::min<std::int64_t>(value * base + digit, INT32_MAX);
  }
  return {static_cast<std::int32_t>(negative ? -value : value), kNoFailure};
}

std::int32_t readNumberField(std::string_view field) {
  NumberFieldValue read = parseNumberField(field);
  if (read.failure != kNoFailure) throw RunFailure(read.failure, Operation::kRead, "internal");
  return read.value;
}

void writeNumberField(std::int32_t value, Columns field) {
  std::string text = std::to_string(value);
  // A text wider than the field gets no blanks and loses its leading characters: 12345 in four
  // columns leaves "2345".
  std::size_t blanks = field.size() > text.size() ? field.size() - text.size() : 0;
  std::fill_n(field.begin(), blanks, ' ');
  std::copy_n(text.end() - static_cast<std::ptrdiff_t>(field.size() - blanks),
              field.size() - blanks, field.begin() + static_cast<std::ptrdiff_t>(blanks));
}

}  // namespace zorvik::text
