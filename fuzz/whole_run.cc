// libFuzzer target: a whole run on an in-memory board built from any bytes, checked against
// what a run may do to its console and its lists (whole_run_check.h).
// A broken rule is printed and ends the process, which libFuzzer records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "whole_run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken =
      zorvik::fuzz::checkWholeRun(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "whole_run: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
