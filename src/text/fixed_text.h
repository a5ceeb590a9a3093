#ifndef ZORVIK_TEXT_FIXED_TEXT_H
#define ZORVIK_TEXT_FIXED_TEXT_H

#include <array>
#include <cassert>
#include <initializer_list>
#include <span>
#include <string_view>

namespace zorvik::text {

// Writable columns: a whole field or a sub-field of one. Writing through it
// changes the field it belongs to.
using Columns = std::span<char>;

enum class Direction { kForward, kBackward };

// A text field of fixed width W that always holds exactly W bytes, padded with
// blanks on the right. Columns are counted from 1.
template <int W>
class FixedText {
 public:
  static_assert(W > 0);
  static constexpr int kWidth = W;

  FixedText() { bytes_.fill(' '); }
  explicit FixedText(std::string_view text);

  std::string_view view() const { return {bytes_.data(), static_cast<std::size_t>(W)}; }
  operator std::string_view() const { return view(); }
  Columns columns() { return bytes_; }
  operator Columns() { return columns(); }

  char at(int column) const {
    assert(column >= 1 && column <= W);
    return bytes_[static_cast<std::size_t>(column - 1)];
  }
  char& at(int column) {
    assert(column >= 1 && column <= W);
    return bytes_[static_cast<std::size_t>(column - 1)];
  }

 private:
  std::array<char, static_cast<std::size_t>(W)> bytes_;
};

// Copies the pieces one after another into the target from its first column,
// as far as it reaches, and fills the columns left over with blanks.
void assign(Columns target, std::initializer_list<std::string_view> pieces);

// Columns i to j of a field; empty when j < i.
Columns subField(Columns field, int first, int last);
std::string_view subField(std::string_view field, int first, int last);

// The width less the blanks at the right end.
int trimmedLength(std::string_view field);

// The first (forward) or last (backward) column at which `text` stands in the
// field, 0 when it stands nowhere. An empty text gives 1 forward and W + 1
// backward.
int find(std::string_view field, std::string_view text, Direction direction);

// The text without blanks at either end.
std::string_view trimBlanks(std::string_view text);

template <int W>
FixedText<W>::FixedText(std::string_view text) {
  assign(columns(), {text});
}

}  // namespace zorvik::text

#endif
