/*
 * Gives the date text a run shows, taken from the environment when fixed there and otherwise from
 * the clock.
 */
#include "counting/local_date.h"

#include <cstdlib>
#include <ctime>

namespace zorvik::counting {

std::string localDate(const char* fixedBy, const char* format) {
  if (const char* fixed = std::getenv(fixedBy); fixed != nullptr && *fixed != 0) return fixed;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[64];
  // strftime returns 0 when the text and its terminator exceed the buffer, so a result too long
  // comes back empty.
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace zorvik::counting
