#ifndef ZORVIK_HOST_LEFTOVERS_H
#define ZORVIK_HOST_LEFTOVERS_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::host {

// What a temporary file's name holds after the name of the file it replaces.
inline constexpr std::string_view kTemporaryMarker = ".zorvik-";

// base.zorvik-<part>.tmp
std::string temporaryName(std::string_view base, std::string_view part);

// Of the names in a directory, those of the temporary files that killed
// runs left beside `base`; asked only while holding the list's lock. A run
// that still writes a temporary named base.zorvik-<16 hexadecimal
// digits>.tmp holds that lock, so every one found is dead. Names
// base.zorvik-<process number>.tmp come from runs that took no lock (earlier
// versions, Windows): such a file is stale once no process of that number
// runs (`runs` tells), and never this process's own.
std::vector<std::string> leftoversOf(const std::vector<std::string>& names, std::string_view base,
                                     long ownProcess,
                                     const std::function<bool(long)>& runs);

}  // namespace zorvik::host

#endif
