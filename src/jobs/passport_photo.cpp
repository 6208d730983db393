#include "jobs/passport_photo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/resample.h"
#include "model/background_model.h"

namespace kelvaro::tools {

namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

// Photos are cut out at most this large on either side.
constexpr int CUT_OUT_LIMIT = 1600;

// Floor division, also for negative numerators.
int floor_div(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A mask pixel is one whose alpha is above this.
constexpr std::uint8_t MASK_ALPHA = 128;

// Fills the part of a rectangle that lies on the picture.
void fill(cv::Mat& pixels, cv::Rect rect, const cv::Scalar& colour) {
  rect &= cv::Rect(0, 0, pixels.cols, pixels.rows);
  if (!rect.empty()) pixels(rect).setTo(colour);
}

bool is_jpeg_name(const fs::path& path) {
  std::string ext = core::utf8_string(path.extension());
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".jpeg";
}

}  // namespace

int passport_pixels(double mm) { return static_cast<int>(std::lround(mm / 25.4 * PASSPORT_DPI)); }

imaging::Size passport_size(std::string_view label) {
  for (const auto& s : PASSPORT_SIZES)
    if (label == s.label) return {passport_pixels(s.width_mm), passport_pixels(s.height_mm)};
  throw imaging::ImageError("مقاس مش معروف: " + std::string(label));
}

imaging::Size paper_size(std::string_view text) {
  const PassportSize& paper =
      text.starts_with(PHOTO_PAPER_PREFIX) ? PASSPORT_PAPERS[0] : PASSPORT_PAPERS[1];
  return {passport_pixels(paper.width_mm), passport_pixels(paper.height_mm)};
}

Head guess_head(const Image& cut) {
  const cv::Mat& px = cut.pixels;
  const int w = px.cols, h = px.rows;
  const int step = px.channels();
  const int alpha = imaging::has_alpha(cut.mode) ? step - 1 : -1;

  // The extent of the mask in one row; false when the row holds none of it.
  auto extent = [&](int y, int& first, int& last) {
    if (alpha < 0) {  // no alpha: every pixel counts as opaque
      first = 0;
      last = w - 1;
      return w > 0;
    }
    const std::uint8_t* row = px.ptr<std::uint8_t>(y) + alpha;
    first = -1;
    for (int x = 0; x < w; ++x)
      if (row[x * step] > MASK_ALPHA) {
        first = x;
        break;
      }
    if (first < 0) return false;
    for (last = w - 1; row[last * step] <= MASK_ALPHA;) --last;
    return true;
  };

  int first = 0, last = 0;
  int top = -1;
  for (int y = 0; y < h && top < 0; ++y)
    if (extent(y, first, last)) top = y;
  if (top < 0) return {w / 2.0, 0, w / 3.0};

  // Scan down from the crown. A row much narrower than the widest so far,
  // once well below the crown, is the neck; a much wider one is shoulders.
  struct Recorded {
    int width;
    double centre;
  };
  std::vector<Recorded> rows;
  int best = 0;
  const int end = std::min(h, top + h / 2);
  for (int y = top; y < end; ++y) {
    int width = 0;
    double centre = 0;
    if (extent(y, first, last)) {
      width = last - first;
      centre = first + width / 2.0;
    }
    const int below = y - top;
    const bool grown = below > 0.6 * best;
    if (best > 0 && grown && width < 0.8 * best) break;
    if (best > 0 && width > 1.45 * best && below > 0.8 * best) break;
    best = std::max(best, width);
    rows.push_back({width, centre});
  }

  const double hw = best > 0 ? best : w / 3.0;
  std::vector<double> centres;
  for (const Recorded& r : rows)
    if (r.width > 0.6 * hw) centres.push_back(r.centre);
  double cx = w / 2.0;
  if (!centres.empty()) {
    std::sort(centres.begin(), centres.end());
    const size_t n = centres.size();
    cx = n % 2 ? centres[n / 2] : (centres[n / 2 - 1] + centres[n / 2]) / 2;
  }
  return {cx, static_cast<double>(top), hw};
}

PassportCrop passport_crop(const Head& head, imaging::Size target, double zoom, double dx,
                           double dy) {
  PassportCrop crop;
  const double head_height = 1.35 * head.width;
  crop.height = head_height / 0.62 / zoom;
  crop.width = crop.height * target.width / target.height;
  crop.y0 = head.top - 0.1 * crop.height + dy * crop.height;
  crop.x0 = head.cx - crop.width / 2 + dx * crop.width;
  // A cut-out of a few pixels could leave an empty canvas; keep one pixel.
  crop.canvas_width = std::max(1, static_cast<int>(crop.width));
  crop.canvas_height = std::max(1, static_cast<int>(crop.height));
  crop.paste_x = static_cast<int>(-crop.x0);
  crop.paste_y = static_cast<int>(-crop.y0);
  return crop;
}

Image render_passport(const Image& cut, const Head& head, imaging::Size target, double zoom,
                      double dx, double dy, const std::string& bg_colour) {
  const cv::Scalar bg = imaging::parse_colour(bg_colour, Mode::RGB);
  const PassportCrop crop = passport_crop(head, target, zoom, dx, dy);
  Image canvas = Image::blank(crop.canvas_width, crop.canvas_height, Mode::RGB, bg);

  // Only the part of the cut-out that lands on the canvas is flattened on
  // the background: the rest would be cut off by the paste anyway.
  const cv::Rect on_canvas = cv::Rect(crop.paste_x, crop.paste_y, cut.width(), cut.height()) &
                             cv::Rect(0, 0, canvas.width(), canvas.height());
  if (!on_canvas.empty()) {
    const Image under{cut.pixels(on_canvas - cv::Point(crop.paste_x, crop.paste_y)), cut.mode, {}};
    imaging::flatten(under, bg).pixels.copyTo(canvas.pixels(on_canvas));
  }
  return imaging::resize(canvas, target.width, target.height, imaging::Filter::lanczos);
}

PrintSheet print_sheet(const Image& photo, imaging::Size paper) {
  Image converted;
  if (photo.mode != Mode::RGB) converted = imaging::convert(photo, Mode::RGB);
  const Image& rgb = photo.mode == Mode::RGB ? photo : converted;
  const int w = rgb.width(), h = rgb.height();
  PrintSheet sheet;
  sheet.image = Image::blank(paper.width, paper.height, Mode::RGB, cv::Scalar::all(255));
  sheet.columns = std::max(1, floor_div(paper.width - SHEET_GAP, w + SHEET_GAP));
  sheet.rows = std::max(1, floor_div(paper.height - SHEET_GAP, h + SHEET_GAP));
  sheet.ox = floor_div(paper.width - sheet.columns * (w + SHEET_GAP) + SHEET_GAP, 2);
  sheet.oy = floor_div(paper.height - sheet.rows * (h + SHEET_GAP) + SHEET_GAP, 2);

  cv::Mat& page = sheet.image.pixels;
  const cv::Scalar outline = imaging::parse_colour(SHEET_OUTLINE, Mode::RGB);
  const cv::Rect whole(0, 0, page.cols, page.rows);
  for (int r = 0; r < sheet.rows; ++r) {
    for (int c = 0; c < sheet.columns; ++c) {
      const int x = sheet.ox + c * (w + SHEET_GAP), y = sheet.oy + r * (h + SHEET_GAP);
      const cv::Rect target = cv::Rect(x, y, w, h) & whole;
      if (!target.empty())
        rgb.pixels(cv::Rect(target.x - x, target.y - y, target.width, target.height))
            .copyTo(page(target));
      // The cutting line, one pixel outside the photo on every side.
      fill(page, {x - 1, y - 1, w + 2, 1}, outline);
      fill(page, {x - 1, y + h, w + 2, 1}, outline);
      fill(page, {x - 1, y - 1, 1, h + 2}, outline);
      fill(page, {x + w, y - 1, 1, h + 2}, outline);
    }
  }
  return sheet;
}

Image passport_cut_out(const fs::path& path) {
  Image photo = imaging::open_image(path);
  // Alpha is kept for the cut-out, which keeps what is clear clear.
  if (photo.mode != Mode::RGB && photo.mode != Mode::RGBA)
    photo = imaging::convert(photo, imaging::has_alpha(photo.mode) ? Mode::RGBA : Mode::RGB);
  const imaging::Size size =
      imaging::fit_within({photo.width(), photo.height()}, {CUT_OUT_LIMIT, CUT_OUT_LIMIT});
  if (size.width != photo.width() || size.height != photo.height())
    photo = imaging::resize(photo, size.width, size.height, imaging::Filter::bicubic);
  return model::cut_out(photo);
}

std::string print_bytes(const Image& image, const fs::path& path) {
  if (!is_jpeg_name(path)) return imaging::encode_as(image, path, 95);
  imaging::JpegOptions options;
  options.quality = 95;
  options.dpi = PASSPORT_DPI;
  return imaging::encode_jpeg(image, options);
}

void save_for_print(const Image& image, const fs::path& path) { core::write_file_atomic(path, print_bytes(image, path)); }

}  // namespace kelvaro::tools
