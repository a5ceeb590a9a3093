#ifndef ZORVIK_HOST_READ_HASH_H
#define ZORVIK_HOST_READ_HASH_H

#include <cstdint>
#include <string_view>

namespace zorvik::host {

// How far a file was read from its start and, once hashing has begun, a
// hash of the bytes read: the same bytes give the same hash however they
// were split into reads. A list that grew is taken for an append only while
// its first bytes are as they were read: compared with the bytes the reader
// still holds at the first growth, and from then on (the reader reuses its
// buffer for what was added) by this hash, begun with those bytes.
class ReadHash {
 public:
  // Counts the bytes, and hashes them once hashing has begun.
  void add(std::string_view bytes) {
    position_ += bytes.size();
    if (hashing_) mixIn(bytes);
  }
  // Begins hashing with the bytes read so far, all of them.
  void beginHashing(std::string_view read) {
    const std::uint64_t position = position_;
    *this = ReadHash();
    hashing_ = true;
    mixIn(read);
    position_ = position;
  }
  bool hashing() const { return hashing_; }
  // Starts again at `position`; a hash of the bytes before it is known only
  // from 0 (a seek elsewhere leaves it unknown).
  void restart(std::uint64_t position);
  std::uint64_t position() const { return position_; }
  // Whether the bytes before the position were all read from the start.
  bool known() const { return known_; }
  std::uint64_t value() const;
  // The hash of `bytes` alone.
  static std::uint64_t of(std::string_view bytes) {
    ReadHash hash;
    hash.beginHashing(bytes);
    hash.position_ = bytes.size();
    return hash.value();
  }

 private:
  void mixIn(std::string_view bytes);
  void mix(std::uint64_t word);

  std::uint64_t position_ = 0;
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
  std::uint64_t pending_ = 0;  // the bytes of an unfinished word, first in the low byte
  unsigned pendingCount_ = 0;
  bool known_ = true;
  bool hashing_ = false;
};

}  // namespace zorvik::host

#endif
