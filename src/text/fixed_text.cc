#include "text/fixed_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvik::text {

void assign(Columns target, std::initializer_list<std::string_view> pieces) {
  std::size_t column = 0;
  for (std::string_view piece : pieces) {
    std::size_t count = std::min(piece.size(), target.size() - column);
    std::copy_n(piece.data(), count, target.data() + column);
    column += count;
    if (column == target.size()) return;
  }
  std::fill(target.begin() + static_cast<std::ptrdiff_t>(column), target.end(), ' ');
}

namespace {

// The offset and count of columns first..last inside a field of `width`.
std::pair<std::size_t, std::size_t> span(std::size_t width, int first, int last) {
  if (last < first) return {0, 0};
  assert(first >= 1 && static_cast<std::size_t>(last) <= width);
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(width));
  if (last < first) return {0, 0};
  return {static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1)};
}

}  // namespace

Columns subField(Columns field, int first, int last) {
  auto [offset, count] = span(field.size(), first, last);
  return field.subspan(offset, count);
}

std::string_view subField(std::string_view field, int first, int last) {
  auto [offset, count] = span(field.size(), first, last);
  return field.substr(offset, count);
}

namespace {

// The end of the text without its blanks at the end: eight bytes are looked
// at a time, as fixed-width fields are mostly blanks at their end (the
// library's search for a byte not in a set asks the set of every byte).
std::size_t endWithoutBlanks(std::string_view text, std::size_t start) {
  constexpr std::uint64_t kEightBlanks = 0x2020202020202020u;
  std::size_t end = text.size();
  while (end >= start + 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + end - 8, 8);
    if (word != kEightBlanks) break;
    end -= 8;
  }
  while (end > start && text[end - 1] == ' ') --end;
  return end;
}

}  // namespace

int trimmedLength(std::string_view field) { return static_cast<int>(endWithoutBlanks(field, 0)); }

namespace {

// The first place of `text` (two bytes or more) in `field`: sixteen places
// are looked at a time for the text's first and last bytes together, and
// only where both stand is the whole text compared.
std::size_t findForward(std::string_view field, std::string_view text) {
  std::size_t at = 0;
#if defined(__SSE2__)
  // Each 16-byte chunk is loaded once: a place is a candidate when the text's
  // first byte stands there and its last byte `last` places on, in this
  // chunk or the next.
  const std::size_t last = text.size() - 1;
  if (last < 16 && field.size() >= 32) {
    const __m128i first = _mm_set1_epi8(text.front());
    const __m128i final = _mm_set1_epi8(text.back());
    auto masks = [&](std::size_t offset, unsigned& firsts, unsigned& finals) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data() + offset));
      firsts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, first)));
      finals = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, final)));
    };
    unsigned firsts = 0;
    unsigned finals = 0;
    masks(0, firsts, finals);
    for (; at + 32 <= field.size(); at += 16) {
      unsigned nextFirsts = 0;
      unsigned nextFinals = 0;
      masks(at + 16, nextFirsts, nextFinals);
      unsigned both = firsts & ((finals | nextFinals << 16) >> last) & 0xFFFFu;
      for (; both != 0; both &= both - 1) {
        const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(both));
        if (field.compare(place, text.size(), text) == 0) return place;
      }
      firsts = nextFirsts;
      finals = nextFinals;
    }
    if (at + 16 == field.size()) {
      // The last chunk: the text's last byte must stand in it too.
      for (unsigned both = firsts & (finals >> last); both != 0; both &= both - 1) {
        const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(both));
        if (field.compare(place, text.size(), text) == 0) return place;
      }
      return std::string_view::npos;
    }
  }
#endif
  return field.find(text, at);
}

}  // namespace

int find(std::string_view field, std::string_view text, Direction direction) {
  std::size_t found;
  if (text.size() == 1) {
    // A single byte is looked for as a byte: the general search compares a
    // whole text at every place.
    found = direction == Direction::kBackward ? field.rfind(text[0]) : field.find(text[0]);
  } else if (direction == Direction::kBackward) {
    found = field.rfind(text);
  } else {
    found = text.empty() ? field.find(text) : findForward(field, text);
  }
  return found == std::string_view::npos ? 0 : static_cast<int>(found + 1);
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  return text.substr(first, endWithoutBlanks(text, first) - first);
}

}  // namespace zorvik::text
