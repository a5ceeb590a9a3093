#include "text/read_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace zorvik::text {

void ReadBuffer::reserve(std::size_t capacity, std::size_t kept) {
  if (capacity <= capacity_) return;
  kept = std::min(kept, capacity_);
  // A page more than asked leaves room to start anywhere within the first.
  // Not cleared: only bytes read into it are ever looked at.
  void* larger = std::realloc(block_.get(), capacity + kPage);
  if (larger == nullptr) throw std::bad_alloc();
  static_cast<void>(block_.release());
  block_.reset(static_cast<char*>(larger));
  // realloc kept the bytes at their place in the block; where the block
  // moved to another place within a page, they move to the new start.
  const auto address = reinterpret_cast<std::uintptr_t>(larger);
  const std::size_t start = (kPlacement - address % kPage + kPage) % kPage;
  if (start != start_ && kept > 0) std::memmove(block_.get() + start, block_.get() + start_, kept);
  start_ = start;
  capacity_ = capacity;
}

}  // namespace zorvik::text
