#ifndef ZORVIK_HOST_DOS_NAME_H
#define ZORVIK_HOST_DOS_NAME_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::host {

// The devices that a DOS name can designate on its own.
enum class Device { kNone, kConsole, kNull, kOther };

// The device a name designates: its part before the last '.' (the whole name
// without one) is one of CON, USER, PRN, COM1, LPT1, NUL, AUX, ERR, LINE,
// ignoring case. A name with a directory part is never a device.
Device deviceOf(std::string_view name);

// A DOS name taken apart: where it starts and its components, with "." and
// ".." resolved. Names relative to the current directory keep leading "..".
struct DosName {
  enum class Base { kDrive, kHostRoot, kCurrentDirectory };
  Base base = Base::kCurrentDirectory;
  char drive = 0;  // the capital drive letter when base is kDrive
  std::vector<std::string> components;
};

DosName parseDosName(std::string_view name);

// a to z as A to Z; any other byte as it is.
inline char upcase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Compares two names without regard to the case of A to Z.
bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zorvik::host

#endif
