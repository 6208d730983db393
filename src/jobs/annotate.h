// Marks drawn on a picture to explain something on it: arrows, boxes,
// translucent highlights and notes. Each mark knows the pixels it may touch,
// so the undo history keeps only those and the view redraws only those.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/outputs.h"
#include "imaging/edit_history.h"
#include "imaging/image.h"
#include "text/image_text.h"

namespace kelvaro::tools {

enum class AnnotationKind {
  arrow,  // a line from a to b with a two-stroke head at b
  rect,   // the outline of the box between a and b
  mark,   // the box between a and b filled with the colour at alpha 90
  text,   // note centred on a, with a white outline
};

struct Annotation {
  AnnotationKind kind = AnnotationKind::arrow;
  cv::Point2d a, b;  // picture points; they may lie outside the picture
  text::Colour colour{0xef, 0x44, 0x44};
  std::string note;  // text only, logical order
};

// Width of lines, arrows and box outlines: a picture's width / 250, at least 3.
int annotation_line_width(int picture_width);
// Pixel size of a note's bold font: a picture's width / 30, at least 16.
int annotation_font_size(int picture_width);

// The part of the picture an annotation may change (the line's width and the
// arrow head included, a note's box with its outline), clipped to the
// picture; empty when it falls wholly outside.
cv::Rect annotation_region(const imaging::Image& picture, const Annotation& annotation);

// Draws the annotation on the RGB picture after recording what it covers in
// history, and returns the region changed. A note that is blank draws
// nothing, records nothing and gives nullopt. A mark wholly outside the
// picture changes nothing yet still counts as one step to undo.
std::optional<cv::Rect> annotate(imaging::Image& picture, const Annotation& annotation,
                                 imaging::EditHistory& history);

// The part of a screen grab the user dragged over in the selector: the box
// between the press and release points (either way round), each scaled from
// the selector's points to the grab's pixels and truncated, then clipped to
// the grab. nullopt unless it is more than 5 pixels wide and high.
std::optional<cv::Rect> selection_box(cv::Point press, cv::Point release, double scale, cv::Size grab);

// Where a picture chosen in the save dialog goes: ".png" added to a name
// without an extension.
std::filesystem::path annotated_path(const std::filesystem::path& chosen);
// Writes the picture in the format its path's extension names, JPEG at
// quality 75, never over one of sources (the picture's own file): returns
// where it went. Throws ImageError for an extension we cannot write, and
// core::WriteError when the file cannot be written.
std::filesystem::path save_annotated(const imaging::Image& picture, const std::filesystem::path& path,
                                     const core::Sources& sources = {});

}  // namespace kelvaro::tools
