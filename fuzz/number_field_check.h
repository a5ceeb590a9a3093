#ifndef ZORVIK_FUZZ_NUMBER_FIELD_CHECK_H
#define ZORVIK_FUZZ_NUMBER_FIELD_CHECK_H

// The number-field reader checked against a plain model of the documented
// rules, one 4-column field at a time. Shared by the fuzz target and the
// replay of its corpus and regressions in the reliability tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/failure_number.h"
#include "text/failure.h"
#include "text/fixed_text.h"
#include "text/number_field.h"

namespace zorvik::fuzz {

struct ModelNumber {
  std::int64_t value = 0;
  int failure = kNoFailure;
  bool operator==(const ModelNumber&) const = default;
};

// The rules as documented, taken one at a time: gather the characters, then
// read an optional sign, decimal digits B, and when a '#' follows, digits of
// base B (16 when B is empty). The first character that breaks the form
// decides the failure.
inline ModelNumber modelNumberField(std::string_view field) {
  std::string gathered;
  for (char c : field) {
    if (c == ',' || c == '\r' || c == '\n' || c == '\0') break;
    if (c == ' ' || c == '\t') continue;
    if (c == '0' && gathered.empty()) continue;
    gathered += c;
  }
  auto isDecimal = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  bool negative = false;
  if (i < gathered.size() && (gathered[i] == '+' || gathered[i] == '-')) {
    negative = gathered[i++] == '-';
  }
  std::int64_t leading = 0;
  const std::size_t leadingStart = i;
  for (; i < gathered.size() && isDecimal(gathered[i]); ++i) {
    leading = leading * 10 + (gathered[i] - '0');
  }
  if (i == gathered.size()) return {negative ? -leading : leading, kNoFailure};
  if (gathered[i] != '#') return {0, kNotANumber};

  const std::int64_t base = i == leadingStart ? 16 : leading;
  if (base < 2 || base > 36) return {0, kBaseOutOfRange};
  std::int64_t value = 0;
  for (++i; i < gathered.size(); ++i) {
    const char c = gathered[i];
    if (c == '#') return {0, kSecondHash};
    int digit = 99;
    if (isDecimal(c)) digit = c - '0';
    if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    if (digit >= base) return {0, kNotANumber};
    value = value * base + digit;
  }
  return {negative ? -value : value, kNoFailure};
}

// Checks one 4-column field: parseNumberField gives the model's value or
// exactly its failure (one of 6101, 6302, 6303, nothing else);
// readNumberField returns that value or ends the run with READ(internal) and
// that failure; and a value that fits 4 columns is written there so that it
// reads back as itself.
inline std::string checkNumberField(std::string_view field) {
  const ModelNumber expected = modelNumberField(field);
  const text::NumberFieldValue parsed = text::parseNumberField(field);
  const std::string shown = "field \"" + std::string(field) + "\": ";
  if (parsed.failure != kNoFailure && parsed.failure != kNotANumber &&
      parsed.failure != kSecondHash && parsed.failure != kBaseOutOfRange) {
    return shown + "failure " + std::to_string(parsed.failure) + " is none of 6101, 6302, 6303";
  }
  if (parsed.failure != expected.failure) {
    return shown + "failure " + std::to_string(parsed.failure) + ", expected " +
           std::to_string(expected.failure);
  }
  if (expected.failure == kNoFailure && parsed.value != expected.value) {
    return shown + "value " + std::to_string(parsed.value) + ", expected " +
           std::to_string(expected.value);
  }

  try {
    std::int32_t read = text::readNumberField(field);
    if (expected.failure != kNoFailure) {
      return shown + "readNumberField returned for a field that is no number";
    }
    if (read != expected.value) return shown + "readNumberField gave another value";
  } catch (const text::RunFailure& failure) {
    if (failure.number() != expected.failure || failure.operation() != text::Operation::kRead ||
        failure.designation() != "internal") {
      return shown + "readNumberField ended the run with another report";
    }
  }

  if (expected.failure == kNoFailure && expected.value >= -999 && expected.value <= 9999) {
    text::FixedText<4> written;
    text::writeNumberField(static_cast<std::int32_t>(expected.value), written);
    std::string text = std::to_string(expected.value);
    if (written.view() != std::string(4 - text.size(), ' ') + text) {
      return shown + "written as \"" + std::string(written.view()) + "\"";
    }
    if (text::parseNumberField(written.view()).value != expected.value) {
      return shown + "written value reads back differently";
    }
  }
  return {};
}

// Every 4 bytes of the input are one field; a shorter rest is padded with blanks.
inline std::string checkNumberFields(std::string_view bytes) {
  for (std::size_t start = 0; start < bytes.size(); start += 4) {
    std::string field(bytes.substr(start, 4));
    field.resize(4, ' ');
    if (std::string broken = checkNumberField(field); !broken.empty()) return broken;
  }
  return {};
}

}  // namespace zorvik::fuzz

#endif
