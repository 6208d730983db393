#include "text/image_text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/utf8.h"

namespace kelvaro::text {

namespace fs = std::filesystem;

struct ImageFont::State {
  PangoFontMap* map = nullptr;  // the thread's shared map, or the file's own
  PangoContext* context = nullptr;
  PangoFontDescription* description = nullptr;
  int size = 0;
  double ascent = 0, descent = 0;
  std::string name;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (description) pango_font_description_free(description);
    if (context) g_object_unref(context);
    if (map) g_object_unref(map);
  }
};

int ImageFont::size() const { return state_->size; }
std::string ImageFont::name() const { return state_->name; }
double ImageFont::ascent() const { return state_->ascent; }
double ImageFont::descent() const { return state_->descent; }

namespace {

constexpr char32_t BEH = 0x0628, LAM = 0x0644, ALEF = 0x0627;

std::string pattern_text(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

bool covers_arabic(FcPattern* pattern) {
  FcCharSet* chars = nullptr;
  if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &chars) != FcResultMatch || !chars) return false;
  return FcCharSetHasChar(chars, BEH) && FcCharSetHasChar(chars, LAM) && FcCharSetHasChar(chars, ALEF);
}

// The family the interface's font resolves to. fontconfig sorts every
// installed font by closeness to the candidates; the first with Arabic
// letters wins, so a machine without Tahoma or Arial still gets an Arabic
// font at the right size rather than a tiny built-in one.
std::string interface_family(bool bold) {
  static std::mutex lock;
  static std::map<bool, std::string> chosen;
  std::lock_guard<std::mutex> hold(lock);
  if (auto it = chosen.find(bold); it != chosen.end()) return it->second;

  FcPattern* want = FcPatternCreate();
  FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>("Tahoma"));
  FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>("Arial"));
  FcPatternAddInteger(want, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcLangSet* langs = FcLangSetCreate();
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ar"));
  FcPatternAddLangSet(want, FC_LANG, langs);
  FcLangSetDestroy(langs);
  FcConfigSubstitute(nullptr, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, want, FcFalse, nullptr, &result);
  std::string family, first;
  if (sorted) {
    for (int i = 0; i < sorted->nfont && family.empty(); ++i) {
      if (first.empty()) first = pattern_text(sorted->fonts[i], FC_FAMILY);
      if (covers_arabic(sorted->fonts[i])) family = pattern_text(sorted->fonts[i], FC_FAMILY);
    }
    FcFontSetDestroy(sorted);
  }
  FcPatternDestroy(want);
  if (family.empty()) family = first.empty() ? "sans-serif" : first;
  chosen[bold] = family;
  return family;
}

// Shared setup of a font once its map and description are known: the
// context that lays out its lines, and the metrics callers place lines by.
std::shared_ptr<const ImageFont::State> finish(std::unique_ptr<ImageFont::State> state) {
  state->context = pango_font_map_create_context(state->map);
  // Unhinted metrics: widths then scale with the size, and a measured line is
  // exactly as wide as the drawn one.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(state->context, options);
  cairo_font_options_destroy(options);
  pango_font_description_set_absolute_size(state->description, state->size * PANGO_SCALE);

  PangoFont* loaded = pango_font_map_load_font(state->map, state->context, state->description);
  if (loaded) {
    PangoFontMetrics* metrics = pango_font_get_metrics(loaded, nullptr);
    state->ascent = pango_font_metrics_get_ascent(metrics) / double(PANGO_SCALE);
    state->descent = pango_font_metrics_get_descent(metrics) / double(PANGO_SCALE);
    pango_font_metrics_unref(metrics);
    PangoFontDescription* real = pango_font_describe(loaded);
    if (state->name.empty()) {
      const char* family = pango_font_description_get_family(real);
      state->name = family ? family : "";
    }
    pango_font_description_free(real);
    g_object_unref(loaded);
  }
  return state;
}

FT_Library freetype() {
  thread_local struct Library {
    FT_Library lib = nullptr;
    Library() { FT_Init_FreeType(&lib); }
    ~Library() {
      if (lib) FT_Done_FreeType(lib);
    }
  } library;
  return library.lib;
}

// One layout of a line in a font, freed with it.
struct Layout {
  PangoLayout* layout;
  Layout(std::string_view line, const ImageFont& font) {
    layout = pango_layout_new(font.state().context);
    pango_layout_set_font_description(layout, font.state().description);
    pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
  }
  ~Layout() { g_object_unref(layout); }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;
};

}  // namespace

ImageFont font(int size, bool bold) {
  auto state = std::make_unique<ImageFont::State>();
  state->size = std::max(1, size);
  // Pango keeps one font map per thread, with its caches of loaded fonts.
  state->map = PANGO_FONT_MAP(g_object_ref(pango_cairo_font_map_get_default()));
  state->description = pango_font_description_new();
  pango_font_description_set_family(state->description, interface_family(bold).c_str());
  pango_font_description_set_weight(state->description, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  return ImageFont(finish(std::move(state)));
}

std::optional<ImageFont> font_file(const fs::path& path, int size) {
  // A font map of its own over a configuration that holds this one file:
  // every request then resolves to it, and nothing else fills in.
  FcConfig* config = FcConfigCreate();
  if (!config) return std::nullopt;
  const std::string file = path.string();
  if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) {
    FcConfigDestroy(config);
    return std::nullopt;
  }
  FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  if (!set || set->nfont == 0) {
    FcConfigDestroy(config);
    return std::nullopt;
  }
  // Several faces (a collection): the first face is the file's font.
  FcPattern* face = set->fonts[0];
  for (int i = 0; i < set->nfont; ++i) {
    int index = 0;
    if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) == FcResultMatch && index == 0) {
      face = set->fonts[i];
      break;
    }
  }
  auto state = std::make_unique<ImageFont::State>();
  state->size = std::max(1, size);
  const std::string family = pattern_text(face, FC_FAMILY);
  const std::string style = pattern_text(face, FC_STYLE);
  state->name = style.empty() ? family : family + " " + style;
  state->description = pango_font_description_new();
  pango_font_description_set_family(state->description, family.c_str());
  state->map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!state->map) {
    FcConfigDestroy(config);
    return std::nullopt;
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(state->map), config);
  FcConfigDestroy(config);  // the map holds its own reference
  return ImageFont(finish(std::move(state)));
}

bool has_glyphs(const fs::path& path, std::u32string_view chars) {
  FT_Face face = nullptr;
  if (FT_New_Face(freetype(), path.string().c_str(), 0, &face) != 0) return false;
  bool all = true;
  for (char32_t c : chars) {
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) {
      all = false;
      break;
    }
    const FT_GlyphSlot slot = face->glyph;
    const bool inked = slot->format == FT_GLYPH_FORMAT_OUTLINE ? slot->outline.n_points > 0
                                                               : slot->format == FT_GLYPH_FORMAT_BITMAP;
    if (!inked) {
      all = false;
      break;
    }
  }
  FT_Done_Face(face);
  return all;
}

bool has_arabic(const fs::path& path) {
  static constexpr char32_t letters[] = {BEH, LAM, ALEF};
  return has_glyphs(path, std::u32string_view(letters, 3));
}

double text_width(std::string_view line, const ImageFont& font) {
  if (line.empty()) return 0;
  Layout l(line, font);
  PangoRectangle logical;
  pango_layout_get_extents(l.layout, nullptr, &logical);
  return logical.width / double(PANGO_SCALE);
}

std::vector<std::string> wrap(std::string_view text, const ImageFont& font, double width) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& word : core::utf8::split_words(text)) {
    std::string candidate = current.empty() ? word : current + " " + word;
    if (text_width(candidate, font) <= width) {
      current = std::move(candidate);
    } else {
      if (!current.empty()) lines.push_back(std::move(current));
      current = word;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

namespace {

// The picture's pixels under the box as cairo's premultiplied native-endian
// ARGB words, and back.
void load_region(const cv::Mat& pixels, const cv::Rect& box, unsigned char* data, int stride) {
  const int ch = pixels.channels();
  for (int y = 0; y < box.height; ++y) {
    const unsigned char* src = pixels.ptr<unsigned char>(box.y + y) + box.x * ch;
    auto* dst = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < box.width; ++x, src += ch) {
      std::uint32_t a = ch == 4 ? src[3] : 255;
      std::uint32_t r = src[0], g = src[1], b = src[2];
      if (a != 255) r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
      dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}

void store_region(cv::Mat& pixels, const cv::Rect& box, const unsigned char* data, int stride) {
  const int ch = pixels.channels();
  for (int y = 0; y < box.height; ++y) {
    unsigned char* dst = pixels.ptr<unsigned char>(box.y + y) + box.x * ch;
    const auto* src = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < box.width; ++x, dst += ch) {
      const std::uint32_t p = src[x];
      std::uint32_t a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (a != 255 && a != 0) r = (r * 255 + a / 2) / a, g = (g * 255 + a / 2) / a, b = (b * 255 + a / 2) / a;
      dst[0] = static_cast<unsigned char>(std::min<std::uint32_t>(r, 255));
      dst[1] = static_cast<unsigned char>(std::min<std::uint32_t>(g, 255));
      dst[2] = static_cast<unsigned char>(std::min<std::uint32_t>(b, 255));
      if (ch == 4) dst[3] = static_cast<unsigned char>(a);
    }
  }
}

}  // namespace

void draw_text(cv::Mat& pixels, cv::Point2d at, std::string_view line, const ImageFont& font,
               Colour fill, Anchor anchor, Outline outline) {
  if (pixels.depth() != CV_8U || (pixels.channels() != 3 && pixels.channels() != 4)) {
    throw std::invalid_argument("draw_text: an 8-bit RGB or RGBA picture is needed");
  }
  if (line.empty() || pixels.empty()) return;
  Layout l(line, font);
  PangoRectangle ink, logical;
  pango_layout_get_extents(l.layout, &ink, &logical);
  const double width = logical.width / double(PANGO_SCALE);
  const double baseline_in_layout = pango_layout_get_baseline(l.layout) / double(PANGO_SCALE);

  // Where the layout's top-left corner goes for the anchor.
  const double left = at.x - (anchor == Anchor::right_middle ? width : width / 2) -
                      logical.x / double(PANGO_SCALE);
  const double baseline = anchor == Anchor::top_centre
                              ? at.y + font.ascent()
                              : at.y + (font.ascent() - font.descent()) / 2;
  const double top = baseline - baseline_in_layout;

  // Only the box the ink covers (with the outline) is handed to cairo.
  const int grow = std::max(0, outline.width) + 2;
  const cv::Rect2d reach(left + ink.x / double(PANGO_SCALE) - grow, top + ink.y / double(PANGO_SCALE) - grow,
                         ink.width / double(PANGO_SCALE) + 2 * grow, ink.height / double(PANGO_SCALE) + 2 * grow);
  cv::Rect box(static_cast<int>(std::floor(reach.x)), static_cast<int>(std::floor(reach.y)),
               static_cast<int>(std::ceil(reach.br().x) - std::floor(reach.x)),
               static_cast<int>(std::ceil(reach.br().y) - std::floor(reach.y)));
  box &= cv::Rect(0, 0, pixels.cols, pixels.rows);
  if (box.width <= 0 || box.height <= 0) return;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::bad_alloc();
  }
  const int stride = cairo_image_surface_get_stride(surface);
  cairo_surface_flush(surface);
  load_region(pixels, box, cairo_image_surface_get_data(surface), stride);
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  cairo_translate(cr, -box.x, -box.y);
  if (outline.width > 0) {
    // A stroke twice the width centred on the glyph edges reaches width
    // pixels outside them; the fill drawn over it covers the inner half.
    cairo_move_to(cr, left, top);
    pango_cairo_layout_path(cr, l.layout);
    cairo_set_source_rgb(cr, outline.colour.r / 255.0, outline.colour.g / 255.0, outline.colour.b / 255.0);
    cairo_set_line_width(cr, 2.0 * outline.width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
  cairo_move_to(cr, left, top);
  cairo_set_source_rgb(cr, fill.r / 255.0, fill.g / 255.0, fill.b / 255.0);
  pango_cairo_show_layout(cr, l.layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  store_region(pixels, box, cairo_image_surface_get_data(surface), stride);
  cairo_surface_destroy(surface);
}

}  // namespace kelvaro::text
