#include "jobs/collage.h"

#include <algorithm>
#include <exception>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/workers.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "imaging/probe.h"
#include "imaging/resample.h"

namespace kelvaro::tools {

namespace {

using imaging::Image;

// One photo, upright, cover-cropped and resampled to its cell, its
// transparency laid on the collage's background. JPEGs are decoded only as
// large as the cell needs.
cv::Mat make_tile(const std::string& path, const CollageCell& cell, cv::Scalar background) {
  imaging::OpenOptions options;
  options.reduce = imaging::OpenOptions::Reduce::cover;
  options.box_width = cell.width;
  options.box_height = cell.height;
  imaging::Opened opened = imaging::open_image_reduced(core::utf8_path(path), options);
  Image photo = opened.image.mode == imaging::Mode::RGB
                    ? std::move(opened.image)
                    : imaging::flatten(opened.image, background);
  // The crop is worked out on the full picture, then mapped onto what was decoded.
  imaging::Box crop = imaging::cover_crop({opened.full_width, opened.full_height},
                                          {cell.width, cell.height});
  crop = {crop.x0 * opened.scale, crop.y0 * opened.scale, crop.x1 * opened.scale,
          crop.y1 * opened.scale};
  return imaging::resize(photo, cell.width, cell.height, imaging::Filter::bicubic, crop).pixels;
}

// Copies tile onto canvas at (x, y), cutting off whatever falls outside.
void paste(cv::Mat& canvas, const cv::Mat& tile, int x, int y) {
  cv::Rect target = cv::Rect(x, y, tile.cols, tile.rows) & cv::Rect(0, 0, canvas.cols, canvas.rows);
  if (target.empty()) return;
  tile(cv::Rect(target.x - x, target.y - y, target.width, target.height)).copyTo(canvas(target));
}

}  // namespace

const CollageLayout& layout_named(const std::string& label) {
  for (const auto& l : COLLAGE_LAYOUTS)
    if (label == l.label) return l;
  throw imaging::ImageError("شكل مش معروف: " + label);
}

const CollageSize& size_named(const std::string& label) {
  for (const auto& s : COLLAGE_SIZES)
    if (label == s.label) return s;
  throw imaging::ImageError("مقاس مش معروف: " + label);
}

std::vector<CollageCell> collage_cells(const CollageSettings& s) {
  const double g = s.gap;
  const double cw = (s.width - g * (s.columns + 1)) / s.columns;
  const double ch = (s.height - g * (s.rows + 1)) / s.rows;
  const int tile_w = static_cast<int>(cw), tile_h = static_cast<int>(ch);
  if (tile_w < 1 || tile_h < 1) throw imaging::ImageError("المسافة أكبر من المقاس");
  std::vector<CollageCell> cells;
  cells.reserve(static_cast<size_t>(s.columns * s.rows));
  for (int row = 0; row < s.rows; ++row) {
    for (int column = 0; column < s.columns; ++column) {
      cells.push_back({static_cast<int>(g + column * (cw + g)), static_cast<int>(g + row * (ch + g)),
                       tile_w, tile_h});
    }
  }
  return cells;
}

Image render_collage(const std::vector<std::string>& paths, const CollageSettings& settings) {
  const std::vector<CollageCell> cells = collage_cells(settings);
  const cv::Scalar background = imaging::parse_colour(settings.colour);
  Image canvas = Image::blank(settings.width, settings.height, imaging::Mode::RGB, background);
  const size_t count = std::min(paths.size(), cells.size());

  // Tiles are made on the worker pool while the photos' decoded sizes stay
  // within the memory budget (a huge photo alone), then pasted in order, so
  // overlapping tiles (a negative gap) land as they would one after another.
  std::vector<cv::Mat> tiles(count);
  std::vector<std::exception_ptr> failures(count);
  core::parallel_for_within(
      static_cast<int>(count), [&](int i) { return imaging::decoded_bytes_at_most(core::utf8_path(paths[i])); },
      core::picture_budget(), [&](int i) {
    try {
      tiles[i] = make_tile(paths[i], cells[i], background);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });

  for (size_t i = 0; i < count; ++i) {
    if (failures[i]) std::rethrow_exception(failures[i]);
    paste(canvas.pixels, tiles[i], cells[i].x, cells[i].y);
  }
  return canvas;
}

}  // namespace kelvaro::tools
