// libFuzzer target: LineFiles::readLine at 80 columns over any bytes, against the model of
// the reading rules (line_reader_check.h).
// A broken rule is printed and ends the process, which libFuzzer records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "line_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken =
      zorvik::fuzz::checkLineReader(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "line_reader: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
