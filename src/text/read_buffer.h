#ifndef ZORVIK_TEXT_READ_BUFFER_H
#define ZORVIK_TEXT_READ_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace zorvik::text {

// A growable block of bytes that files are read into, whose start stands
// half a page past a page boundary.
//
// The system copies a file's pages into it and, when a rewrite copies the
// unchanged bytes around an edited line, out of it again. On processors
// with fast string moves (AMD's among them) such a copy runs several times
// slower when its destination lies a few bytes past its source within a
// page: a file's pages start at a page boundary, and a large block from
// malloc 16 bytes past one. Half a page keeps both directions clear, also
// for bytes written a few places further on than they were read, behind a
// counter that grew.
class ReadBuffer {
 public:
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kPlacement = kPage / 2;  // where data() stands within a page

  char* data() { return block_.get() + start_; }
  const char* data() const { return block_.get() + start_; }
  std::size_t capacity() const { return capacity_; }

  // Makes room for at least `capacity` bytes, keeping the first `kept`
  // (at most the capacity held now). Throws std::bad_alloc.
  void reserve(std::size_t capacity, std::size_t kept);

 private:
  // Held through malloc so that growing a large block can move its pages
  // rather than copy them (realloc).
  struct Free {
    void operator()(char* block) const { std::free(block); }
  };
  std::unique_ptr<char, Free> block_;
  std::size_t start_ = 0;  // of data() in the block
  std::size_t capacity_ = 0;
};

}  // namespace zorvik::text

#endif
