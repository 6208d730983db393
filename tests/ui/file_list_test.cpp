// The photo list and pictures on screen and on the clipboard, with real
// widgets, real files and the real clipboard under X.
#include "ui/file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "imaging/encode.h"
#include "imaging/image.h"
#include "platform/process.h"
#include "support/clipboard_lock.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "ui/photo.h"

namespace kelvaro {
namespace {

using imaging::Image;
using imaging::Mode;

class FileListTest : public testing::TkTest {
 protected:
  testing::ScopedDialogs dialogs_;
};

TEST_F(FileListTest, AddsEachPathOnceAndCountsThem) {
  ui::FileList list(root());
  EXPECT_EQ(list.add_button.cget("-text"), "اختار صور");
  EXPECT_EQ(list.clear_button.cget("-text"), "امسح القائمة");
  EXPECT_EQ(list.count.cget("-style"), "Desc.TLabel");
  EXPECT_EQ(list.count.cget("-text"), "");

  // Real pictures: what the dialog gives is looked at before it is listed.
  testing::TempHome home;
  const std::string at = home.root().string();
  for (const char* name : {"a/1.jpg", "a/2.jpg", "A/2.jpg", "a/3.jpg", "b/1.png", "b/2.png"}) {
    std::filesystem::create_directories((home.root() / name).parent_path());
    imaging::save_image(Image::blank(4, 4, Mode::RGB), home.root() / name);
  }
  dialogs_->answers = {at + "/a/1.jpg\n" + at + "/a/2.jpg",
                       at + "/a/2.jpg\n" + at + "/A/2.jpg\n" + at + "/a//2.jpg\n" + at + "/a/3.jpg", std::nullopt};
  list.add_button.call({"invoke"});
  EXPECT_EQ(list.count.cget("-text"), "2 صورة");
  // The same text is not added twice; another spelling of the path is.
  list.add_button.call({"invoke"});
  EXPECT_EQ(list.files, (std::vector<std::string>{at + "/a/1.jpg", at + "/a/2.jpg", at + "/A/2.jpg",
                                                   at + "/a//2.jpg", at + "/a/3.jpg"}));
  EXPECT_EQ(list.count.cget("-text"), "5 صورة");
  // A cancelled dialog adds nothing.
  list.add_button.call({"invoke"});
  EXPECT_EQ(list.files.size(), 5u);
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>(3, "open many")));

  list.clear_button.call({"invoke"});
  EXPECT_TRUE(list.files.empty());
  EXPECT_EQ(list.count.cget("-text"), "");
  dialogs_->answers = {at + "/b/1.png\n" + at + "/b/2.png"};
  list.add_button.call({"invoke"});
  EXPECT_EQ(list.count.cget("-text"), "2 صورة");
}

TEST_F(FileListTest, DialogTypeLists) {
  ASSERT_EQ(ui::IMG_TYPES().size(), 2u);
  EXPECT_EQ(ui::IMG_TYPES()[0].patterns,
            "*.jpg *.jpeg *.png *.webp *.bmp *.heic *.heif *.tif *.tiff *.avif");
  EXPECT_EQ(ui::IMG_TYPES()[1].description, "كل الملفات");
  ASSERT_EQ(ui::IMAGES().size(), 1u);
  EXPECT_EQ(ui::IMAGES()[0].patterns, "*.jpg *.jpeg *.png *.webp *.bmp *.heic *.tif *.tiff");
}

TEST_F(FileListTest, PhotoOfReducesACopyToFitAndNeverEnlarges) {
  Image big = Image::blank(1600, 1200, Mode::RGB, cv::Scalar(10, 20, 30));
  ui::Shown shown = ui::photo_of(big, {420, 420});
  EXPECT_EQ(shown.size, (imaging::Size{420, 315}));
  EXPECT_EQ(shown.photo->width(), 420);
  EXPECT_EQ(shown.photo->height(), 315);
  EXPECT_EQ(tk::call({shown.photo->name(), "get", 200, 100}).str(), "10 20 30");
  EXPECT_EQ(big.width(), 1600);  // the given image is unchanged

  Image small = Image::blank(300, 200, Mode::LA, cv::Scalar(99, 255));
  shown = ui::photo_of(small, {420, 420});
  EXPECT_EQ(shown.size, (imaging::Size{300, 200}));
  EXPECT_EQ(tk::call({shown.photo->name(), "get", 0, 0}).str(), "99 99 99");
}

TEST_F(FileListTest, ImageOnTheClipboardCanBePastedAsPng) {
  const testing::ClipboardLock clipboard;
  // 2 x 1: an opaque pixel and a fully transparent one over a colour.
  Image picture = Image::blank(2, 1, Mode::RGBA, cv::Scalar(200, 100, 50, 255));
  picture.pixels.at<cv::Vec4b>(0, 1) = cv::Vec4b(10, 220, 30, 0);
  ui::copy_image_to_clipboard(picture);
  // Another program asks for it, as a paste would.
  auto png = platform::run_program({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_TRUE(png.has_value()) << "xclip is part of the set-up";
  cv::Mat decoded = cv::imdecode(std::vector<uchar>(png->begin(), png->end()), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(decoded.channels(), 3);
  ASSERT_EQ(decoded.cols, 2);
  EXPECT_EQ(decoded.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 100, 200));  // B, G, R
  EXPECT_EQ(decoded.at<cv::Vec3b>(0, 1), cv::Vec3b(30, 220, 10));   // the colour under transparency
}

}  // namespace
}  // namespace kelvaro
