/*
 * Reduces a picture to a small copy, finds its main colours by median cut and ranks them by the
 * pixels they cover. Extraction drops the clear pixels, hands the rest to the median cut, then
 * counts the index map it fills to get each colour's share. The resulting list, already in display
 * order, is what the picture, GIMP, CSS and JSON writers take. Saving picks one of these by
 * extension and writes the finished bytes in one go.
 */
#include "jobs/colour_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "imaging/resample.h"
#include "text/image_text.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

// The codes under the bars: the family's picture font at the small size of
// an image library's default one.
constexpr int CODE_SIZE = 11;
// The codes start 15 pixels below BAR_HEIGHT, which leaves white between bar and text.
constexpr int CODE_LEFT = 30, CODE_TOP = 185;

// Red takes the highest byte, so different colours never share a key and keys sort by red, then
// green, then blue: (1, 2, 3) gives 0x010203.
uint32_t key_of(const cv::Vec3b& c) { return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2]; }

struct Entry {
  cv::Vec3b colour;
  long long count = 0;
};

// A half-open range of the entries array. The boxes together cover every entry once, and pixels is
// the sum of the counts in the range, not the number of entries.
struct Cut {
  size_t begin = 0, end = 0;  // entries of the box
  long long pixels = 0;
};

// The cast to unsigned char matters for UTF-8 bytes above 127: tolower is undefined for negative
// values.
std::string lower_extension(const fs::path& path) {
  std::string ext = core::utf8_string(path.extension());
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::vector<cv::Vec3b> median_cut(const cv::Mat& rgb, int n, cv::Mat& indices) {
  CV_Assert(rgb.type() == CV_8UC3);
  if (n < 1 || n > 256) throw imaging::ImageError("عدد الألوان لازم يكون من 1 لـ 256");
  // Used twice: first it maps a colour's key to its place in entries, later to the index of its
  // box.
  std::unordered_map<uint32_t, size_t> where;
  std::vector<Entry> entries;
  for (int y = 0; y < rgb.rows; ++y) {
    const auto* row = rgb.ptr<cv::Vec3b>(y);
    for (int x = 0; x < rgb.cols; ++x) {
      // entries.size() is read before the push, so a new colour is mapped to the slot it is about
      // to take.
      const auto [it, added] = where.try_emplace(key_of(row[x]), entries.size());
      if (added) entries.push_back({row[x], 0});
      ++entries[it->second].count;
    }
  }
  std::vector<Cut> boxes;
  // An empty picture gets no box, hence an empty palette, and the mean below never divides by
  // zero.
  if (!entries.empty()) boxes.push_back({0, entries.size(), static_cast<long long>(rgb.total())});
  while (static_cast<int>(boxes.size()) < n) {
    // The fullest box that still holds two colours; the first of equals.
    Cut* fullest = nullptr;
    for (Cut& box : boxes)
      if (box.end - box.begin > 1 && (fullest == nullptr || box.pixels > fullest->pixels)) fullest = &box;
    // Reached when the picture has fewer distinct colours than n; the palette is then shorter.
    if (fullest == nullptr) break;
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(fullest->begin);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(fullest->end);
    // Starting at -1 lets the first channel win even at width 0, and the strict comparison keeps
    // the earlier channel on a tie.
    int channel = 0, widest = -1;
    for (int c = 0; c < 3; ++c) {
      const auto [lo, hi] = std::minmax_element(first, last, [c](const Entry& a, const Entry& b) {
        return a.colour[c] < b.colour[c];
      });
      if (hi->colour[c] - lo->colour[c] > widest) {
        widest = hi->colour[c] - lo->colour[c];
        channel = c;
      }
    }
    // Only this box's range is reordered, so the bounds of the other boxes stay valid. Breaking
    // ties by key gives one possible order, whatever std::sort does with equals.
    std::sort(first, last, [channel](const Entry& a, const Entry& b) {
      if (a.colour[channel] != b.colour[channel]) return a.colour[channel] < b.colour[channel];
      return key_of(a.colour) < key_of(b.colour);
    });
    // The median pixel ends the lower half; each half keeps one colour at least.
    long long seen = 0;
    size_t split = fullest->begin;
    // Counts 5, 1, 1, 1 stop after the first entry, as 2 × 5 >= 8. Counts 1, 1, 1, 5 stop at the
    // loop's limit, leaving the last entry to the upper half.
    while (split < fullest->end - 1) {
      seen += entries[split].count;
      ++split;
      if (2 * seen >= fullest->pixels) break;
    }
    // The upper half is worked out before the lower one shrinks, since it needs the old end and
    // total. The push comes last because it may move the vector's storage and leave fullest
    // dangling.
    const Cut upper{split, fullest->end, fullest->pixels - seen};
    fullest->end = split;
    fullest->pixels = seen;
    boxes.push_back(upper);
  }

  std::vector<cv::Vec3b> palette;
  for (size_t b = 0; b < boxes.size(); ++b) {
    double sum[3] = {0, 0, 0};
    for (size_t e = boxes[b].begin; e < boxes[b].end; ++e) {
      // Weighted by count, so the mean is that of the box's pixels, not of its distinct colours.
      for (int c = 0; c < 3; ++c) sum[c] += static_cast<double>(entries[e].colour[c]) * entries[e].count;
      where[key_of(entries[e].colour)] = b;
    }
    cv::Vec3b mean;
    for (int c = 0; c < 3; ++c) mean[c] = cv::saturate_cast<uint8_t>(static_cast<int>(std::lround(sum[c] / boxes[b].pixels)));
    palette.push_back(mean);
  }
  indices.create(rgb.rows, rgb.cols, CV_32S);
  for (int y = 0; y < rgb.rows; ++y) {
    const auto* row = rgb.ptr<cv::Vec3b>(y);
    auto* out = indices.ptr<int>(y);
    // Every pixel's key was entered in the first pass, so this lookup never inserts.
    for (int x = 0; x < rgb.cols; ++x) out[x] = static_cast<int>(where[key_of(row[x])]);
  }
  return palette;
}

namespace {

// The pixels of a reduced copy that are seen: with alpha, those at least
// half opaque, in one row (the clear ones store a colour nobody sees, often
// black); without, the copy itself.
cv::Mat visible_pixels(const imaging::Image& copy) {
  if (!imaging::has_alpha(copy.mode)) return copy.pixels;
  const imaging::Image rgba = copy.mode == imaging::Mode::RGBA ? copy : imaging::convert(copy, imaging::Mode::RGBA);
  std::vector<cv::Vec3b> seen;
  seen.reserve(rgba.pixels.total());
  for (int y = 0; y < rgba.pixels.rows; ++y) {
    const auto* row = rgba.pixels.ptr<cv::Vec4b>(y);
    for (int x = 0; x < rgba.pixels.cols; ++x)
      if (row[x][3] >= 128) seen.emplace_back(row[x][0], row[x][1], row[x][2]);
  }
  if (seen.empty()) throw imaging::ImageError("الصورة كلها شفافة: مفيش ألوان تبان فيها");
  // The data is copied because seen dies on return; the reshape lays it out as one row of
  // three-channel pixels.
  return cv::Mat(seen, true).reshape(3, 1);
}

}  // namespace

std::vector<PaletteColour> extract_colours(const imaging::Image& image, int n) {
  const bool alpha = imaging::has_alpha(image.mode);
  const imaging::Image own = image.mode == imaging::Mode::RGB || image.mode == imaging::Mode::RGBA
                                 ? image
                                 : imaging::convert(image, alpha ? imaging::Mode::RGBA : imaging::Mode::RGB);
  const imaging::Size small = imaging::fit_within({own.width(), own.height()}, {EXTRACT_SIDE, EXTRACT_SIDE});
  // Reduced with alpha (premultiplied), so clear pixels lend no colour to
  // their visible neighbours.
  const imaging::Image copy = small == imaging::Size{own.width(), own.height()}
                                  ? own
                                  : imaging::resize(own, small.width, small.height, imaging::Filter::bicubic);
  cv::Mat indices;
  const std::vector<cv::Vec3b> palette = median_cut(visible_pixels(copy), n, indices);
  std::vector<std::pair<long long, int>> counts(palette.size());
  // The count comes first in the pair so that the plain pair comparison sorts by it before the
  // index.
  for (size_t i = 0; i < palette.size(); ++i) counts[i] = {0, static_cast<int>(i)};
  for (int y = 0; y < indices.rows; ++y) {
    const auto* row = indices.ptr<int>(y);
    for (int x = 0; x < indices.cols; ++x) ++counts[static_cast<size_t>(row[x])].first;
  }
  // By count, then by index, both descending.
  std::sort(counts.begin(), counts.end(), std::greater<>());
  // The index map has the shape of the visible pixels, so clear ones are not in the total: 2500 of
  // 10000 visible pixels is 0.25, even in a copy of 40000.
  const double total = static_cast<double>(indices.total());
  std::vector<PaletteColour> colours;
  for (const auto& [count, index] : counts)
    if (count > 0) colours.push_back({palette[static_cast<size_t>(index)], static_cast<double>(count) / total});
  return colours;
}

std::string hex_code(cv::Vec3b rgb) {
  // Room for "#", six digits and the closing null; each channel is at most 255, so two digits
  // suffice.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

// The channels are added as int, so the sum cannot wrap at 255. A sum of exactly 380 still gives
// white.
const char* text_colour(cv::Vec3b rgb) { return rgb[0] + rgb[1] + rgb[2] > 380 ? "black" : "white"; }

int share_percent(double share) {
  // Halves to the even neighbour whatever rounding mode the process runs in.
  const double value = share * 100;
  // 0.125 gives 12.5 and stays at 12, which is even; 0.375 gives 37.5 and goes up to 38. Each
  // share is rounded alone, so a palette's percentages need not add up to 100.
  const double down = std::floor(value);
  const double rest = value - down;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(down, 2) != 0)) return static_cast<int>(down) + 1;
  return static_cast<int>(down);
}

std::string swatch_text(const PaletteColour& colour) {
  const cv::Vec3b c = colour.rgb;
  return hex_code(c) + "    RGB(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ")    " + std::to_string(share_percent(colour.share)) + "%";
}

imaging::Image palette_picture(const std::vector<PaletteColour>& colours) {
  const int count = static_cast<int>(colours.size());
  imaging::Image picture =
      imaging::Image::blank(BAR_WIDTH * count, PICTURE_HEIGHT, imaging::Mode::RGB, cv::Scalar::all(255));
  for (int i = 0; i < count; ++i) {
    const cv::Vec3b c = colours[static_cast<size_t>(i)].rgb;
    // The last bar's right corner lies one column beyond the picture, where OpenCV clips it.
    cv::rectangle(picture.pixels, cv::Point(BAR_WIDTH * i, 0), cv::Point(BAR_WIDTH * (i + 1), BAR_HEIGHT),
                  cv::Scalar(c[0], c[1], c[2]), cv::FILLED);
  }
  const text::ImageFont font = text::font(CODE_SIZE);
  for (int i = 0; i < count; ++i) {
    // Placed by its top-left corner: centred on half its own width from there.
    const std::string code = hex_code(colours[static_cast<size_t>(i)].rgb);
    // For bar 1 left is 190; a code 50 pixels wide is then centred on 215 and so starts at 190.
    const double left = BAR_WIDTH * i + CODE_LEFT;
    text::draw_text(picture.pixels, {left + text::text_width(code, font) / 2, CODE_TOP}, code, font, {0, 0, 0},
                    text::Anchor::top_centre);
  }
  return picture;
}

std::string palette_gpl(const std::vector<PaletteColour>& colours, const std::string& name) {
  std::string text = "GIMP Palette\nName: " + name + "\nColumns: " + std::to_string(colours.size()) + "\n#\n";
  for (const PaletteColour& colour : colours) {
    char line[64];
    // The longest line, with three 255s and 100%, takes 25 characters, well within the buffer.
    std::snprintf(line, sizeof line, "%3d %3d %3d\t%s %d%%\n", colour.rgb[0], colour.rgb[1], colour.rgb[2],
                  hex_code(colour.rgb).c_str(), share_percent(colour.share));
    text += line;
  }
  return text;
}

std::string palette_css(const std::vector<PaletteColour>& colours) {
  std::string text = ":root {\n";
  for (size_t i = 0; i < colours.size(); ++i) {
    // Numbered from 1 in list order, so --colour-1 is the most used colour of an extracted
    // palette.
    text += "  --colour-" + std::to_string(i + 1) + ": " + hex_code(colours[i].rgb) + ";  /* " +
            std::to_string(share_percent(colours[i].share)) + "% */\n";
  }
  return text + "}\n";
}

std::string palette_json(const std::vector<PaletteColour>& colours) {
  nlohmann::json list = nlohmann::json::array();
  for (const PaletteColour& colour : colours) {
    // Pairs that each begin with a string become a JSON object, the three bare numbers an array.
    // The share is stored unrounded, unlike in the other formats.
    list.push_back({{"hex", hex_code(colour.rgb)},
                    {"rgb", {colour.rgb[0], colour.rgb[1], colour.rgb[2]}},
                    {"share", colour.share}});
  }
  return list.dump(2) + "\n";
}

void save_palette(const std::vector<PaletteColour>& colours, const fs::path& path) {
  const std::string ext = lower_extension(path);
  std::string bytes;
  if (ext == ".gpl")
    bytes = palette_gpl(colours, core::utf8_string(path.stem()));
  else if (ext == ".css")
    bytes = palette_css(colours);
  else if (ext == ".json")
    bytes = palette_json(colours);
  else
    bytes = imaging::encode_as(palette_picture(colours), path);
  // The bytes are complete before the file is touched, so a failure while encoding leaves whatever
  // was at path as it was.
  core::write_file_atomic(path, bytes);
}

}  // namespace kelvaro::tools
