// Annotations on real pixels: line widths, arrow heads and note sizes as the
// picture's width sets them, zero-length and off-picture marks, and undo
// giving back the exact pixels while the history keeps only marked regions.
#include "jobs/annotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "support/file_bytes.h"
#include "support/temp_home.h"

namespace kelvaro {
namespace {

using imaging::EditHistory;
using imaging::Image;
using tools::Annotation;
using tools::AnnotationKind;

// Channels stand in RGB order, as in the pictures built here, so RED.r, RED.g and RED.b can be set
// beside a pixel's three bytes without swapping.
const text::Colour RED{0xef, 0x44, 0x44};
const cv::Vec3b WHITE_RGB(255, 255, 255);

Annotation mark(AnnotationKind kind, cv::Point2d a, cv::Point2d b, text::Colour colour = RED, std::string note = "") {
  return {kind, a, b, colour, std::move(note)};
}

Image white(int width, int height) { return Image::blank(width, height, imaging::Mode::RGB, cv::Scalar::all(255)); }

// The fixed seed gives the same picture on each run, and the upper bound 256 is exclusive, so
// bytes run from 0 to 255. Undo is checked on such noise because pixels restored from the wrong
// place would show, where on plain white they would pass.
Image noise(int width, int height) {
  Image im = white(width, height);
  cv::RNG rng(15);
  rng.fill(im.pixels, cv::RNG::UNIFORM, 0, 256);
  return im;
}

// Sizes are compared first because cv::norm throws on matrices of different sizes. A largest
// difference of 0 means no channel is off by even 1.
bool same(const cv::Mat& a, const cv::Mat& b) { return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0; }

// Whether every pixel outside region is as it was.
bool unchanged_outside(const Image& before, const Image& after, cv::Rect region) {
  cv::Mat diff;
  cv::absdiff(before.pixels, after.pixels, diff);
  // diff(region) is a view, so setTo clears that part of diff itself. The region has to lie inside
  // the picture or taking the view throws. An empty one is skipped, and then the whole picture has
  // to be unchanged.
  if (!region.empty()) diff(region).setTo(0);
  // countNonZero accepts a single channel, so the three-channel difference is reread as one three
  // times as wide.
  return cv::countNonZero(diff.reshape(1)) == 0;
}

// With fully set, counts the pixels of column x that are exactly RED; without it, those that
// differ from before at all, which takes in the smoothed edges too.
int changed_in_column(const Image& before, const Image& after, int x, bool fully) {
  int n = 0;
  for (int y = 0; y < after.height(); ++y) {
    const cv::Vec3b p = after.pixels.at<cv::Vec3b>(y, x);
    if (fully ? p == cv::Vec3b(RED.r, RED.g, RED.b) : p != before.pixels.at<cv::Vec3b>(y, x)) ++n;
  }
  return n;
}

TEST(Annotate, LineWidthAndArrowHeadFollowThePictureWidth) {
  struct Case {
    int width, line, head;
  };
  for (const Case c : {Case{1920, 7, 35}, Case{500, 3, 15}}) {
    SCOPED_TRACE(c.width);
    const Image before = white(c.width, 400);
    Image im = before;
    EditHistory history;
    // The arrow is level, so a column cuts its shaft at a right angle and the count there is the
    // line's width. The column tested is half way across, well clear of the head: x 960 against a
    // tip at 1820 for the wider picture.
    const cv::Point2d a(20, 200), b(c.width - 100.0, 200);
    const auto region = tools::annotate(im, mark(AnnotationKind::arrow, a, b, RED), history);
    ASSERT_TRUE(region);
    EXPECT_EQ(history.steps(), 1u);
    EXPECT_TRUE(unchanged_outside(before, im, *region));
    // Across the shaft: the line's width in full colour, an edge pixel or
    // two smoothed on each side.
    const int shaft = c.width / 2;
    EXPECT_NEAR(changed_in_column(before, im, shaft, true), c.line, 1);
    EXPECT_LE(changed_in_column(before, im, shaft, false), c.line + 2);
    // The head's strokes end head pixels from the tip, 2.6 rad off the line.
    const auto at = [&](double fraction, double side) {
      // cos(2.6) is about -0.857 and sin(2.6) about 0.516. For a head of 35 with the tip at (1820,
      // 200), fraction 1.0 and side 1 give (1790, 218); side -1 mirrors that above the line, at y
      // 182.
      const cv::Point2d p = b + fraction * c.head * cv::Point2d(std::cos(2.6), side * std::sin(2.6));
      return im.pixels.at<cv::Vec3b>(cvRound(p.y), cvRound(p.x));
    };
    for (double side : {1.0, -1.0}) {
      EXPECT_NE(at(0.8, side), WHITE_RGB) << side;
      EXPECT_NE(at(1.0, side), WHITE_RGB) << side;
      // Samples line + 3 pixels past the stroke's end, 45 from the tip at width 1920 and 21 at
      // 500. White here limits the head's length from above, as the two checks before limit it
      // from below.
      EXPECT_EQ(at(1.0 + (c.line + 3.0) / c.head, side), WHITE_RGB) << side;
    }
  }
}

TEST(Annotate, NoteIsBoldAtTheWidthsSizeCentredOnItsPoint) {
  struct Case {
    int width, font;
  };
  const std::string note = "شوف هنا";
  for (const Case c : {Case{1920, 64}, Case{500, 16}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(tools::annotation_font_size(c.width), c.font);
    const Image before = white(c.width, 300);
    Image im = before;
    EditHistory history;
    const cv::Point2d at(c.width / 2.0, 150);
    const auto region = tools::annotate(im, mark(AnnotationKind::text, at, at, RED, note), history);
    ASSERT_TRUE(region);
    EXPECT_TRUE(unchanged_outside(before, im, *region));
    // The letters in the colour, wrapped in the white outline: the inked
    // span is the line's advance width at that size, centred on the point.
    cv::Mat ink;
    // The bounds come to (199, 0, 0) and (255, 108, 108). The white outline fails on green and
    // blue, so the box measured next holds the letters without their outline.
    cv::inRange(im.pixels, cv::Scalar(RED.r - 40, 0, 0), cv::Scalar(255, RED.g + 40, RED.b + 40), ink);
    const cv::Rect box = cv::boundingRect(ink);
    ASSERT_FALSE(box.empty());
    const double advance = text::text_width(note, text::font(c.font, true));
    // Tolerances grow with the font, as ink rarely fills its advance width exactly: at size 64 the
    // width may be off by 16 pixels and the horizontal centre by 9.6, at size 16 by 4 and 2.4.
    EXPECT_NEAR(box.width, advance, c.font * 0.25);
    EXPECT_NEAR(box.x + box.width / 2.0, at.x, c.font * 0.15);
    EXPECT_NEAR(box.y + box.height / 2.0, at.y, c.font * 0.3);
    EXPECT_GT(box.height, c.font * 0.4);
  }
}

TEST(Annotate, BoxesAndHighlightsCoverTheBoxBetweenThePoints) {
  const Image before = white(500, 300);
  Image im = before;
  EditHistory history;
  // From bottom-right to top-left: the same box as the other way round.
  tools::annotate(im, mark(AnnotationKind::rect, {300, 200}, {100, 50}, RED), history);
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(50, 100), cv::Vec3b(RED.r, RED.g, RED.b));
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(200, 300), cv::Vec3b(RED.r, RED.g, RED.b));
  // at() takes the row first, so this is x 200, y 52. Rows 50 to 52 hold the top line, and white
  // at 49 and 53 shows that it grows inward from the box's edge.
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(52, 200), cv::Vec3b(RED.r, RED.g, RED.b));  // 3 wide, inside the box
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(53, 200), WHITE_RGB);
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(49, 200), WHITE_RGB);
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(120, 200), WHITE_RGB);

  const cv::Vec3b grey(100, 100, 100);
  // Grey from row 250 down makes the highlight, rows 240 to 270, cross two backgrounds, so
  // blending can be told from plain filling.
  im.pixels(cv::Rect(0, 250, 500, 50)).setTo(cv::Scalar(100, 100, 100));
  tools::annotate(im, mark(AnnotationKind::mark, {10, 240}, {400, 270}, RED), history);
  // The colour at alpha 90 of 255 over what was there.
  const auto over = [](int colour, int under) { return (colour * 90 + under * 165 + 127) / 255; };
  // Adding 127 before dividing by 255 rounds to the nearest value. Red's green channel, 68, over
  // grey 100 gives (6120 + 16500 + 127) / 255 = 89, where plain truncation would give 88; over
  // white it gives 189.
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(245, 200), cv::Vec3b(over(RED.r, 255), over(RED.g, 255), over(RED.b, 255)));
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(260, 200), cv::Vec3b(over(RED.r, 100), over(RED.g, 100), over(RED.b, 100)));
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(271, 200), grey);
  EXPECT_EQ(im.pixels.at<cv::Vec3b>(260, 401), grey);
  EXPECT_EQ(history.steps(), 2u);
}

TEST(Annotate, ZeroLengthMarksStillDrawAndCountAsOneStep) {
  for (AnnotationKind kind : {AnnotationKind::arrow, AnnotationKind::rect, AnnotationKind::mark}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Image before = white(500, 300);
    Image im = before;
    EditHistory history;
    // Both points are the same, yet a region has to come back and the point itself has to be
    // coloured, so that a click without a drag leaves something visible that undo can take away.
    const auto region = tools::annotate(im, mark(kind, {200, 100}, {200, 100}, RED), history);
    ASSERT_TRUE(region);
    EXPECT_EQ(history.steps(), 1u);
    EXPECT_NE(im.pixels.at<cv::Vec3b>(100, 200), WHITE_RGB);
    EXPECT_TRUE(unchanged_outside(before, im, *region));
    ASSERT_TRUE(history.undo(im));
    EXPECT_TRUE(same(im.pixels, before.pixels));
  }
}

TEST(Annotate, BlankNotesDrawNothingAndAddNoStep) {
  Image im = white(500, 300);
  EditHistory history;
  // A refused note returns no region at all, unlike a mark drawn wholly off the picture, which
  // returns an empty one and still counts as a step.
  for (const char* note : {"", "   "})
    EXPECT_FALSE(tools::annotate(im, mark(AnnotationKind::text, {100, 100}, {100, 100}, RED, note), history));
  EXPECT_TRUE(history.empty());
}

TEST(Annotate, MarksOutsideThePictureAreClipped) {
  const Image before = noise(400, 300);
  Image im = before;
  EditHistory history;
  // Across the picture from far outside; wholly outside; a note half out.
  const std::vector<Annotation> marks{
      mark(AnnotationKind::arrow, {-500, -200}, {900, 700}, RED),
      mark(AnnotationKind::rect, {-50, 100}, {450, 200}, RED),
      mark(AnnotationKind::mark, {-300, -300}, {-10, -10}, RED),
      mark(AnnotationKind::arrow, {1e12, 5e11}, {2e12, -1e12}, RED),
      mark(AnnotationKind::text, {390, 5}, {390, 5}, RED, "ملاحظة طويلة شوية"),
  };
  // Inside the loop, mark names the annotation and hides the helper function. The list includes
  // coordinates around 1e12, beyond the range of int, so clipping has to cope with them before
  // pixel positions are made.
  for (const Annotation& mark : marks) {
    // Earlier marks stay on the picture, so the comparison is with the state just before this
    // mark, not with the original.
    const Image prior = im;
    const auto region = tools::annotate(im, mark, history);
    ASSERT_TRUE(region);
    // Intersecting with the picture must change nothing, which proves the region is within bounds.
    // An empty region passes only as the all-zero rectangle, since that is what OpenCV's
    // intersection yields.
    EXPECT_EQ(*region & cv::Rect(0, 0, 400, 300), *region);
    EXPECT_TRUE(unchanged_outside(prior, im, *region));
  }
  EXPECT_EQ(history.steps(), marks.size());
  EXPECT_TRUE(tools::annotation_region(im, marks[2]).empty());
  // The body is empty because undo does the work in the condition, stepping back through the marks
  // until it returns false.
  while (history.undo(im)) {
  }
  EXPECT_TRUE(same(im.pixels, before.pixels));
}

TEST(Annotate, UndoGivesBackEachStepsPixelsExactlyAndKeepsOnlyRegions) {
  // One copy of these pixels takes 3000 * 2000 * 3 = 18,000,000 bytes. The history of all five
  // marks together has to stay below that.
  const Image original = noise(3000, 2000);
  Image im = original;
  EditHistory history;
  // states[i] is the picture after i marks, with the original at 0, so undoing mark i must bring
  // back states[i - 1].
  std::vector<Image> states{original};
  const std::vector<Annotation> marks{
      mark(AnnotationKind::arrow, {100, 100}, {900, 700}, RED),
      mark(AnnotationKind::rect, {1200, 300}, {1600, 900}, {0x22, 0xc5, 0x5e}),
      mark(AnnotationKind::mark, {200, 1200}, {1500, 1400}, {0xfa, 0xcc, 0x15}),
      mark(AnnotationKind::text, {2200, 1500}, {2200, 1500}, RED, "هنا الزرار 👈"),
      mark(AnnotationKind::arrow, {2900, 1900}, {2000, 1000}, RED),
  };
  for (const Annotation& mark : marks) {
    tools::annotate(im, mark, history);
    states.push_back(im);
  }
  // Far less than one copy of the picture per step.
  EXPECT_LT(history.bytes(), original.pixels.total() * 3);
  for (size_t i = marks.size(); i > 0; --i) {
    ASSERT_TRUE(history.undo(im));
    EXPECT_TRUE(same(im.pixels, states[i - 1].pixels)) << i;
  }
  EXPECT_FALSE(history.undo(im));
}

TEST(Annotate, SelectionBoxIsScaledTruncatedAndNeedsMoreThanFivePixels) {
  struct Case {
    cv::Point press, release;
    double scale;
    std::optional<cv::Rect> box;
  };
  const cv::Size grab(2560, 1600);
  const Case cases[] = {
      {{100, 50}, {300, 250}, 1.0, cv::Rect(100, 50, 200, 200)},
      {{300, 250}, {100, 50}, 1.0, cv::Rect(100, 50, 200, 200)},  // dragged up and left
      {{101, 51}, {301, 251}, 1.5, cv::Rect(151, 76, 300, 300)},  // 151.5 and 451.5 truncated
      {{100, 50}, {105, 300}, 1.0, std::nullopt},                 // 5 wide: a click
      {{100, 50}, {106, 56}, 1.0, cv::Rect(100, 50, 6, 6)},
      {{100, 50}, {103, 300}, 2.0, cv::Rect(200, 100, 6, 500)},
      {{2500, 1500}, {3000, 2000}, 1.0, cv::Rect(2500, 1500, 60, 100)},  // clipped to the grab
      {{2556, 100}, {3000, 200}, 1.0, std::nullopt},
  };
  // Corners are scaled and truncated, then clipped, and the size is judged last. So a drag 3 wide
  // at scale 2 passes with 6 pixels, while one from 2556 to 3000 is cut at 2560, leaves 4 and
  // counts as a click.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.press << " " << c.release << " x" << c.scale);
    EXPECT_EQ(tools::selection_box(c.press, c.release, c.scale, grab), c.box);
  }
}

TEST(Annotate, SavesPngWithoutExtensionAndJpegAtQuality75) {
  testing::TempHome home;
  const Image im = noise(120, 80);
  const std::filesystem::path png = tools::annotated_path(home.root() / "لقطة");
  EXPECT_EQ(png.filename(), "لقطة.png");
  EXPECT_EQ(tools::annotated_path(home.root() / "a.jpg").filename(), "a.jpg");
  tools::save_annotated(im, png);
  // PNG is lossless, so the reopened picture can be held to exact equality.
  EXPECT_TRUE(same(imaging::open_image(png).pixels, im.pixels));
  const std::filesystem::path jpg = home.root() / "a.jpg";
  tools::save_annotated(im, jpg);
  // JPEG changes pixels, so the file's bytes are compared with a fresh encoding at quality 75
  // instead.
  EXPECT_EQ(testing::file_bytes(jpg), imaging::encode_jpeg(im, {.quality = 75}));
  EXPECT_THROW(tools::save_annotated(im, home.root() / "missing" / "a.png"), std::exception);
  // Pointed at the picture's own file, the save goes beside it.
  const std::filesystem::path beside = tools::save_annotated(white(120, 80), png, core::Sources({png}));
  EXPECT_EQ(beside.filename(), "لقطة (2).png");
  // The second save was given a white picture, so noise still in the first file proves it was not
  // written over.
  EXPECT_TRUE(same(imaging::open_image(png).pixels, im.pixels));
}

}  // namespace
}  // namespace kelvaro
