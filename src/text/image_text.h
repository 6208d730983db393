// Text drawn into pictures (captions, notes, font samples). Unlike ar(),
// which feeds places that draw one glyph per code point, this lays text out
// with a real shaping engine (Pango: HarfBuzz shaping, bidi per line,
// FreeType glyphs through cairo), so any font joins Arabic correctly,
// diacritics and tatweel sit where they belong, and a character the font
// lacks (an emoji, a Latin word in an Arabic-only font) is drawn from some
// installed font that has it. Pass logical text: never the output of ar().
// A font file's own font (font_file) is shaped the same way (HarfBuzz over
// FreeType, FriBidi's levels) but drawn from its own glyphs alone.
//
// A font belongs to the thread that made it (Pango's font maps are per
// thread, a file's face is used unguarded); make it where you draw with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

namespace kelvaro::text {

// A font at a size in pixels.
class ImageFont {
 public:
  struct State;
  explicit ImageFont(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  int size() const;
  // The font's family and style names joined by a space ("Amiri Bold").
  std::string name() const;
  // Pixels above and below the baseline, from the font's own metrics.
  double ascent() const;
  double descent() const;

  const State& state() const { return *state_; }

 private:
  std::shared_ptr<const State> state_;
};

// The interface's font for pictures: the best installed match for Tahoma,
// then Arial (their bold faces when bold) that has Arabic letters; when none
// of them is installed, any installed font with Arabic letters, always at
// the size asked for. Characters it lacks come from other installed fonts.
ImageFont font(int size, bool bold = false);

// Exactly the font in this file (its first face), with no other font filling
// in: a sample in it shows what the font itself has, a character it lacks
// drawn as a box. nullopt when the file is not a TrueType or OpenType font
// FreeType can read. The file stays open while the font lives.
std::optional<ImageFont> font_file(const std::filesystem::path& path, int size);

// Whether the font file has a glyph with an outline or bitmap of its own for
// every one of the characters (missing characters map to glyph 0, and some
// fonts map letters they lack to an empty glyph). False for a file that does
// not open as a font.
bool has_glyphs(const std::filesystem::path& path, std::u32string_view chars);

// The letters of the Arabic test of the font lists: Beh, Lam and Alef, the
// letters nearly every Arabic word needs.
inline constexpr std::u32string_view ARABIC_TEST_LETTERS = U"\u0628\u0644\u0627";

// The Arabic test: has_glyphs for ARABIC_TEST_LETTERS.
bool has_arabic(const std::filesystem::path& path);

// The same tests on a font from font_file, without reading its file anew.
// False for the interface's font.
bool has_glyphs(const ImageFont& font, std::u32string_view chars);
bool has_arabic(const ImageFont& font);

// Where the point given to draw_text sits on the line.
enum class Anchor {
  top_centre,    // centred across; the font's ascender line at y (captions)
  centre,        // centred across; halfway between ascender and descender at y
  right_middle,  // the line's right end at x; vertically as centre (samples)
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A line drawn around the glyphs, width pixels out from their edges.
struct Outline {
  int width = 0;
  Colour colour;
};

// The advance width in pixels of one line as it will be drawn.
double text_width(std::string_view line, const ImageFont& font);

// Breaks text into lines of at most width pixels: words (runs without white
// space) in logical order, each line measured as drawn. A word wider than
// width alone is broken inside, between its letters (a letter keeps its
// marks), into as long pieces as fit; only a single letter wider than width
// runs past it. Blank text gives none.
std::vector<std::string> wrap(std::string_view text, const ImageFont& font, double width);

// Draws one line into an 8-bit RGB or RGBA picture (channels R, G, B(, A)),
// filled with fill and outlined when outline.width > 0. The line's direction
// comes from its first strong letter. Parts outside the picture are cut off.
// Throws std::invalid_argument for another pixel type.
void draw_text(cv::Mat& pixels, cv::Point2d at, std::string_view line, const ImageFont& font,
               Colour fill, Anchor anchor, Outline outline = {});

}  // namespace kelvaro::text
