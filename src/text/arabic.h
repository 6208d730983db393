// Arabic text for places that draw one glyph per code point left to right
// (the image library, and Tk on X11).
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace kelvaro::text {

// Logical text to shaped text in visual order: Arabic letters become their
// contextual presentation forms (with the Lam-Alef ligatures), then the
// Unicode bidirectional algorithm reorders the text as one paragraph whose
// direction comes from the text itself. "" gives "".
std::string ar(std::string_view logical);

// The direction of a paragraph, as the bidirectional algorithm finds it:
// that of its first strong letter, left to right when it has none.
bool right_to_left(std::string_view paragraph);

// ar() for one line of a paragraph broken into lines: the line is laid out in
// the paragraph's direction, not in that of its own first letter, so a line
// of an Arabic paragraph that begins with "Ctrl+Z" still reads right to left.
std::string ar_line(std::string_view logical, bool right_to_left);

// A number is turned into its text form first, as the user would write it.
std::string ar(long long n);
std::string ar(double x);
template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, long long> && !std::is_same_v<I, bool>)
std::string ar(I n) {
  return ar(static_cast<long long>(n));
}

// True when the text holds a character that ar() would change.
bool needs_shaping(std::string_view logical);

}  // namespace kelvaro::text
