// The text engine judged by the pixels it draws: letters join, lines run
// right to left, numbers keep their order, emoji come from a font that has
// them, and widths measured are the widths drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "text/image_text.h"

namespace kelvaro::text {
namespace {

namespace fs = std::filesystem;

// Fonts the set-up script installs from Debian.
const fs::path ARABIC_FONT = "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf";
const fs::path LATIN_FONT = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const fs::path EMOJI_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

constexpr Colour BLACK{0, 0, 0}, WHITE{255, 255, 255};

// A line drawn black on white in a picture wide enough for it.
cv::Mat drawn(const std::string& line, const ImageFont& f, Anchor anchor = Anchor::centre,
              cv::Point2d at = {400, 100}) {
  cv::Mat pixels(200, 800, CV_8UC3, cv::Scalar::all(255));
  draw_text(pixels, at, line, f, BLACK, anchor);
  return pixels;
}

// Pixels clearly inked (darker than mid grey).
cv::Mat ink(const cv::Mat& rgb) {
  cv::Mat grey, mask;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  cv::threshold(grey, mask, 128, 255, cv::THRESH_BINARY_INV);
  return mask;
}

int pieces(const cv::Mat& mask) {
  cv::Mat labels;
  return cv::connectedComponents(mask, labels, 8) - 1;  // without the background
}

// Left edge of the best match of a piece of text, drawn alone, in a line.
int found_at(const cv::Mat& line, const std::string& piece, const ImageFont& f) {
  cv::Mat alone = ink(drawn(piece, f));
  const cv::Rect box = cv::boundingRect(alone);
  cv::Mat score;
  cv::matchTemplate(ink(line), alone(box), score, cv::TM_SQDIFF);
  cv::Point best;
  cv::minMaxLoc(score, nullptr, nullptr, &best);
  return best.x;
}

TEST(ImageTextTest, ArabicLettersJoinIntoOneStroke) {
  const ImageFont f = font(64);
  // Meem, Hah, Meem, Dal: every letter joins the next, and none has a dot.
  EXPECT_EQ(pieces(ink(drawn("محمد", f))), 1);
  // The same letters with zero-width non-joiners between them stand apart:
  // the count above is one because they joined, not because they touch.
  EXPECT_EQ(pieces(ink(drawn("م\u200Cح\u200Cم\u200Cد", f))), 4);
}

TEST(ImageTextTest, AnArabicWordRunsRightToLeft) {
  // The interface's font, and a font file laid out by itself.
  for (const ImageFont& f : {font(64), *font_file(ARABIC_FONT, 64)}) {
    SCOPED_TRACE(f.name());
    // Dal, Alef, Reh: none joins the letter after it, so each is a piece of
    // its own. Drawn with the right end at one point, the first letter alone
    // must cover the rightmost piece of the word.
    const cv::Mat word = ink(drawn("دار", f, Anchor::right_middle, {700, 100}));
    const cv::Mat first = ink(drawn("د", f, Anchor::right_middle, {700, 100}));
    const cv::Rect word_box = cv::boundingRect(word);
    const cv::Rect first_box = cv::boundingRect(first);
    EXPECT_NEAR(first_box.br().x, word_box.br().x, 3);
    auto mostly_inside = [&](const cv::Mat& letter) {
      cv::Mat outside;
      cv::bitwise_and(letter, ~word, outside);
      return cv::countNonZero(outside) < cv::countNonZero(letter) / 10;
    };
    EXPECT_TRUE(mostly_inside(first));
    // The last letter stands where the first two end, at the left.
    const cv::Mat last = ink(drawn("ر", f, Anchor::right_middle, {700 - text_width("دا", f), 100}));
    EXPECT_TRUE(mostly_inside(last));
    EXPECT_NEAR(cv::boundingRect(last).x, word_box.x, 3);
  }
}

TEST(ImageTextTest, NumbersKeepTheirOrderInsideARightToLeftLine) {
  for (const ImageFont& f : {font(48, true), *font_file(ARABIC_FONT, 48)}) {
    SCOPED_TRACE(f.name());
    {
      // The meme maker's default bottom caption: the hour stands after "بقت"
      // (to its left) and before "الفجر" (to its right).
      const cv::Mat line = drawn("والساعة بقت 4 الفجر", f);
      const int hour = found_at(line, "4", f);
      EXPECT_LT(found_at(line, "الفجر", f), hour);
      EXPECT_LT(hour, found_at(line, "بقت", f));
    }
    {
      // Two digits read left to right inside the right-to-left line.
      const cv::Mat line = drawn("والساعة بقت 37 الفجر", f);
      const int three = found_at(line, "3", f), seven = found_at(line, "7", f);
      EXPECT_LT(three, seven);
      EXPECT_LT(found_at(line, "الفجر", f), three);
      EXPECT_LT(seven, found_at(line, "بقت", f));
    }
  }
}

TEST(ImageTextTest, AnEmojiComesFromAFontThatHasIt) {
  // The interface's font has no emoji; a fallback font draws it in colour
  // where a missing glyph would be a box in the text colour.
  const ImageFont f = font(48);
  const cv::Mat pixels = drawn("ضحك 😂", f);
  cv::Mat hsv;
  cv::cvtColor(pixels, hsv, cv::COLOR_RGB2HSV);
  cv::Mat coloured;
  cv::inRange(hsv, cv::Scalar(0, 120, 120), cv::Scalar(180, 255, 255), coloured);
  EXPECT_GT(cv::countNonZero(coloured), 200);
}

TEST(ImageTextTest, AColourFontFileDrawsItsOwnPictures) {
  // A font of bitmaps only, with no outlines and no units per em.
  const auto emoji = font_file(EMOJI_FONT, 48);
  ASSERT_TRUE(emoji) << "run scripts/dev.sh to install the fonts";
  const cv::Mat pixels = drawn("😂", *emoji, Anchor::right_middle, {700, 100});
  cv::Mat hsv, coloured;
  cv::cvtColor(pixels, hsv, cv::COLOR_RGB2HSV);
  cv::inRange(hsv, cv::Scalar(0, 120, 120), cv::Scalar(180, 255, 255), coloured);
  EXPECT_GT(cv::countNonZero(coloured), 200);
  // Scaled to the size asked for, its right end where it was put.
  const cv::Rect box = cv::boundingRect(coloured);
  EXPECT_NEAR(box.br().x, 700, 6);
  EXPECT_NEAR(box.height, 48, 12);
}

TEST(ImageTextTest, TheInterfaceFontHasArabicAtTheSizeAskedFor) {
  for (bool bold : {false, true}) {
    const ImageFont small = font(20, bold), large = font(80, bold);
    EXPECT_EQ(small.size(), 20);
    EXPECT_EQ(large.size(), 80);
    EXPECT_FALSE(large.name().empty());
    const double w20 = text_width("والساعة بقت 4 الفجر", small);
    const double w80 = text_width("والساعة بقت 4 الفجر", large);
    EXPECT_NEAR(w80 / w20, 4.0, 0.2) << bold;
    EXPECT_GT(large.ascent(), 40);
  }
  // Bold is heavier: more ink for the same word at the same size.
  EXPECT_GT(cv::countNonZero(ink(drawn("محمد", font(64, true)))),
            cv::countNonZero(ink(drawn("محمد", font(64, false)))));
}

TEST(ImageTextTest, AnchorsPlaceTheLineAsNamed) {
  const ImageFont f = font(40);
  const cv::Point2d at{400, 100};
  struct Case {
    Anchor anchor;
    const char* name;
  };
  for (const Case& c : {Case{Anchor::top_centre, "top_centre"}, Case{Anchor::centre, "centre"},
                        Case{Anchor::right_middle, "right_middle"}}) {
    const cv::Rect box = cv::boundingRect(ink(drawn("سلام عليكم", f, c.anchor, at)));
    const double width = text_width("سلام عليكم", f);
    if (c.anchor == Anchor::right_middle) {
      EXPECT_NEAR(box.br().x, at.x, 4) << c.name;
      EXPECT_NEAR(box.x, at.x - width, 6) << c.name;
    } else {
      EXPECT_NEAR(box.x + box.width / 2.0, at.x, 4) << c.name;
    }
    if (c.anchor == Anchor::top_centre) {
      // Nothing above the ascender line, and the letters start near it.
      EXPECT_GE(box.y, at.y - 1) << c.name;
      EXPECT_LT(box.y, at.y + f.ascent() / 2) << c.name;
    } else {
      EXPECT_LT(box.y, at.y) << c.name;
      EXPECT_GT(box.br().y, at.y) << c.name;
    }
  }
}

TEST(ImageTextTest, AnOutlineSurroundsTheFill) {
  const ImageFont f = font(60, true);
  cv::Mat plain(200, 800, CV_8UC3, cv::Scalar::all(128)), outlined = plain.clone();
  draw_text(plain, {400, 40}, "ميم", f, WHITE, Anchor::top_centre);
  draw_text(outlined, {400, 40}, "ميم", f, WHITE, Anchor::top_centre, {5, BLACK});
  auto touched = [](const cv::Mat& m) {
    cv::Mat grey, mask;
    cv::cvtColor(m, grey, cv::COLOR_RGB2GRAY);
    cv::absdiff(grey, cv::Scalar(128), mask);
    return cv::boundingRect(mask > 20);
  };
  const cv::Rect a = touched(plain), b = touched(outlined);
  EXPECT_NEAR(b.width - a.width, 10, 3);
  EXPECT_NEAR(b.height - a.height, 10, 3);
  cv::Mat black, white;
  cv::inRange(outlined, cv::Scalar::all(0), cv::Scalar::all(30), black);
  cv::inRange(outlined, cv::Scalar::all(225), cv::Scalar::all(255), white);
  EXPECT_GT(cv::countNonZero(black), 500);
  EXPECT_GT(cv::countNonZero(white), 500);
}

TEST(ImageTextTest, DrawingKeepsAlphaAndCutsAtTheEdges) {
  const ImageFont f = font(60);
  cv::Mat rgba(100, 100, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  // Mostly off the picture to the left and top: what is inside is drawn.
  draw_text(rgba, {0, 0}, "محمد محمد", f, BLACK, Anchor::centre);
  std::vector<cv::Mat> planes;
  cv::split(rgba, planes);
  EXPECT_GT(cv::countNonZero(planes[3]), 50);
  // Untouched pixels keep their colour and transparency.
  EXPECT_EQ(rgba.at<cv::Vec4b>(99, 99), cv::Vec4b(10, 20, 30, 0));
  cv::Mat grey(50, 50, CV_8UC1);
  EXPECT_THROW(draw_text(grey, {0, 0}, "x", f, BLACK, Anchor::centre), std::invalid_argument);
}

TEST(ImageTextTest, WrappingBreaksBetweenWordsInLogicalOrder) {
  const ImageFont f = font(40, true);
  const std::string caption = "لما تقول هنام بدري والساعة بقت 4 الفجر";
  const double width = text_width("لما تقول هنام", f) + 1;
  const std::vector<std::string> lines = wrap(caption, f, width);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "لما تقول هنام");
  std::string joined;
  for (const std::string& l : lines) {
    EXPECT_LE(text_width(l, f), width) << l;
    joined += (joined.empty() ? "" : " ") + l;
  }
  EXPECT_EQ(joined, caption);

  EXPECT_TRUE(wrap("  \t ", f, 100).empty());
}

// A word that does not fit the width alone is broken inside, never between a
// letter and its marks, so that no line runs past the width; what is left of
// it starts the next line, which the following words may join.
TEST(ImageTextTest, AWordWiderThanTheWidthIsBrokenInside) {
  const ImageFont f = font(40, true);
  const std::string marked = "سَسَسَسَسَسَسَسَسَسَسَسَسَسَسَسَسَسَ";
  struct Case {
    std::string text;
    double width;
  };
  const Case cases[] = {
      {"ب سسسسسسسسسسسسسسسس ب", 60},
      {"سسسسسسسسسسسسسسسسسسسسسسسسسسسسسسسسسس", 200},
      {"قبل " + marked + " بعد", 90},
      {"Supercalifragilisticexpialidocious", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> lines = wrap(c.text, f, c.width);
    ASSERT_GE(lines.size(), 3u);
    std::string joined, without_spaces;
    for (const std::string& l : lines) {
      EXPECT_LE(text_width(l, f), c.width) << l;
      EXPECT_FALSE(l.starts_with("\u064E")) << "a mark torn from its letter";
      joined += l;
    }
    for (char ch : c.text)
      if (ch != ' ') without_spaces += ch;
    std::erase(joined, ' ');
    EXPECT_EQ(joined, without_spaces);
  }
  // A lone letter wider than the width still makes a line: nothing is lost.
  EXPECT_EQ(wrap("سس", f, 1), (std::vector<std::string>{"س", "س"}));
}

TEST(ImageTextTest, AFontFileIsUsedAloneAndItsArabicIsTestedOnItself) {
  ASSERT_TRUE(fs::exists(ARABIC_FONT) && fs::exists(LATIN_FONT)) << "run scripts/dev.sh to install the fonts";
  EXPECT_TRUE(has_arabic(ARABIC_FONT));
  EXPECT_FALSE(has_arabic(LATIN_FONT));

  const auto latin = font_file(LATIN_FONT, 34);
  ASSERT_TRUE(latin);
  EXPECT_EQ(latin->name(), "Noto Sans Regular");
  EXPECT_EQ(latin->size(), 34);
  // Arabic in a Latin-only file is not filled in from other fonts: the
  // missing-glyph boxes stand apart, where a real Arabic font joins.
  EXPECT_GE(pieces(ink(drawn("محمد", *latin))), 4);
  const auto arabic = font_file(ARABIC_FONT, 34);
  ASSERT_TRUE(arabic);
  EXPECT_EQ(pieces(ink(drawn("محمد", *arabic))), 1);

  const fs::path not_a_font = fs::temp_directory_path() / "kelvaro-not-a-font.ttf";
  std::ofstream(not_a_font) << "this is not a font";
  EXPECT_FALSE(font_file(not_a_font, 34));
  EXPECT_FALSE(has_arabic(not_a_font));
  EXPECT_FALSE(has_arabic(not_a_font.parent_path() / "kelvaro-no-such-font.ttf"));
  fs::remove(not_a_font);
}

}  // namespace
}  // namespace kelvaro::text
