#include "text/read_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::text {
namespace {

std::size_t placeInPage(const char* bytes) {
  return reinterpret_cast<std::uintptr_t>(bytes) % ReadBuffer::kPage;
}

TEST(ReadBufferTest, StartsHalfAPagePastAPageBoundaryAndKeepsWhatItWasToKeep) {
  ReadBuffer buffer;
  // Growth through small blocks (from the heap, placed anywhere) and large
  // ones (mapped pages, moved when grown), with other blocks taken between
  // so that the heap does not hand back the same place every time.
  std::vector<std::unique_ptr<char[]>> others;
  std::size_t filled = 0;
  for (std::size_t capacity = 24; capacity <= (std::size_t{8} << 20); capacity = capacity * 3 + 5) {
    buffer.reserve(capacity, filled);
    ASSERT_GE(buffer.capacity(), capacity);
    EXPECT_EQ(placeInPage(buffer.data()), ReadBuffer::kPlacement) << capacity;
    for (std::size_t i = 0; i < filled; ++i) {
      ASSERT_EQ(buffer.data()[i], static_cast<char>(i * 7 + 1)) << "byte " << i << " of " << filled;
    }
    for (std::size_t i = filled; i < capacity; ++i) buffer.data()[i] = static_cast<char>(i * 7 + 1);
    filled = capacity;
    others.push_back(std::make_unique<char[]>(capacity % 1000 + 1));
  }
}

TEST(ReadBufferTest, KeepsOnlyWhatItIsToldAndNeverShrinks) {
  ReadBuffer buffer;
  buffer.reserve(100, 0);
  for (int i = 0; i < 100; ++i) buffer.data()[i] = 'a';
  buffer.reserve(50, 0);  // room enough already: nothing changes
  EXPECT_EQ(buffer.capacity(), 100u);
  EXPECT_EQ(buffer.data()[99], 'a');
  buffer.reserve(300, 10);
  EXPECT_EQ(buffer.capacity(), 300u);
  EXPECT_EQ(std::string(buffer.data(), 10), std::string(10, 'a'));
  EXPECT_EQ(placeInPage(buffer.data()), ReadBuffer::kPlacement);
}

}  // namespace
}  // namespace zorvik::text
