/*
 * Converts between bytes in a code page and UTF-16, each way asking Windows for the size first and
 * then filling a string of exactly that size. Empty, oversized and refused input all give an empty
 * string, so a caller cannot tell them apart by the result.
 */
#include "host/win32/win32_text.h"

#include <windows.h>

#include <climits>

namespace zorvik::host {

unsigned nameCodePage() {
  UINT console = ::GetConsoleCP();
  return console != 0 ? console : ::GetOEMCP();
}

std::wstring widen(std::string_view bytes, unsigned codePage) {
  // The Win32 calls take the length as an int and reject zero.
  if (bytes.empty() || bytes.size() > INT_MAX) return {};
  const int size = static_cast<int>(bytes.size());
  int count = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  if (count <= 0) return {};
  std::wstring text(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), count);
  return text;
}

std::string narrow(std::wstring_view text, unsigned codePage) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  int count = ::WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string bytes(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), count, nullptr, nullptr);
  return bytes;
}

}  // namespace zorvik::host
