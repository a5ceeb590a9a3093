#ifndef ZORVIK_HOST_WIN32_FILE_H
#define ZORVIK_HOST_WIN32_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik::host::win32 {

// Which file an open handle designates: its volume and file index, its size
// and the time of its last write.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;  // a FILETIME
  bool sameFile(const FileStamp& other) const {
    return volume == other.volume && index == other.index;
  }
};
std::optional<FileStamp> stampOf(void* handle);

// The full path of what the handle designates, with every link, junction
// and mount point on the way resolved, in the "\\?\" form.
std::optional<std::wstring> finalPathOf(void* handle);

// Whether `path` is `root` or lies beneath it; both are final paths, and
// names are compared as the file system compares them, without regard to case.
bool isBeneath(std::wstring_view path, std::wstring_view root);

// A whole small file of the program's own: read, or put in place at once
// (a new file beside it, renamed over it), flushed to disk when `durable`.
// Both give a failure number.
int readWholeFile(const std::wstring& path, std::string& bytes, bool& missing);
int writeWholeFile(const std::wstring& path, std::string_view bytes, bool durable);
// Writes the bytes at `offset` of an existing file and flushes them.
int writeFileAt(const std::wstring& path, std::uint64_t offset, std::string_view bytes);

}  // namespace zorvik::host::win32

#endif
