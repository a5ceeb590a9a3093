#ifndef ZORVIK_HOST_NAME_HASH_H
#define ZORVIK_HOST_NAME_HASH_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zorvik::host {

// The hash for tables keyed by names and paths. The library takes its own
// hash of strings for slow, so that its tables of up to 20 keys compare the
// key looked for with every key in turn; this is the same hash, used as one.
struct NameHash {
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace zorvik::host

#endif
