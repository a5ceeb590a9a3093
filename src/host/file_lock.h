#ifndef ZORVIK_HOST_FILE_LOCK_H
#define ZORVIK_HOST_FILE_LOCK_H

#include "host/host.h"
#include "host/list_platform.h"

namespace zorvik::host {

// A lock on a whole file of the program's own, held while the file is open:
// closing it lets the lock go.
class FileLock : public Lock {
 public:
  FileLock(ListPlatform& platform, NativeFile file) : platform_(platform), file_(file) {}
  ~FileLock() override { platform_.close(file_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  ListPlatform& platform_;
  NativeFile file_;
};

}  // namespace zorvik::host

#endif
