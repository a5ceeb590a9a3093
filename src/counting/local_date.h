#ifndef ZORVIK_COUNTING_LOCAL_DATE_H
#define ZORVIK_COUNTING_LOCAL_DATE_H

#include <string>

namespace zorvik::counting {

// The local date and time now in the strftime `format` (C locale names);
// when the environment variable `fixedBy` is set and not empty, its text
// instead, so that tests can fix what a run shows.
std::string localDate(const char* fixedBy, const char* format);

}  // namespace zorvik::counting

#endif
