#ifndef ZORVIK_HOST_MEMORY_HOST_H
#define ZORVIK_HOST_MEMORY_HOST_H

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace zorvik::host {

// A file system and console held in memory, for tests: every operation can be
// made to fail with any failure number, so that every failure path of the
// program can be driven. Names are DOS names; case and the separator do not
// matter, as under DOS.
class MemoryHost : public Host {
 public:
  enum class Operation { kOpen, kCreate, kRead, kWrite, kSync, kRename, kClose, kConsole };
  // Asked before each operation; a failure number other than kNoFailure makes
  // the operation fail with it. A failed write stores half of its bytes.
  using Fault = std::function<int(Operation operation, std::string_view name)>;

  void setFault(Fault fault) { fault_ = std::move(fault); }
  void addFile(std::string_view name, std::string contents, bool readOnly = false);
  void addDirectory(std::string_view name);
  void removeFile(std::string_view name);
  // Makes the directory refuse new files, so that a rewrite happens in place.
  void refuseNewFiles(std::string_view directory);
  void setStandardInput(std::string bytes) { standardInput_ = std::move(bytes); }
  // Each read gives at most this many bytes, as a pipe may (0: no limit).
  void setReadPiece(std::size_t bytes) { readPiece_ = bytes; }

  std::optional<std::string> contents(std::string_view name) const;
  // The canonical names of all files, temporaries included.
  std::vector<std::string> fileNames() const;
  const std::string& console() const { return console_; }
  const std::string& errors() const { return errors_; }
  int openHandles() const;

  bool exists(std::string_view name) override;
  Opened open(std::string_view name, Access access) override;
  Opened create(std::string_view name) override;
  ReadResult read(Handle handle, std::span<char> into) override;
  std::unique_ptr<Replacement> replace(Handle handle, int& failure) override;
  int close(Handle handle) override;
  int writeConsole(std::string_view bytes) override;
  void writeError(std::string_view bytes) override;

  static std::string canonical(std::string_view name);

 private:
  struct File {
    std::shared_ptr<std::string> bytes;
    bool readOnly = false;
  };
  struct OpenFile {
    std::string name;  // canonical; empty for devices
    std::shared_ptr<std::string> bytes;
    std::size_t position = 0;
    bool open = false;
  };
  class TemporaryReplacement;
  class InPlaceReplacement;

  int faultFor(Operation operation, std::string_view name) const;
  bool isDirectory(const std::string& name) const;
  Handle remember(OpenFile file);

  Fault fault_;
  std::map<std::string, File> files_;
  std::set<std::string> directories_;
  std::set<std::string> refusingDirectories_;
  std::vector<OpenFile> handles_;
  std::string standardInput_;
  std::size_t readPiece_ = 0;
  std::string console_;
  std::string errors_;
};

}  // namespace zorvik::host

#endif
