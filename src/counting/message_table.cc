/*
 * Fills the table of fixed messages at construction, each stored at its number less one, where
 * operator[] looks for it.
 */
#include "counting/message_table.h"

namespace zorvik::counting {

// The words before the address in the last message take 32 of the 40 columns, so an address of
// eight characters or more leaves no room for the "!".
MessageTable::MessageTable(std::string_view supportAddress) {
  text::assign(messages_[0], {"Opus LOG drive, path/filespec not found!"});
  text::assign(messages_[1], {"ext .MO .TU .WE .TH .FR .SA .SU ignored!"});
  text::assign(messages_[2], {"File is not available for download!"});
  text::assign(messages_[3], {"File area FILES.BBS not found!"});
  text::assign(messages_[4], {"File entry not found in FILES.BBS!"});
  text::assign(messages_[5], {"<#> not found, adding!"});
  text::assign(messages_[6], {"<###> exceeds 999, skipping entry!"});
  // The address and the "!" share the last 8 columns; the rest is cut.
  text::assign(messages_[7], {"Unknown error, ship log file to ", supportAddress, "!"});
}

}  // namespace zorvik::counting
