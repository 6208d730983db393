#include "text/image_text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "platform/platform.h"

namespace kelvaro::text {

namespace fs = std::filesystem;

namespace {

// A font file read by FreeType in reads at offsets, for the tables it
// needs. Opening by name would map the whole file and unmap it again, which
// in a process with threads costs every core a TLB flush: a listing tests
// hundreds of files. FreeType reads many fields a few bytes at a time, so
// small reads are served from a window of the file read in one call.
struct FileStream {
  static constexpr unsigned long WINDOW = 16384;
  FT_StreamRec rec{};
  std::FILE* file = nullptr;
  std::vector<unsigned char> window;
  unsigned long window_at = 0, window_size = 0;  // the part of the file in window

  explicit FileStream(const fs::path& path) : file(platform::open_file(path, "rb")) {
    if (!file || std::fseek(file, 0, SEEK_END) != 0) return;
    const long size = std::ftell(file);
    if (size <= 0) return;
    rec.size = static_cast<unsigned long>(size);
    rec.descriptor.pointer = this;
    // FreeType's contract: a count of 0 is a seek, answered 0 when it is
    // inside the file; otherwise the number of bytes read.
    rec.read = [](FT_Stream s, unsigned long offset, unsigned char* buffer, unsigned long count) -> unsigned long {
      auto* self = static_cast<FileStream*>(s->descriptor.pointer);
      if (count == 0) return offset <= s->size ? 0 : 1;
      if (count > WINDOW / 4) return platform::read_at(self->file, offset, buffer, count);
      if (offset < self->window_at || offset + count > self->window_at + self->window_size) {
        self->window.resize(WINDOW);
        self->window_at = offset;
        self->window_size = platform::read_at(self->file, offset, self->window.data(), WINDOW);
      }
      const unsigned long got = std::min(count, self->window_at + self->window_size - offset);
      std::copy_n(self->window.data() + (offset - self->window_at), got, buffer);
      return got;
    };
  }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() {
    if (file) std::fclose(file);
  }
  bool ok() const { return rec.read != nullptr; }
};

// FreeType's library, one for the process. Opening and closing faces goes
// through the lock (FreeType keeps the library's list of faces unguarded);
// each face is used only by the thread that holds its font.
std::mutex freetype_lock;

FT_Library freetype() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    return lib;
  }();
  return library;
}

// The file's first face, read through stream (which must outlive it).
FT_Face open_face(FileStream& stream) {
  if (!stream.ok() || !freetype()) return nullptr;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream.rec;
  FT_Face face = nullptr;
  std::lock_guard<std::mutex> hold(freetype_lock);
  if (FT_Open_Face(freetype(), &args, 0, &face) != 0) return nullptr;
  return face;
}

void close_face(FT_Face face) {
  std::lock_guard<std::mutex> hold(freetype_lock);
  FT_Done_Face(face);
}

}  // namespace

struct ImageFont::State {
  // The interface's font: laid out by Pango, which fills in from other fonts.
  PangoFontMap* map = nullptr;  // the thread's shared map
  PangoContext* context = nullptr;
  PangoFontDescription* description = nullptr;
  // A font file by itself: shaped by HarfBuzz over its FreeType face, drawn
  // from the glyphs' own outlines. No font map, nothing filled in.
  std::unique_ptr<FileStream> stream;
  FT_Face face = nullptr;
  hb_font_t* shaper = nullptr;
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
    if (shaper) hb_font_destroy(shaper);  // releases its reference to the face
    if (face) close_face(face);
  }
};

int ImageFont::size() const { return state_->size; }
std::string ImageFont::name() const { return state_->name; }
double ImageFont::ascent() const { return state_->ascent; }
double ImageFont::descent() const { return state_->descent; }

namespace {

constexpr char32_t BEH = 0x0628, LAM = 0x0644, ALEF = 0x0627;

// HarfBuzz positions of a font file's glyphs, in 1/1024 pixel.
constexpr int HB_UNITS = 1024;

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
  auto stream = std::make_unique<FileStream>(path);
  FT_Face face = open_face(*stream);
  if (!face) return std::nullopt;
  // HarfBuzz reads the tables it shapes with from the face; other kinds of
  // font (no tables) are not font files the lists show.
  if (!FT_IS_SFNT(face)) {
    close_face(face);
    return std::nullopt;
  }
  auto state = std::make_unique<ImageFont::State>();
  state->stream = std::move(stream);
  state->face = face;
  state->size = std::max(1, size);
  const std::string family = face->family_name ? face->family_name : "";
  const std::string style = face->style_name ? face->style_name : "";
  state->name = style.empty() ? family : family + " " + style;
  hb_face_t* tables = hb_ft_face_create_referenced(face);
  // HarfBuzz's own font functions: advances and extents unhinted, straight
  // from the tables, so that a line measures the same at every size.
  state->shaper = hb_font_create(tables);
  hb_face_destroy(tables);
  hb_font_set_scale(state->shaper, state->size * HB_UNITS, state->size * HB_UNITS);
  hb_font_extents_t extents{};
  hb_font_get_h_extents(state->shaper, &extents);
  state->ascent = extents.ascender / double(HB_UNITS);
  state->descent = -extents.descender / double(HB_UNITS);
  return ImageFont(std::move(state));
}

namespace {

bool face_has_glyphs(FT_Face face, std::u32string_view chars) {
  for (char32_t c : chars) {
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return false;
    const FT_GlyphSlot slot = face->glyph;
    const bool inked = slot->format == FT_GLYPH_FORMAT_OUTLINE ? slot->outline.n_points > 0
                                                               : slot->format == FT_GLYPH_FORMAT_BITMAP;
    if (!inked) return false;
  }
  return true;
}

}  // namespace

bool has_glyphs(const fs::path& path, std::u32string_view chars) {
  FileStream stream(path);
  FT_Face face = open_face(stream);
  if (!face) return false;
  const bool all = face_has_glyphs(face, chars);
  close_face(face);
  return all;
}

bool has_glyphs(const ImageFont& font, std::u32string_view chars) {
  return font.state().face && face_has_glyphs(font.state().face, chars);
}

bool has_arabic(const fs::path& path) { return has_glyphs(path, ARABIC_TEST_LETTERS); }

bool has_arabic(const ImageFont& font) { return has_glyphs(font, ARABIC_TEST_LETTERS); }

namespace {

// A line in a font file, shaped: each glyph's origin from the line's start
// on its baseline (y up), in visual order left to right.
struct Shaped {
  struct Glyph {
    hb_codepoint_t id = 0;
    double x = 0, y = 0, advance = 0;
    bool missing = false;  // the font has no glyph for the character
  };
  std::vector<Glyph> glyphs;
  double width = 0;
};

// The line's direction from its first strong letter, then the bidi
// algorithm's levels; each run of one level and one script shaped by
// HarfBuzz with the whole line as context, the runs placed in visual order.
Shaped shape(std::string_view line, const ImageFont::State& font) {
  Shaped out;
  const std::u32string u = core::utf8::decode_all(line);
  const auto n = static_cast<FriBidiStrIndex>(u.size());
  if (n == 0) return out;
  static_assert(sizeof(FriBidiChar) == sizeof(char32_t));
  const auto* str = reinterpret_cast<const FriBidiChar*>(u.data());
  std::vector<FriBidiCharType> types(n);
  std::vector<FriBidiBracketType> brackets(n);
  std::vector<FriBidiLevel> levels(n, 0);
  fribidi_get_bidi_types(str, n, types.data());
  fribidi_get_bracket_types(str, n, types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_ON;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0) {
    std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
  }

  // Scripts: common characters (spaces, digits, punctuation) and marks go
  // with the script before them, or after them at the start.
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> scripts(n);
  hb_script_t last = HB_SCRIPT_INVALID;
  for (FriBidiStrIndex i = 0; i < n; ++i) {
    const hb_script_t s = hb_unicode_script(unicode, u[i]);
    const bool weak = s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
    scripts[i] = weak ? last : s;
    if (!weak) last = s;
  }
  hb_script_t next = HB_SCRIPT_COMMON;
  for (FriBidiStrIndex i = n; i-- > 0;) {
    if (scripts[i] == HB_SCRIPT_INVALID) scripts[i] = next;
    next = scripts[i];
  }

  struct Run {
    int start, end;
    FriBidiLevel level;
  };
  std::vector<Run> runs;
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && levels[j] == levels[i] && scripts[j] == scripts[i]) ++j;
    runs.push_back({i, j, levels[i]});
    i = j;
  }
  // Visual order: from the highest level down to the lowest odd one, every
  // stretch of runs at that level or above is reversed.
  int highest = 0, lowest_odd = FRIBIDI_BIDI_MAX_EXPLICIT_LEVEL + 2;
  for (const Run& r : runs) {
    highest = std::max<int>(highest, r.level);
    if (r.level % 2) lowest_odd = std::min<int>(lowest_odd, r.level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level) {
    for (std::size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<long>(i), runs.begin() + static_cast<long>(j));
      i = j;
    }
  }

  hb_buffer_t* buffer = hb_buffer_create();
  const double missing_width = 0.6 * font.size;
  double pen = 0;
  for (const Run& r : runs) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(u.data()), n,
                        static_cast<unsigned>(r.start), r.end - r.start);
    hb_buffer_set_flags(buffer, static_cast<hb_buffer_flags_t>((r.start == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                                               (r.end == n ? HB_BUFFER_FLAG_EOT : 0)));
    hb_buffer_set_direction(buffer, r.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, scripts[r.start]);
    hb_buffer_set_language(buffer, scripts[r.start] == HB_SCRIPT_ARABIC ? hb_language_from_string("ar", 2)
                                                                       : hb_language_get_default());
    hb_shape(font.shaper, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned i = 0; i < count; ++i) {
      Shaped::Glyph g;
      g.id = info[i].codepoint;
      // A character the font lacks shows as a box, as wide as a letter,
      // whatever the font's own missing glyph looks like (often nothing).
      g.missing = g.id == 0 && u[info[i].cluster] >= 0x20;
      g.advance = g.missing ? missing_width : pos[i].x_advance / double(HB_UNITS);
      g.x = pen + (g.missing ? 0 : pos[i].x_offset / double(HB_UNITS));
      g.y = g.missing ? 0 : pos[i].y_offset / double(HB_UNITS);
      pen += g.advance;
      out.glyphs.push_back(g);
    }
  }
  hb_buffer_destroy(buffer);
  out.width = pen;
  return out;
}

}  // namespace

double text_width(std::string_view line, const ImageFont& font) {
  if (line.empty()) return 0;
  if (font.state().face) return shape(line, font.state()).width;
  Layout l(line, font);
  PangoRectangle logical;
  pango_layout_get_extents(l.layout, nullptr, &logical);
  return logical.width / double(PANGO_SCALE);
}

namespace {

// Where a word may be broken: the byte offset of the end of each of its
// grapheme clusters (a letter with its marks stays whole), the last being
// the word's end. Text that is not valid UTF-8 is broken between code points.
std::vector<std::size_t> cluster_ends(const std::string& word) {
  std::vector<std::size_t> ends;
  std::size_t len = 0;
  if (!g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr)) {
    for (std::size_t pos = 0; pos < word.size(); pos += len) {
      core::utf8::decode(word, pos, len);
      ends.push_back(pos + len);
    }
    return ends;
  }
  const auto chars = static_cast<std::size_t>(g_utf8_strlen(word.data(), static_cast<gssize>(word.size())));
  std::vector<PangoLogAttr> attrs(chars + 1);
  pango_get_log_attrs(word.data(), static_cast<int>(word.size()), -1, pango_language_from_string("ar"), attrs.data(),
                      static_cast<int>(attrs.size()));
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars; ++i) {
    core::utf8::decode(word, pos, len);
    pos += len;
    if (attrs[i + 1].is_cursor_position || i + 1 == chars) ends.push_back(pos);
  }
  return ends;
}

// A word too wide for width alone, in pieces of as many whole clusters as
// fit (at least one each, so a lone cluster wider than width still goes on
// a line of its own).
std::vector<std::string> break_word(const std::string& word, const ImageFont& font, double width) {
  const std::vector<std::size_t> ends = cluster_ends(word);
  std::vector<std::string> pieces;
  std::size_t start = 0, first = 0;  // the piece's first byte; the first end it may take
  while (first < ends.size()) {
    // The width of a run of clusters grows with it: the last end that fits
    // is found by halving.
    std::size_t fits = first, low = first + 1, high = ends.size();
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      if (text_width(std::string_view(word).substr(start, ends[mid] - start), font) <= width) {
        fits = mid;
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    pieces.push_back(word.substr(start, ends[fits] - start));
    start = ends[fits];
    first = fits + 1;
  }
  return pieces;
}

}  // namespace

std::vector<std::string> wrap(std::string_view text, const ImageFont& font, double width) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& word : core::utf8::split_words(text)) {
    std::string candidate = current.empty() ? word : current + " " + word;
    if (text_width(candidate, font) <= width) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    current = word;
    if (text_width(word, font) <= width) continue;
    // Broken inside rather than left to run past both edges; its last piece
    // starts the next line, which the following words may join.
    std::vector<std::string> pieces = break_word(word, font, width);
    current = std::move(pieces.back());
    pieces.pop_back();
    for (std::string& piece : pieces) lines.push_back(std::move(piece));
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

namespace {

// Hands the picture's pixels under reach (the ink, in picture pixels) to
// draw as a cairo surface whose user space is the picture's, and takes them
// back. Nothing when reach lies outside the picture.
template <typename Draw>
void paint(cv::Mat& pixels, const cv::Rect2d& reach, Draw&& draw) {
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
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  store_region(pixels, box, cairo_image_surface_get_data(surface), stride);
  cairo_surface_destroy(surface);
}

void set_colour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// A stroke twice the width centred on the glyph edges reaches width pixels
// outside them; the fill drawn over it covers the inner half.
void stroke_outline(cairo_t* cr, const Outline& outline) {
  set_colour(cr, outline.colour);
  cairo_set_line_width(cr, 2.0 * outline.width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

// The glyph's outline, in font units, added to the path at the origin (x,
// y) scaled by scale. False when the glyph has no outline (a bitmap).
bool add_glyph_path(cairo_t* cr, FT_Face face, hb_codepoint_t id, double x, double y, double scale) {
  if (scale <= 0 || FT_Load_Glyph(face, id, FT_LOAD_NO_SCALE) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    return false;
  }
  static const FT_Outline_Funcs funcs = {
      [](const FT_Vector* to, void* c) {
        cairo_close_path(static_cast<cairo_t*>(c));  // contours are closed; cairo needs to be told
        cairo_move_to(static_cast<cairo_t*>(c), to->x, to->y);
        return 0;
      },
      [](const FT_Vector* to, void* c) {
        cairo_line_to(static_cast<cairo_t*>(c), to->x, to->y);
        return 0;
      },
      [](const FT_Vector* control, const FT_Vector* to, void* c) {
        // The quadratic curve as the cubic that draws it.
        auto* cr = static_cast<cairo_t*>(c);
        double x0 = 0, y0 = 0;
        cairo_get_current_point(cr, &x0, &y0);
        cairo_curve_to(cr, x0 + 2.0 / 3 * (control->x - x0), y0 + 2.0 / 3 * (control->y - y0),
                       to->x + 2.0 / 3 * (control->x - to->x), to->y + 2.0 / 3 * (control->y - to->y), to->x, to->y);
        return 0;
      },
      [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* c) {
        cairo_curve_to(static_cast<cairo_t*>(c), c1->x, c1->y, c2->x, c2->y, to->x, to->y);
        return 0;
      },
      0, 0};
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale, -scale);  // font units grow upwards
  FT_Outline_Decompose(&face->glyph->outline, &funcs, cr);
  cairo_close_path(cr);
  cairo_restore(cr);
  return true;
}

// The hollow box that stands for a missing glyph, added to the path.
void add_missing_box(cairo_t* cr, double x, double y, double advance, double size) {
  const double x0 = x + 0.1 * advance, x1 = x + 0.9 * advance, y0 = y - 0.7 * size, y1 = y;
  const double t = std::max(1.0, size / 16);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y0);
  cairo_line_to(cr, x1, y1);
  cairo_line_to(cr, x0, y1);
  cairo_close_path(cr);
  // The inside, turning the other way, stays empty under the winding rule.
  cairo_move_to(cr, x0 + t, y0 + t);
  cairo_line_to(cr, x0 + t, y1 - t);
  cairo_line_to(cr, x1 - t, y1 - t);
  cairo_line_to(cr, x1 - t, y0 + t);
  cairo_close_path(cr);
}

// A glyph that is a picture (colour emoji, bitmap-only fonts): the strike
// nearest the size, scaled to it; grey and one-bit glyphs are masks drawn in
// the fill colour.
struct GlyphPicture {
  cairo_surface_t* image = nullptr;
  bool colour = false;
  double x = 0, y = 0, scale = 1;  // the image's top-left corner in the picture, its scale
  GlyphPicture() = default;
  GlyphPicture(GlyphPicture&& other) noexcept { *this = std::move(other); }
  GlyphPicture& operator=(GlyphPicture&& other) noexcept {
    std::swap(image, other.image);
    colour = other.colour, x = other.x, y = other.y, scale = other.scale;
    return *this;
  }
  ~GlyphPicture() {
    if (image) cairo_surface_destroy(image);
  }
  double width() const { return cairo_image_surface_get_width(image) * scale; }
  double height() const { return cairo_image_surface_get_height(image) * scale; }
};

// The picture of a glyph with its origin at (x, y); no image when the font
// has none for it.
GlyphPicture glyph_picture(FT_Face face, hb_codepoint_t id, double x, double y, int size) {
  GlyphPicture out;
  if (face->num_fixed_sizes <= 0) return out;
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i) {
    const auto distance = [&](int k) { return std::abs(face->available_sizes[k].y_ppem / 64.0 - size); };
    if (distance(i) < distance(best)) best = i;
  }
  if (FT_Select_Size(face, best) != 0 || FT_Load_Glyph(face, id, FT_LOAD_COLOR | FT_LOAD_RENDER) != 0) return out;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP || bm.width == 0 || bm.rows == 0) return out;
  out.colour = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
  if (!out.colour && bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return out;
  const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
  out.image = cairo_image_surface_create(out.colour ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_A8, w, h);
  cairo_surface_flush(out.image);
  unsigned char* data = cairo_image_surface_get_data(out.image);
  const int stride = cairo_image_surface_get_stride(out.image);
  for (int r = 0; r < h; ++r) {
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
    unsigned char* dst = data + static_cast<std::ptrdiff_t>(r) * stride;
    if (out.colour) {
      std::copy(src, src + 4 * w, dst);  // premultiplied BGRA is cairo's ARGB32 in memory
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      std::copy(src, src + w, dst);
    } else {
      for (int c = 0; c < w; ++c) dst[c] = (src[c / 8] & (0x80 >> (c % 8))) ? 255 : 0;
    }
  }
  cairo_surface_mark_dirty(out.image);
  out.scale = size / (face->available_sizes[best].y_ppem / 64.0);
  out.x = x + slot->bitmap_left * out.scale;
  out.y = y - slot->bitmap_top * out.scale;
  return out;
}

void paint_picture(cairo_t* cr, const GlyphPicture& picture, Colour fill) {
  cairo_save(cr);
  cairo_translate(cr, picture.x, picture.y);
  cairo_scale(cr, picture.scale, picture.scale);
  if (picture.colour) {
    cairo_set_source_surface(cr, picture.image, 0, 0);
    cairo_paint(cr);
  } else {
    set_colour(cr, fill);
    cairo_mask_surface(cr, picture.image, 0, 0);
  }
  cairo_restore(cr);
}

// draw_text for a font file: the glyphs' own outlines filled by cairo.
void draw_shaped(cv::Mat& pixels, double left, double baseline, const Shaped& shaped, const ImageFont& font,
                 Colour fill, Outline outline) {
  const ImageFont::State& state = font.state();
  // Bitmap-only fonts (colour emoji) give no units per em: no outlines.
  const double scale = state.face->units_per_EM ? state.size / double(state.face->units_per_EM) : 0;
  // The line's path is made first, on a scratch surface, for the box its
  // ink covers: the outlines are read once, and only the box is drawn.
  cairo_surface_t* scratch_surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* scratch = cairo_create(scratch_surface);
  bool outlined = false;
  std::vector<GlyphPicture> pictures;
  for (const Shaped::Glyph& g : shaped.glyphs) {
    const double x = left + g.x, y = baseline - g.y;
    if (g.missing) {
      add_missing_box(scratch, x, y, g.advance, state.size);
      outlined = true;
    } else if (add_glyph_path(scratch, state.face, g.id, x, y, scale)) {
      outlined = true;
    } else if (GlyphPicture p = glyph_picture(state.face, g.id, x, y, state.size); p.image) {
      pictures.push_back(std::move(p));
    }
  }
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  if (outlined) cairo_path_extents(scratch, &x0, &y0, &x1, &y1);
  for (const GlyphPicture& p : pictures) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x + p.width()), y1 = std::max(y1, p.y + p.height());
  }
  cairo_path_t* path = cairo_copy_path(scratch);
  cairo_destroy(scratch);
  cairo_surface_destroy(scratch_surface);
  if (x0 < x1 && y0 < y1) {
    const int grow = std::max(0, outline.width) + 2;
    const cv::Rect2d reach(x0 - grow, y0 - grow, x1 - x0 + 2 * grow, y1 - y0 + 2 * grow);
    paint(pixels, reach, [&](cairo_t* cr) {
      if (outline.width > 0) {
        cairo_append_path(cr, path);
        stroke_outline(cr, outline);
      }
      cairo_append_path(cr, path);
      set_colour(cr, fill);
      cairo_fill(cr);
      for (const GlyphPicture& p : pictures) paint_picture(cr, p, fill);
    });
  }
  cairo_path_destroy(path);
}

}  // namespace

void draw_text(cv::Mat& pixels, cv::Point2d at, std::string_view line, const ImageFont& font,
               Colour fill, Anchor anchor, Outline outline) {
  if (pixels.depth() != CV_8U || (pixels.channels() != 3 && pixels.channels() != 4)) {
    throw std::invalid_argument("draw_text: an 8-bit RGB or RGBA picture is needed");
  }
  if (line.empty() || pixels.empty()) return;
  const double baseline = anchor == Anchor::top_centre
                              ? at.y + font.ascent()
                              : at.y + (font.ascent() - font.descent()) / 2;
  if (font.state().face) {
    const Shaped shaped = shape(line, font.state());
    const double left = at.x - (anchor == Anchor::right_middle ? shaped.width : shaped.width / 2);
    draw_shaped(pixels, left, baseline, shaped, font, fill, outline);
    return;
  }

  Layout l(line, font);
  PangoRectangle ink, logical;
  pango_layout_get_extents(l.layout, &ink, &logical);
  const double width = logical.width / double(PANGO_SCALE);
  const double baseline_in_layout = pango_layout_get_baseline(l.layout) / double(PANGO_SCALE);
  // Where the layout's top-left corner goes for the anchor.
  const double left = at.x - (anchor == Anchor::right_middle ? width : width / 2) -
                      logical.x / double(PANGO_SCALE);
  const double top = baseline - baseline_in_layout;

  // Only the box the ink covers (with the outline) is handed to cairo.
  const int grow = std::max(0, outline.width) + 2;
  const cv::Rect2d reach(left + ink.x / double(PANGO_SCALE) - grow, top + ink.y / double(PANGO_SCALE) - grow,
                         ink.width / double(PANGO_SCALE) + 2 * grow, ink.height / double(PANGO_SCALE) + 2 * grow);
  paint(pixels, reach, [&](cairo_t* cr) {
    if (outline.width > 0) {
      cairo_move_to(cr, left, top);
      pango_cairo_layout_path(cr, l.layout);
      stroke_outline(cr, outline);
    }
    cairo_new_path(cr);
    cairo_move_to(cr, left, top);
    set_colour(cr, fill);
    pango_cairo_show_layout(cr, l.layout);
  });
}

}  // namespace kelvaro::text
