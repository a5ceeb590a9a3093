#include "host/read_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvik::host {
namespace {

// Bytes hashed in any split give one hash; a changed, missing or added byte
// gives another.
TEST(ReadHashTest, TheHashIsOfTheBytesNotOfHowTheyWereRead) {
  const std::string bytes = "GAME.ZIP <1> A game\r\nOTHER.ZIP Other\r\nMORE\r\n";
  const std::uint64_t whole = ReadHash::of(bytes);
  for (std::size_t first = 0; first <= bytes.size(); ++first) {
    for (std::size_t second = first; second <= bytes.size(); second += 3) {
      // The first part read before hashing began, as a reader's.
      ReadHash split;
      split.add(std::string_view(bytes).substr(0, first));
      split.beginHashing(std::string_view(bytes).substr(0, first));
      split.add(std::string_view(bytes).substr(first, second - first));
      split.add(std::string_view(bytes).substr(second));
      EXPECT_EQ(split.value(), whole) << first << " " << second;
      EXPECT_EQ(split.position(), bytes.size());
    }
  }
  std::string changed = bytes;
  changed[17] = 'x';
  EXPECT_NE(ReadHash::of(changed), whole);
  EXPECT_NE(ReadHash::of(bytes.substr(0, bytes.size() - 1)), whole);
  EXPECT_NE(ReadHash::of(bytes + '\0'), whole);
}

// Before hashing begins, reads are only counted; a seek elsewhere than the
// start leaves what came before unknown.
TEST(ReadHashTest, ReadsAreCountedAndHashedOnlyOnceHashingBegan) {
  ReadHash read;
  read.add("abc");
  EXPECT_FALSE(read.hashing());
  EXPECT_EQ(read.position(), 3u);
  read.beginHashing("abc");
  read.add("def");
  EXPECT_EQ(read.value(), ReadHash::of("abcdef"));
  read.restart(10);
  EXPECT_FALSE(read.known());
  EXPECT_EQ(read.position(), 10u);
  read.restart(0);
  EXPECT_TRUE(read.known());
}

}  // namespace
}  // namespace zorvik::host
