// libFuzzer target: parseNumberField and readNumberField over any 4-byte fields, against the
// model of the number rules (number_field_check.h).
// A broken rule is printed and ends the process, which libFuzzer records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "number_field_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken =
      zorvik::fuzz::checkNumberFields(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "number_field: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
