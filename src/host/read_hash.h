#ifndef ZORVIK_HOST_READ_HASH_H
#define ZORVIK_HOST_READ_HASH_H

#include <cstdint>
#include <string_view>

namespace zorvik::host {

// How far a file was read from its start, and a hash of the bytes read: the
// same bytes give the same hash however they were split into reads. A list
// that grew is taken for an append only while its first bytes hash as they
// did when they were read.
class ReadHash {
 public:
  void add(std::string_view bytes);
  // Starts again at `position`; a hash of the bytes before it is known only
  // from 0 (a seek elsewhere leaves it unknown).
  void restart(std::uint64_t position);
  // The bytes now read are `bytes`, from the start (a rewrite in place).
  void assign(std::string_view bytes) {
    restart(0);
    add(bytes);
  }
  std::uint64_t position() const { return position_; }
  bool known() const { return known_; }
  std::uint64_t value() const;

 private:
  void mix(std::uint64_t word);

  std::uint64_t position_ = 0;
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
  std::uint64_t pending_ = 0;  // the bytes of an unfinished word, first in the low byte
  unsigned pendingCount_ = 0;
  bool known_ = true;
};

}  // namespace zorvik::host

#endif
