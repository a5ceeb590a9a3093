/*
 * Keeps the fixed console messages in an array filled by the constructor and looked up by number.
 */
#ifndef ZORVIK_COUNTING_MESSAGE_TABLE_H
#define ZORVIK_COUNTING_MESSAGE_TABLE_H

#include <array>
#include <string_view>

#include "text/fixed_text.h"

namespace zorvik::counting {

using Message = text::FixedText<40>;

// The eight fixed messages, numbered 1 to 8, each 40 columns wide.
class MessageTable {
 public:
  // The values are tied to the order in which the constructor fills the array: kLogNotFound reads
  // messages_[0], kUnknownError messages_[7].
  enum Number {
    kLogNotFound = 1,
    kWeekdayExtension = 2,
    kFileNotAvailable = 3,
    kListNotFound = 4,
    kEntryNotFound = 5,
    kCounterAdded = 6,
    kCounterCapped = 7,
    kUnknownError = 8,
  };

  explicit MessageTable(std::string_view supportAddress);
  // There is no range check: the number must be one of the enumerators.
  const Message& operator[](Number number) const {
    return messages_[static_cast<std::size_t>(number - 1)];
  }

 private:
  std::array<Message, 8> messages_;
};

}  // namespace zorvik::counting

#endif
