#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format.h"

namespace kelvaro::core {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u32string expected;
};

// Every malformed byte reads as one U+FFFD and decoding goes on after it, so
// the same bytes give the same characters in every layer that decodes them.
TEST(Utf8Test, DecodesWellFormedTextAndReplacesEachBadByte) {
  const std::vector<DecodeCase> cases = {
      {"ascii", "Ab1", U"Ab1"},
      {"arabic", "\xD8\xB5\xD9\x88", U"\u0635\u0648"},
      {"three_bytes", "\xE2\x82\xAC", U"\u20AC"},
      {"four_bytes", "\xF0\x9F\x92\x9B", U"\U0001F49B"},
      {"overlong", "\xC0\x80", U"\uFFFD\uFFFD"},
      {"overlong_three", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"beyond_unicode", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut_at_end", "a\xE2\x82", U"a\uFFFD\uFFFD"},
      {"lead_then_ascii", "\xC3" "A", U"\uFFFDA"},
      {"stray_continuation", "\x80x", U"\uFFFDx"},
      {"lead_f5", "\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode_all(c.bytes), c.expected) << c.name;
    EXPECT_EQ(utf8::length(c.bytes), c.expected.size()) << c.name;
  }
}

TEST(Utf8Test, EveryLengthBoundaryRoundTrips) {
  for (char32_t cp : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string bytes;
    utf8::append(bytes, cp);
    std::size_t len = 0;
    EXPECT_EQ(utf8::decode(bytes, 0, len), cp) << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(len, bytes.size()) << std::hex << static_cast<unsigned>(cp);
  }
}

// The number reader decodes through the same codec: Arabic-Indic digits
// count, a malformed byte is not a digit.
TEST(Utf8Test, NumbersReadThroughTheCodec) {
  EXPECT_EQ(parse_number("\xD9\xA1\xD9\xA2\xD9\xAB\xD9\xA5"), 12.5);  // ١٢٫٥
  EXPECT_EQ(parse_number("\xDB\xB7"), 7.0);                           // ۷
  EXPECT_EQ(parse_number("1\xD9"), std::nullopt);
  EXPECT_EQ(parse_number("\xC1\xA1"), std::nullopt);  // an overlong "!" is not ASCII
}

}  // namespace
}  // namespace kelvaro::core
