#include "jobs/annotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/utf8.h"
#include "imaging/encode.h"

namespace kelvaro::tools {

namespace {

constexpr int MARK_ALPHA = 90;
constexpr double HEAD_ANGLE = 2.6;  // radians off the line's direction, each side
constexpr int HEAD_LENGTH = 5;      // in line widths
constexpr int NOTE_OUTLINE = 2;
// Points far outside the picture are pulled in to here, so fixed-point
// drawing coordinates cannot overflow; nothing out there is visible anyway.
constexpr double FAR = 1e6;
constexpr int SUBPIXEL_BITS = 4;
// A smaller drag in the selector is taken for a click, not a region.
constexpr int MIN_SELECTION = 5;

cv::Point2d near(cv::Point2d p) { return {std::clamp(p.x, -FAR, FAR), std::clamp(p.y, -FAR, FAR)}; }

cv::Point fixed(cv::Point2d p) {
  return {static_cast<int>(std::lround(p.x * (1 << SUBPIXEL_BITS))),
          static_cast<int>(std::lround(p.y * (1 << SUBPIXEL_BITS)))};
}

struct Head {
  cv::Point2d left, right;
};

Head arrow_head(cv::Point2d a, cv::Point2d b, int width) {
  const double theta = std::atan2(b.y - a.y, b.x - a.x);
  const double length = HEAD_LENGTH * width;
  return {b + length * cv::Point2d(std::cos(theta + HEAD_ANGLE), std::sin(theta + HEAD_ANGLE)),
          b + length * cv::Point2d(std::cos(theta - HEAD_ANGLE), std::sin(theta - HEAD_ANGLE))};
}

// The whole pixels covering the points with margin pixels around them.
cv::Rect covering(std::initializer_list<cv::Point2d> points, double margin) {
  double x0 = FAR, y0 = FAR, x1 = -FAR, y1 = -FAR;
  for (const cv::Point2d& p : points) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const int left = static_cast<int>(std::floor(x0 - margin)), top = static_cast<int>(std::floor(y0 - margin));
  const int right = static_cast<int>(std::ceil(x1 + margin)), bottom = static_cast<int>(std::ceil(y1 + margin));
  return {left, top, right - left + 1, bottom - top + 1};
}

// The box between two points as whole pixels, both corners included.
cv::Rect box_between(cv::Point2d a, cv::Point2d b) {
  const int x0 = static_cast<int>(std::lround(std::min(a.x, b.x)));
  const int y0 = static_cast<int>(std::lround(std::min(a.y, b.y)));
  const int x1 = static_cast<int>(std::lround(std::max(a.x, b.x)));
  const int y1 = static_cast<int>(std::lround(std::max(a.y, b.y)));
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool blank(const std::string& note) { return core::utf8::trim(note).empty(); }

struct NoteBox {
  text::ImageFont font;
  cv::Rect box;
};

NoteBox note_box(const imaging::Image& picture, const Annotation& annotation) {
  text::ImageFont font = text::font(annotation_font_size(picture.width()), true);
  const double half_width = text::text_width(annotation.note, font) / 2;
  const double half_height = (font.ascent() + font.descent()) / 2;
  // Ink may reach past the advance width and the font's lines (a swash, a
  // diacritic above a tall letter); half the size covers what fonts do.
  const double margin = NOTE_OUTLINE + font.size() / 2.0;
  const cv::Point2d at = near(annotation.a);
  const cv::Rect box = covering({at - cv::Point2d(half_width, half_height), at + cv::Point2d(half_width, half_height)},
                                margin);
  return {std::move(font), box};
}

cv::Scalar scalar(text::Colour c) { return {double(c.r), double(c.g), double(c.b)}; }

// A stroke width pixels wide with round ends, its edges smoothed. (OpenCV's
// own smoothed thick lines come out two pixels wider than asked.)
void draw_line(cv::Mat& pixels, cv::Point2d from, cv::Point2d to, text::Colour colour, int width) {
  const cv::Scalar c = scalar(colour);
  const double r = width / 2.0;
  const cv::Point2d along = to - from;
  const double length = std::hypot(along.x, along.y);
  if (length > 0) {
    const cv::Point2d across = cv::Point2d(-along.y, along.x) * (r / length);
    const std::array<cv::Point, 4> quad{fixed(from + across), fixed(to + across), fixed(to - across),
                                        fixed(from - across)};
    cv::fillConvexPoly(pixels, quad.data(), 4, c, cv::LINE_AA, SUBPIXEL_BITS);
  }
  std::vector<cv::Point2d> round;
  for (const cv::Point2d end : {from, to}) {
    cv::ellipse2Poly(end, {r, r}, 0, 0, 360, 10, round);
    std::vector<cv::Point> points;
    for (const cv::Point2d& p : round) points.push_back(fixed(p));
    cv::fillConvexPoly(pixels, points.data(), static_cast<int>(points.size()), c, cv::LINE_AA, SUBPIXEL_BITS);
  }
}

// The colour laid over the pixels at alpha 90 of 255 (source over).
void highlight(cv::Mat pixels, text::Colour colour) {
  const std::array<int, 3> c{colour.r, colour.g, colour.b};
  std::array<std::array<std::uint8_t, 256>, 3> over;
  for (int ch = 0; ch < 3; ++ch)
    for (int v = 0; v < 256; ++v)
      over[ch][v] = static_cast<std::uint8_t>((c[ch] * MARK_ALPHA + v * (255 - MARK_ALPHA) + 127) / 255);
  for (int y = 0; y < pixels.rows; ++y) {
    std::uint8_t* p = pixels.ptr<std::uint8_t>(y);
    for (int x = 0; x < pixels.cols; ++x, p += 3) {
      p[0] = over[0][p[0]];
      p[1] = over[1][p[1]];
      p[2] = over[2][p[2]];
    }
  }
}

// A box outline width pixels wide, drawn inside the box; a box narrower than
// two widths comes out filled.
void outline(cv::Mat& pixels, cv::Rect box, text::Colour colour, int width) {
  const cv::Scalar c = scalar(colour);
  const int w = std::min(width, box.width), h = std::min(width, box.height);
  for (const cv::Rect& side : {cv::Rect(box.x, box.y, box.width, h), cv::Rect(box.x, box.br().y - h, box.width, h),
                               cv::Rect(box.x, box.y, w, box.height), cv::Rect(box.br().x - w, box.y, w, box.height)}) {
    const cv::Rect inside = side & cv::Rect(0, 0, pixels.cols, pixels.rows);
    if (!inside.empty()) pixels(inside).setTo(c);
  }
}

}  // namespace

int annotation_line_width(int picture_width) { return std::max(3, picture_width / 250); }

int annotation_font_size(int picture_width) { return std::max(16, picture_width / 30); }

cv::Rect annotation_region(const imaging::Image& picture, const Annotation& annotation) {
  const int width = annotation_line_width(picture.width());
  const cv::Point2d a = near(annotation.a), b = near(annotation.b);
  cv::Rect region;
  switch (annotation.kind) {
    case AnnotationKind::arrow: {
      const Head head = arrow_head(a, b, width);
      // Half the width each side, and a pixel more for the smoothed edge.
      region = covering({a, b, head.left, head.right}, width / 2.0 + 2);
      break;
    }
    case AnnotationKind::rect:
    case AnnotationKind::mark:
      region = box_between(a, b);
      break;
    case AnnotationKind::text:
      region = blank(annotation.note) ? cv::Rect() : note_box(picture, annotation).box;
      break;
  }
  return region & cv::Rect(0, 0, picture.width(), picture.height());
}

std::optional<cv::Rect> annotate(imaging::Image& picture, const Annotation& annotation,
                                 imaging::EditHistory& history) {
  if (picture.mode != imaging::Mode::RGB) throw std::invalid_argument("annotations are drawn on RGB pictures");
  if (annotation.kind == AnnotationKind::text && blank(annotation.note)) return std::nullopt;
  const cv::Rect region = annotation_region(picture, annotation);
  history.record(picture, region);

  const int width = annotation_line_width(picture.width());
  const cv::Point2d a = near(annotation.a), b = near(annotation.b);
  cv::Mat& pixels = picture.pixels;
  switch (annotation.kind) {
    case AnnotationKind::arrow: {
      const Head head = arrow_head(a, b, width);
      draw_line(pixels, a, b, annotation.colour, width);
      draw_line(pixels, b, head.left, annotation.colour, width);
      draw_line(pixels, b, head.right, annotation.colour, width);
      break;
    }
    case AnnotationKind::rect:
      outline(pixels, box_between(a, b), annotation.colour, width);
      break;
    case AnnotationKind::mark:
      if (!region.empty()) highlight(pixels(region), annotation.colour);
      break;
    case AnnotationKind::text: {
      const NoteBox note = note_box(picture, annotation);
      text::draw_text(pixels, a, annotation.note, note.font, annotation.colour, text::Anchor::centre,
                      {NOTE_OUTLINE, {255, 255, 255}});
      break;
    }
  }
  return region;
}

std::optional<cv::Rect> selection_box(cv::Point press, cv::Point release, double scale, cv::Size grab) {
  const auto scaled = [scale](int v) { return static_cast<int>(v * scale); };
  const int x0 = scaled(std::min(press.x, release.x)), y0 = scaled(std::min(press.y, release.y));
  const int x1 = scaled(std::max(press.x, release.x)), y1 = scaled(std::max(press.y, release.y));
  if (x1 - x0 <= MIN_SELECTION || y1 - y0 <= MIN_SELECTION) return std::nullopt;
  const cv::Rect box = cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(cv::Point(0, 0), grab);
  if (box.width <= MIN_SELECTION || box.height <= MIN_SELECTION) return std::nullopt;
  return box;
}

std::filesystem::path annotated_path(const std::filesystem::path& chosen) {
  if (chosen.has_extension()) return chosen;
  std::filesystem::path path = chosen;
  path += ".png";
  return path;
}

std::filesystem::path save_annotated(const imaging::Image& picture, const std::filesystem::path& path,
                                     const core::Sources& sources) {
  // The image library's usual default for JPEG; PNG takes no quality.
  return sources.write(path, imaging::encode_as(picture, path, 75));
}

}  // namespace kelvaro::tools
