#ifndef ZORVIK_HOST_DRIVE_TABLE_H
#define ZORVIK_HOST_DRIVE_TABLE_H

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace zorvik::host {

// One value for each drive letter A to Z, given in either case; a letter
// outside A to Z has none. The drive maps of both hosts keep their folders in it.
template <typename Value>
class DriveTable {
 public:
  void set(char drive, Value value) {
    if (const std::size_t index = indexOf(drive); index < values_.size()) {
      values_[index] = std::move(value);
    }
  }
  // The value set for the drive, or null.
  const Value* find(char drive) const {
    const std::size_t index = indexOf(drive);
    return index < values_.size() && values_[index] ? &*values_[index] : nullptr;
  }

 private:
  // 0 to 25 for A to Z in either case; 26 for anything else.
  static std::size_t indexOf(char drive) {
    if (drive >= 'a' && drive <= 'z') return static_cast<std::size_t>(drive - 'a');
    if (drive >= 'A' && drive <= 'Z') return static_cast<std::size_t>(drive - 'A');
    return 26;
  }

  std::array<std::optional<Value>, 26> values_;
};

}  // namespace zorvik::host

#endif
