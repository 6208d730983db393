// Photos dropped on a page from outside (a real XDND drop sent to the window)
// and pasted with Ctrl+V from the real X clipboard, with real windows, files
// and a temporary home folder.
#include "ui/take_photos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "platform/process.h"
#include "support/clipboard_lock.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "support/xdnd_source.h"
#include "ui/file_list.h"
#include "ui/photo.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

class TakePhotos : public testing::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    tk::call({"wm", "geometry", ".", "600x300+0+0"});
    page_ = tk::Widget::create("ttk::frame", root());
    page_.pack({{"-fill", "both"}, {"-expand", 1}});
  }

  // A file under the test's folder; its path as text.
  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path path = home_.root() / core::utf8_path(name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return core::utf8_string(path);
  }
  std::string uri(const std::string& path) { return testing::file_uri(path); }
  bool show() { return testing::wait_for_drops(page_); }
  bool drop_on(const tk::Widget& widget, const std::string& uri_list) { return testing::drop_on(widget, uri_list); }
  // Ctrl+V pressed with the keyboard focus on a widget.
  void press_paste_in(const tk::Widget& widget) {
    give_focus(widget);
    tk::call({"event", "generate", widget.path(), "<Control-Key-v>"});
  }
  // Puts bytes on the X clipboard as the given type, served by xclip.
  static void put_on_clipboard(const std::string& type, const std::string& bytes) {
    ASSERT_TRUE(platform::run_program({"xclip", "-selection", "clipboard", "-t", type, "-i"}, bytes))
        << "xclip is part of the set-up";
  }
  fs::path pasted_folder() const { return home_.xdg_data_home() / "Quillnest" / "data" / "لصق"; }

  testing::TempHome home_;
  testing::ScopedDialogs dialogs_;
  tk::Widget page_;
  const std::string png_ = imaging::encode_png(Image::blank(3, 2, Mode::RGB, cv::Scalar(1, 2, 3)));
};

TEST_F(TakePhotos, FilesDroppedFromAFileManagerAreAddedAsIfChosen) {
  const std::string trip = put("صور/صورة الرحلة 1.png", png_);
  const std::string first = put("صور/a.png", png_);
  const std::string notes = put("صور/notes.txt", "text");
  const std::string report = put("صور/تقرير.pdf", "%PDF-1.4");
  const std::string in_album_b = put("ألبوم/ب.png", png_);
  const std::string in_album_a = put("ألبوم/أ.png", png_);
  put("ألبوم/readme.txt", "text");
  put("ألبوم/داخل/c.png", png_);

  ui::FileList list(page_);
  list.add_paths({first});
  EXPECT_FALSE(ui::drops_available()) << "tkdnd waits until the window is shown";
  ASSERT_TRUE(show());
  EXPECT_TRUE(ui::drops_available());

  dialogs_->answers = {std::nullopt};
  const std::string album = core::utf8_string(core::utf8_path(in_album_a).parent_path());
  ASSERT_TRUE(drop_on(list.add_button, uri(first) + "\r\n" + uri(trip) + "\r\n" + uri(album) + "\r\n" + uri(notes) +
                                           "\r\n" + uri(report) + "\r\n"));
  EXPECT_EQ(list.files, (std::vector<std::string>{first, trip, in_album_a, in_album_b}));
  EXPECT_EQ(list.count.cget("-text"), "4 صورة");
  EXPECT_EQ(dialogs_->asked,
            std::vector<std::string>{"warning تنبيه الملفات دي مش صور: notes.txt، تقرير.pdf"});

  // Anywhere on the page, and the same photos again add nothing and say nothing.
  EXPECT_TRUE(drop_on(page_, uri(trip) + "\r\n"));
  EXPECT_EQ(list.files.size(), 4u);
  EXPECT_EQ(dialogs_->asked.size(), 1u);
}

TEST_F(TakePhotos, WithoutTkdndAPageWorksAsBefore) {
  // Tk finds no package of that name, as on a system without it.
  tk::call({"package", "unknown", ""});
  ui::FileList list(page_);
  EXPECT_FALSE(show());
  EXPECT_FALSE(ui::drops_available());
  EXPECT_FALSE(drop_on(page_, uri(put("a.png", png_)) + "\r\n"));
  EXPECT_TRUE(list.files.empty());

  dialogs_->answers = {put("b.png", png_)};
  list.add_button.call({"invoke"});
  EXPECT_EQ(list.files.size(), 1u);
  EXPECT_TRUE(dialogs_->answers.empty());
}

TEST_F(TakePhotos, CtrlVAddsAPastedPictureKeptOnceAndCopiedFiles) {
  const testing::ClipboardLock clipboard;
  ui::FileList list(page_);
  tk::Widget entry = tk::Widget::create("ttk::entry", page_);
  entry.pack();
  show();

  // Text fields keep their own paste.
  put_on_clipboard("image/png", png_);
  press_paste_in(entry);
  pump(600);
  EXPECT_TRUE(list.files.empty());
  EXPECT_FALSE(fs::exists(pasted_folder()));

  // A picture: kept under the data folder's "لصق" and added.
  press_paste_in(list.add_button);
  ASSERT_TRUE(wait_until([&] { return list.files.size() == 1; }));
  ASSERT_EQ(std::distance(fs::directory_iterator(pasted_folder()), fs::directory_iterator()), 1);
  const fs::path kept = fs::directory_iterator(pasted_folder())->path();
  EXPECT_EQ(list.files[0], core::utf8_string(kept));
  EXPECT_EQ(kept.extension(), ".png");
  EXPECT_EQ(cv::norm(imaging::open_image(kept).pixels, Image::blank(3, 2, Mode::RGB, cv::Scalar(1, 2, 3)).pixels,
                     cv::NORM_INF),
            0);

  // Files copied in a file manager, under either of the types they come as.
  const std::string a = put("نسخ/صورة 1.png", png_), b = put("نسخ/b.png", png_);
  put_on_clipboard("text/uri-list", "# copied\r\n" + uri(a) + "\r\n");
  press_paste_in(page_);
  ASSERT_TRUE(wait_until([&] { return list.files.size() == 2; }));
  EXPECT_EQ(list.files[1], a);
  put_on_clipboard("x-special/gnome-copied-files", "copy\n" + uri(b) + "\n" + uri(a));
  press_paste_in(page_);
  ASSERT_TRUE(wait_until([&] { return list.files.size() == 3; }));
  EXPECT_EQ(list.files[2], b);
  EXPECT_EQ(std::distance(fs::directory_iterator(pasted_folder()), fs::directory_iterator()), 1);
}

TEST_F(TakePhotos, APictureCopiedByAToolPastesBackTheSame) {
  const testing::ClipboardLock clipboard;
  ui::FileList list(page_);
  show();
  Image picture = Image::blank(5, 4, Mode::RGB, cv::Scalar(200, 100, 50));
  picture.pixels.at<cv::Vec3b>(3, 1) = cv::Vec3b(10, 220, 30);
  ui::copy_image_to_clipboard(picture);
  press_paste_in(page_);
  ASSERT_TRUE(wait_until([&] { return list.files.size() == 1; }));
  const Image back = imaging::open_image(core::utf8_path(list.files[0]));
  EXPECT_EQ(back.mode, Mode::RGB);
  EXPECT_EQ(cv::norm(back.pixels, picture.pixels, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace kelvaro
