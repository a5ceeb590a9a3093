/*
 * Builds temporary names and picks the stale ones out of a list of names, working on strings alone
 * and leaving removal to the caller.
 */
#include "host/leftovers.h"

#include <cstdlib>

namespace zorvik::host {

std::string temporaryName(std::string_view base, std::string_view part) {
  std::string name(base);
  name += kTemporaryMarker;
  name += part;
  name += ".tmp";
  return name;
}

std::vector<std::string> leftoversOf(const std::vector<std::string>& names, std::string_view base,
                                     long ownProcess,
                                     const std::function<bool(long)>& runs) {
  std::string prefix(base);
  prefix += kTemporaryMarker;
  std::vector<std::string> stale;
  for (std::string_view name : names) {
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // The marker ends in "-", which ".tmp" lacks, so prefix and suffix can't overlap and the
    // length can't wrap below zero; 4 is the length of ".tmp".
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (middle.size() == 16 &&
        middle.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      stale.emplace_back(name);
    } else if (!middle.empty() && middle.size() <= 9 &&
               middle.find_first_not_of("0123456789") == std::string_view::npos) {
      // Nine digits at most fit even a 32-bit long, so the conversion can't overflow.
      const long pid = std::strtol(std::string(middle).c_str(), nullptr, 10);
      if (pid != ownProcess && !runs(pid)) stale.emplace_back(name);
    }
  }
  return stale;
}

}  // namespace zorvik::host
