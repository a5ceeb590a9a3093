/*
 * Folds bytes into a 64-bit state one eight-byte word at a time, keeping an unfinished word
 * between calls; value() mixes in that remainder and the position.
 */
#include "host/read_hash.h"


namespace zorvik::host {
namespace {

constexpr std::uint64_t kMultiplier = 0xFF51AFD7ED558CCDu;

std::uint64_t finish(std::uint64_t value) {
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53u;
  value ^= value >> 33;
  return value;
}

}  // namespace

void ReadHash::mix(std::uint64_t word) {
  state_ ^= word;
  state_ *= kMultiplier;
  state_ ^= state_ >> 29;
}

void ReadHash::mixIn(std::string_view bytes) {
  std::size_t at = 0;
  // Fills the carried word first: with 3 bytes pending and 10 new, 5 complete it and the last loop
  // keeps 5.
  while (pendingCount_ != 0 && at < bytes.size()) {
    pending_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at++]))
                << (8 * pendingCount_);
    if (++pendingCount_ == 8) {
      mix(pending_);
      pending_ = 0;
      pendingCount_ = 0;
    }
  }
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) {
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    mix(word);
  }
  for (; at < bytes.size(); ++at) {
    pending_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at]))
                << (8 * pendingCount_++);
  }
}

void ReadHash::restart(std::uint64_t position) {
  *this = ReadHash();
  // The reset also ended hashing, so add() only counts until beginHashing().
  position_ = position;
  known_ = position == 0;
}

std::uint64_t ReadHash::value() const {
  std::uint64_t state = state_;
  // The count sits above the at most 56 pending bits, so trailing zero bytes still change the
  // state.
  state ^= pending_ ^ (static_cast<std::uint64_t>(pendingCount_) << 59);
  state *= kMultiplier;
  return finish(state ^ position_);
}

}  // namespace zorvik::host
