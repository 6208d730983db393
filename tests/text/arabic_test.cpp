#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "text/arabic.h"

namespace kelvaro::text {
namespace {

// Expected texts are written as code points: presentation forms in visual
// order, left to right as they will be drawn.

TEST(ArabicTest, LettersTakeTheirJoiningFormsRightToLeft) {
  // Seen initial, Lam-Alef final ligature (the Alef is absorbed), Meem isolated.
  EXPECT_EQ(ar("سلام"), "\uFEE1\uFEFC\uFEB3");
  EXPECT_EQ(ar("لا"), "\uFEFB");
  // Meem initial, Reh final, Hah initial, Beh medial, Alef final.
  EXPECT_EQ(ar("مرحبا"), "\uFE8E\uFE92\uFEA3\uFEAE\uFEE3");
}

TEST(ArabicTest, DigitsAndLatinKeepTheirOrderInsideArabic) {
  // "I am 25 years old": the number stays 2 then 5, between the two words.
  EXPECT_EQ(ar("عندي 25 سنة"),
            "\uFE94\uFEE8\uFEB3 25 \uFEF1\uFEAA\uFEE8\uFECB");
  // Feh-Yeh, the Latin word, then Beh-Seen, read from the right.
  EXPECT_EQ(ar("في Tk بس"), "\uFEB2\uFE91 Tk \uFEF2\uFED3");
  // Brackets are mirrored so they still enclose the word.
  EXPECT_EQ(ar("(مرحبا)"), "(\uFE8E\uFE92\uFEA3\uFEAE\uFEE3)");
}

TEST(ArabicTest, LinesOfAnArabicParagraphReadRightToLeftWhateverTheyStartWith) {
  EXPECT_TRUE(text::right_to_left("قبل ما تنشر صورة (Ctrl+Z)"));
  EXPECT_FALSE(text::right_to_left("(Ctrl+Z) يرجّع"));
  EXPECT_FALSE(text::right_to_left("12 - 3"));
  // Alone, the line begins with Ctrl+Z on the left; as a line of an Arabic
  // paragraph, Ctrl+Z stands at its right end, where reading starts.
  const std::string line = "Ctrl+Z يرجّع آخر واحد";
  EXPECT_EQ(text::ar(line).substr(0, 6), "Ctrl+Z");
  const std::string in_arabic = text::ar_line(line, true);
  EXPECT_EQ(in_arabic.substr(in_arabic.size() - 6), "Ctrl+Z");
  EXPECT_EQ(text::ar_line(line, false), text::ar(line));
  EXPECT_EQ(text::ar_line("اضغط OK", true), text::ar("اضغط OK"));
}

TEST(ArabicTest, TextWithoutRightToLeftLettersPassesUnchanged) {
  const std::vector<std::string> texts = {"", "Hello (world) 12", "café ✔", "١٢٣"};
  for (const auto& t : texts) {
    EXPECT_EQ(ar(t), t);
    EXPECT_FALSE(needs_shaping(t)) << t;
  }
  for (const std::string t : {"سلام", "abc د", "שלום", "x \u202Eabc"}) {
    EXPECT_NE(ar(t), t);
    EXPECT_TRUE(needs_shaping(t)) << t;
  }
}

TEST(ArabicTest, NumbersBecomeTheirTextForm) {
  EXPECT_EQ(ar(25), "25");
  EXPECT_EQ(ar(-7LL), "-7");
  EXPECT_EQ(ar(std::size_t{3}), "3");
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {123.456, "123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(ar(c.x), c.text);
}

TEST(ArabicTest, MalformedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(ar("a\xff" "b"), "a\uFFFD" "b");
}

}  // namespace
}  // namespace kelvaro::text
