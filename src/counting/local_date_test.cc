#include "counting/local_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace zorvik::counting {
namespace {

void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

// The two forms a run shows, the summary's and the bulletin's heading; a
// fixed text stands as it is, an empty one does not count.
TEST(LocalDateTest, TheClockInEachFormOrTheFixedText) {
  setVariable("ZORVIK_TEST_DATE", "");
  EXPECT_TRUE(
      std::regex_match(localDate("ZORVIK_TEST_DATE", "%Y-%m-%d %H:%M:%S"),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
  EXPECT_TRUE(std::regex_match(localDate("ZORVIK_TEST_DATE", "%d %b %Y"),
                               std::regex("[0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
                                          "Nov|Dec) [0-9]{4}")));
  setVariable("ZORVIK_TEST_DATE", "22 Dec 1991");
  EXPECT_EQ(localDate("ZORVIK_TEST_DATE", "%Y"), "22 Dec 1991");
}

}  // namespace
}  // namespace zorvik::counting
