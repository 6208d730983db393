// The screenshot page driven in a real window: a picture opened, an arrow
// dragged with the mouse and drawn on the full picture and on the view, undo,
// notes, saving as PNG and JPEG, the clipboard read back by another program,
// the messages for unreadable files and failed saves, and the capture flow
// on the test's X server (hide, selector, drag, Escape).
#include "tools/screenshot_annotate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "platform/process.h"
#include "support/clipboard_lock.h"
#include "support/file_bytes.h"
#include "support/own_display.h"
#include "support/tool_page.h"
#include "support/pixels.h"
#include "theme/theme.h"

namespace kelvaro {
namespace {

using testing::same_pixels;

namespace fs = std::filesystem;
using imaging::Image;
using tools::ScreenshotAnnotate;

class AnnotatePage : public testing::ToolPageTest<ScreenshotAnnotate> {
 protected:
  void SetUp() override {
    ToolPageTest::SetUp();
    tk::call({"wm", "geometry", ".", "900x700+0+0"});
    pump(100);
  }

  // A picture with something in every pixel, written as PNG.
  fs::path photo(const std::string& name, int width, int height) {
    Image im = Image::blank(width, height, imaging::Mode::RGB);
    cv::RNG rng(5);
    rng.fill(im.pixels, cv::RNG::UNIFORM, 0, 200);
    const fs::path path = dir() / name;
    imaging::save_image(im, path);
    return path;
  }
  void open(const fs::path& path) {
    dialogs_->answers.push_back(path.string());
    tool_.open_button.call({"invoke"});
    pump(50);
  }
  // A press, a move and a release of the first button on the canvas.
  void drag(cv::Point from, cv::Point to) {
    const std::string c = tool_.view->canvas().path();
    tk::call({"event", "generate", c, "<ButtonPress-1>", "-x", from.x, "-y", from.y, "-button", 1});
    tk::call({"event", "generate", c, "<Motion>", "-x", (from.x + to.x) / 2, "-y", (from.y + to.y) / 2, "-state", 256});
    tk::call({"event", "generate", c, "<Motion>", "-x", to.x, "-y", to.y, "-state", 256});
    tk::call({"event", "generate", c, "<ButtonRelease-1>", "-x", to.x, "-y", to.y, "-button", 1, "-state", 256});
    pump(20);
  }
  // The view's pixel at a canvas point, as the photo on the canvas holds it.
  cv::Vec3b shown_at(cv::Point p) {
    const cv::Point off = tool_.view->off();
    const auto rgb = tk::call({tool_.view->photo()->name(), "get", p.x - off.x, p.y - off.y}).as_list();
    return {static_cast<uchar>(rgb.at(0).as_int()), static_cast<uchar>(rgb.at(1).as_int()),
            static_cast<uchar>(rgb.at(2).as_int())};
  }
  bool reddish(cv::Vec3b p) { return p[0] > 150 && p[1] < 120 && p[2] < 120; }
};

TEST_F(AnnotatePage, ArrowDraggedOnTheViewIsDrawnOnThePictureAndUndone) {
  open(photo("صورة.png", 2400, 1600));
  const Image original = imaging::open_image(dir() / "صورة.png");
  ASSERT_TRUE(same_pixels(tool_.view->picture.pixels, original.pixels));
  const double k = tool_.view->k();
  ASSERT_GT(k, 1.0);  // reduced to fit the view

  const cv::Point off = tool_.view->off();
  const cv::Point from = off + cv::Point(40, 60), to = off + cv::Point(300, 60);
  drag(from, to);
  EXPECT_EQ(tool_.history.steps(), 1u);
  // On the full picture, along the arrow's line, in the colour.
  const cv::Point2d mid = tool_.view->to_picture((from.x + to.x) / 2.0, from.y);
  EXPECT_EQ(tool_.view->picture.pixels.at<cv::Vec3b>(cvRound(mid.y), cvRound(mid.x)), cv::Vec3b(0xef, 0x44, 0x44));
  // And on the view, without the rubber band left over it.
  EXPECT_TRUE(reddish(shown_at({(from.x + to.x) / 2, from.y})));
  EXPECT_EQ(tool_.view->canvas().call({"find", "withtag", "all"}).as_list().size(), 1u);
  EXPECT_FALSE(reddish(shown_at({(from.x + to.x) / 2, from.y + 40})));

  tool_.undo_button.call({"invoke"});
  EXPECT_TRUE(tool_.history.empty());
  EXPECT_TRUE(same_pixels(tool_.view->picture.pixels, original.pixels));
  EXPECT_FALSE(reddish(shown_at({(from.x + to.x) / 2, from.y})));
  // Nothing left to undo: the button does nothing.
  tool_.undo_button.call({"invoke"});
  EXPECT_TRUE(same_pixels(tool_.view->picture.pixels, original.pixels));
}

TEST_F(AnnotatePage, EachToolDrawsItsKindAndBlankNotesAddNoStep) {
  open(photo("a.png", 800, 500));
  const cv::Point off = tool_.view->off();
  tool_.tool->set(ScreenshotAnnotate::BOX);
  drag(off + cv::Point(50, 50), off + cv::Point(20, 20));  // from bottom-right
  tool_.tool->set(ScreenshotAnnotate::HIGHLIGHT);
  drag(off + cv::Point(100, 100), off + cv::Point(200, 150));
  EXPECT_EQ(tool_.history.steps(), 2u);
  const cv::Vec3b highlighted = tool_.view->picture.pixels.at<cv::Vec3b>(tool_.view->to_picture(off.x + 150, off.y + 125));
  EXPECT_GT(highlighted[0], highlighted[2]);

  tool_.tool->set(ScreenshotAnnotate::NOTE);
  dialogs_->answers.push_back("");
  dialogs_->answers.push_back(std::nullopt);
  dialogs_->answers.push_back("اضغط هنا");
  for (int i = 0; i < 3; ++i) drag(off + cv::Point(300, 200), off + cv::Point(300, 200));
  EXPECT_EQ(tool_.history.steps(), 3u);
  EXPECT_TRUE(dialogs_->answers.empty());
}

TEST_F(AnnotatePage, SavesPngByDefaultJpegByNameAndCopiesForPasting) {
  open(photo("shot.png", 640, 400));
  const cv::Point off = tool_.view->off();
  drag(off + cv::Point(20, 20), off + cv::Point(200, 150));

  dialogs_->answers.push_back((dir() / "نتيجة").string());
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(dialogs_->last_save.default_extension, ".png");
  EXPECT_EQ(dialogs_->last_save.initial_name, "لقطة شاشة.png");
  const fs::path png = dir() / "نتيجة.png";
  ASSERT_TRUE(fs::exists(png));
  EXPECT_TRUE(same_pixels(imaging::open_image(png).pixels, tool_.view->picture.pixels));
  EXPECT_EQ(shown(), png.string());

  dialogs_->answers.push_back((dir() / "b.jpg").string());
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(testing::file_bytes(dir() / "b.jpg"), imaging::encode_jpeg(tool_.view->picture, {.quality = 75}));

  // Saved over the picture's own file: it stays, the result goes beside it.
  const std::string before = testing::file_bytes(dir() / "shot.png");
  dialogs_->answers.push_back((dir() / "shot.png").string());
  tool_.save_button.call({"invoke"});
  EXPECT_EQ(testing::file_bytes(dir() / "shot.png"), before);
  EXPECT_TRUE(fs::exists(dir() / "shot (2).png"));

  const testing::ClipboardLock clipboard;
  tool_.copy_button.call({"invoke"});
  EXPECT_EQ(tool_.status.cget("-text"), "✔ اتنسخت — الصقها (Ctrl+V) في الواتساب أو أي مكان");
  const auto bytes = platform::run_program({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_TRUE(bytes.has_value()) << "xclip is part of the set-up";
  cv::Mat pasted = cv::imdecode(std::vector<uchar>(bytes->begin(), bytes->end()), cv::IMREAD_COLOR);
  ASSERT_FALSE(pasted.empty());
  cv::cvtColor(pasted, pasted, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(same_pixels(pasted, tool_.view->picture.pixels));  // at full resolution
}

TEST_F(AnnotatePage, UnreadableFilesAndFailedSavesAreToldAndChangeNothing) {
  open(photo("good.png", 500, 300));
  const cv::Point off = tool_.view->off();
  drag(off + cv::Point(20, 20), off + cv::Point(100, 100));
  const Image kept = tool_.view->picture;
  const cv::Mat kept_pixels = kept.pixels.clone();

  std::ofstream(dir() / "bad.png") << "no picture here";
  dialogs_->answers.push_back((dir() / "bad.png").string());
  dialogs_->answers.push_back(std::nullopt);  // the message box
  tool_.open_button.call({"invoke"});
  ASSERT_EQ(dialogs_->asked.size(), 3u);
  EXPECT_EQ(dialogs_->asked[2].rfind("warning تنبيه ", 0), 0u) << dialogs_->asked[2];
  EXPECT_TRUE(same_pixels(tool_.view->picture.pixels, kept_pixels));
  EXPECT_EQ(tool_.history.steps(), 1u);

  dialogs_->answers.push_back((dir() / "missing" / "x.png").string());
  dialogs_->answers.push_back(std::nullopt);
  tool_.save_button.call({"invoke"});
  ASSERT_EQ(dialogs_->asked.size(), 5u);
  EXPECT_EQ(dialogs_->asked[4].rfind("warning تنبيه ", 0), 0u) << dialogs_->asked[4];
  EXPECT_EQ(tool_.history.steps(), 1u);
  EXPECT_FALSE(opener_.any());
}

// On an X server of the test's own: the grab reads whatever is on the
// screen, and windows of tests running beside it must not land on the part
// it looks at.
class AnnotateCapture : public AnnotatePage {
 protected:
  testing::OwnDisplay own_;
  testing::ScopedEnv display_{"DISPLAY", own_.name()};
};

TEST_F(AnnotateCapture, CaptureHidesTheWindowAndTakesTheDraggedRegion) {
  ASSERT_FALSE(own_.name().empty()) << "Xvfb did not start";
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  const std::string top = tool_.view->canvas().winfo("toplevel");
  const auto selector_up = [&] { return !tool_.selector.empty() && tool_.selector.exists() &&
                                         tool_.selector.winfo_int("ismapped") == 1; };
  const auto selector_canvas = [&] { return tool_.selector.children().at(0).path(); };

  // Something of a known colour on the screen, outside the tool's window.
  tk::Widget marker = tk::Widget::create("toplevel", root());
  theme::set_raw_colors(marker, true);
  marker.configure({{"-bg", "#22c55e"}});
  tk::call({"wm", "overrideredirect", marker.path(), 1});
  tk::call({"wm", "geometry", marker.path(), "100x80+350+280"});
  pump(100);

  tool_.capture_button.call({"invoke"});
  EXPECT_EQ(tk::call({"wm", "state", top}).str(), "withdrawn");
  ASSERT_TRUE(wait_until(selector_up));
  // Over the whole screen (the test's server has no window manager to
  // report the full-screen state back).
  EXPECT_EQ(tool_.selector.winfo_int("width"), tool_.selector.winfo_int("screenwidth"));
  EXPECT_EQ(tool_.selector.winfo_int("height"), tool_.selector.winfo_int("screenheight"));
  EXPECT_EQ(tool_.selector.winfo_int("rootx"), 0);
  // Dragged from bottom-right to top-left.
  const std::string c = selector_canvas();
  tk::call({"event", "generate", c, "<ButtonPress-1>", "-x", 500, "-y", 400, "-button", 1});
  tk::call({"event", "generate", c, "<Motion>", "-x", 300, "-y", 250, "-state", 256});
  tk::call({"event", "generate", c, "<ButtonRelease-1>", "-x", 300, "-y", 250, "-button", 1, "-state", 256});
  pump(50);
  EXPECT_FALSE(tool_.selector.exists());
  EXPECT_EQ(tk::call({"wm", "state", top}).str(), "normal");
  ASSERT_FALSE(tool_.view->picture.empty());
  EXPECT_EQ(tool_.view->picture.width(), 200);
  EXPECT_EQ(tool_.view->picture.height(), 150);
  EXPECT_TRUE(tool_.history.empty());
  // The marker, 50 and 30 pixels into the region.
  EXPECT_EQ(tool_.view->picture.pixels.at<cv::Vec3b>(70, 100), cv::Vec3b(0x22, 0xc5, 0x5e));
  EXPECT_NE(tool_.view->picture.pixels.at<cv::Vec3b>(20, 20), cv::Vec3b(0x22, 0xc5, 0x5e));
  marker.destroy();

  // A click (5 pixels or less) and Escape change nothing.
  const cv::Mat taken = tool_.view->picture.pixels.clone();
  tool_.capture_button.call({"invoke"});
  ASSERT_TRUE(wait_until(selector_up));
  tk::call({"event", "generate", selector_canvas(), "<ButtonPress-1>", "-x", 100, "-y", 100, "-button", 1});
  tk::call({"event", "generate", selector_canvas(), "<ButtonRelease-1>", "-x", 105, "-y", 300, "-button", 1});
  pump(50);
  EXPECT_EQ(tk::call({"wm", "state", top}).str(), "normal");
  EXPECT_TRUE(same_pixels(tool_.view->picture.pixels, taken));

  tool_.capture_button.call({"invoke"});
  ASSERT_TRUE(wait_until(selector_up));
  tk::call({"event", "generate", tool_.selector.path(), "<KeyPress>", "-keysym", "Escape"});
  pump(50);
  EXPECT_FALSE(tool_.selector.exists());
  EXPECT_EQ(tk::call({"wm", "state", top}).str(), "normal");
  EXPECT_TRUE(same_pixels(tool_.view->picture.pixels, taken));
}

TEST_F(AnnotatePage, CaptureOnWaylandSaysWhyAndBringsTheWindowBack) {
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  const std::string top = tool_.view->canvas().winfo("toplevel");
  dialogs_->answers.push_back(std::nullopt);
  tool_.capture_button.call({"invoke"});
  ASSERT_TRUE(wait_until([&] { return !dialogs_->asked.empty(); }));
  EXPECT_NE(dialogs_->asked[0].find("Wayland"), std::string::npos);
  EXPECT_EQ(tk::call({"wm", "state", top}).str(), "normal");
  EXPECT_TRUE(tool_.view->picture.empty());
}

}  // namespace
}  // namespace kelvaro
