/*
 * Takes DOS names apart and compares them byte by byte, without touching the file system.
 * parseDosName first settles the base, then walks the parts between separators and resolves dots
 * against the components gathered so far. deviceOf looks only at the text before the last dot and
 * compares it through equalIgnoringCase, which folds case for a to z alone.
 */
#include "host/dos_name.h"

#include <algorithm>
#include <array>

namespace zorvik::host {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upcase(a[i]) != upcase(b[i])) return false;
  }
  return true;
}

Device deviceOf(std::string_view name) {
  for (char c : name) {
    if (isSeparator(c) || c == ':') return Device::kNone;
  }
  // CON.TXT gives the stem CON, but CON.TXT.BAK gives CON.TXT, which is no device. Without a dot
  // rfind gives npos and substr keeps the whole name.
  std::string_view stem = name.substr(0, name.rfind('.'));
  if (stem.size() < 3 || stem.size() > 4) return Device::kNone;
  if (equalIgnoringCase(stem, "CON")) return Device::kConsole;
  if (equalIgnoringCase(stem, "NUL")) return Device::kNull;
  static constexpr std::array<std::string_view, 7> kOthers = {"USER", "PRN", "COM1", "LPT1",
                                                              "AUX",  "ERR", "LINE"};
  for (std::string_view other : kOthers) {
    if (equalIgnoringCase(stem, other)) return Device::kOther;
  }
  return Device::kNone;
}

DosName parseDosName(std::string_view name) {
  DosName parsed;
  if (name.size() >= 2 && isLetter(name[0]) && name[1] == ':') {
    parsed.base = DosName::Base::kDrive;
    parsed.drive = upcase(name[0]);
    // The rest is handled alike with or without a separator: in C:\X the empty part before the
    // backslash is dropped, so C:X gives the same result.
    name.remove_prefix(2);
  } else if (!name.empty() && isSeparator(name[0])) {
    parsed.base = DosName::Base::kHostRoot;
  }
  // Below a drive or the host root ".." stops at the top, as DOS does; a name
  // relative to the current directory may climb out of it.
  const bool canClimb = parsed.base == DosName::Base::kCurrentDirectory;
  parsed.components.reserve(
      1 + static_cast<std::size_t>(std::count_if(name.begin(), name.end(), isSeparator)));
  std::size_t start = 0;
  // When start equals the size, one last empty part is seen and dropped; end + 1 then passes the
  // size and ends the loop.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing to add
    } else if (part == "..") {
      // A kept ".." is not popped by the next one, as it stands for a step up: A\..\..\B drops A,
      // keeps one ".." and then adds B.
      if (!parsed.components.empty() && parsed.components.back() != "..") {
        parsed.components.pop_back();
      } else if (canClimb) {
        parsed.components.emplace_back(part);
      }
    } else {
      parsed.components.emplace_back(part);
    }
    start = end + 1;
  }
  return parsed;
}

}  // namespace zorvik::host
