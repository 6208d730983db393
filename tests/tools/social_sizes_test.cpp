// Social sizes: fitting a photo into a frame in the three ways, the batch of
// files it writes, and the page driven under X.
#include "tools/social_sizes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/workers.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "support/peak_memory.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "support/file_bytes.h"
#include "support/pixels.h"

namespace kelvaro {
namespace {

using testing::file_bytes;
using testing::near;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using imaging::Size;
using tools::SOCIAL_MODES;
using tools::SOCIAL_PRESETS;
using tools::SocialPlacement;
using tools::SocialSizes;

const std::string BLURRED = SOCIAL_MODES[0], CROP = SOCIAL_MODES[1], WHITE = SOCIAL_MODES[2];

// The smallest rectangle holding every pixel of the colour, and how many there are.
struct Found {
  cv::Rect bounds;
  int count = 0;
};
Found find_colour(const cv::Mat& pixels, cv::Vec3b colour) {
  cv::Mat mask;
  cv::inRange(pixels, cv::Scalar(colour[0], colour[1], colour[2]), cv::Scalar(colour[0], colour[1], colour[2]), mask);
  return {cv::boundingRect(mask), cv::countNonZero(mask)};
}

// A flat photo written in the format of its extension.
std::string plain_photo(const fs::path& path, cv::Scalar colour = {200, 120, 40}, int w = 120, int h = 90) {
  fs::create_directories(path.parent_path());
  imaging::save_image(Image::blank(w, h, Mode::RGB, colour), path);
  return path.string();
}

// ---------------------------------------------------------------- fit

// A flat photo comes out as its own colour where it is placed and, in the
// blurred mode, as three quarters of it (truncated) everywhere else: a blur
// of a flat picture is that picture.
TEST(SocialFit, TheWholePhotoSitsCentredOverADarkenedBlurOrWhite) {
  const cv::Vec3b colour(201, 123, 45);  // three quarters: 150.75, 92.25, 33.75
  struct Case {
    Size photo, frame;
    std::string mode;
    SocialPlacement at;
  };
  for (const Case& c : {
           Case{{4000, 3000}, {1080, 1080}, BLURRED, {0, 135, 1080, 810}},
           Case{{4000, 3000}, {1640, 624}, BLURRED, {404, 0, 832, 624}},
           Case{{4000, 3000}, {1280, 720}, BLURRED, {160, 0, 960, 720}},
           Case{{3000, 4000}, {1080, 1350}, WHITE, {34, 0, 1012, 1350}},  // 1012.5 rounds to even
           Case{{300, 200}, {640, 640}, BLURRED, {0, 106, 640, 427}},     // enlarged
       }) {
    SCOPED_TRACE(::testing::Message() << c.photo.width << "x" << c.photo.height << " in " << c.frame.width
                                      << "x" << c.frame.height << " " << c.mode);
    EXPECT_EQ(tools::social_placement(c.photo, c.frame), c.at);
    const Image source = Image::blank(c.photo.width, c.photo.height, Mode::RGB, cv::Scalar(colour));
    const Image out = SocialSizes::fit(source, c.frame, c.mode);
    ASSERT_EQ(out.mode, Mode::RGB);
    ASSERT_EQ(out.pixels.size(), cv::Size(c.frame.width, c.frame.height));
    const Found fg = find_colour(out.pixels, colour);
    EXPECT_EQ(fg.bounds, cv::Rect(c.at.x, c.at.y, c.at.width, c.at.height));
    EXPECT_EQ(fg.count, c.at.width * c.at.height);
    const cv::Vec3b background = c.mode == WHITE ? cv::Vec3b(255, 255, 255) : cv::Vec3b(150, 92, 33);
    EXPECT_EQ(find_colour(out.pixels, background).count, static_cast<int>(out.pixels.total()) - fg.count);
  }
}

TEST(SocialFit, CropKeepsTheCentralSquare) {
  // Red and blue bands left and right of a central square in four quadrants.
  const cv::Vec3b tl(250, 250, 0), tr(0, 250, 250), bl(250, 0, 250), br(40, 40, 40);
  Image source = Image::blank(4000, 3000, Mode::RGB, cv::Scalar(255, 0, 0));
  source.pixels(cv::Rect(3500, 0, 500, 3000)).setTo(cv::Scalar(0, 0, 255));
  source.pixels(cv::Rect(500, 0, 1500, 1500)).setTo(cv::Scalar(tl));
  source.pixels(cv::Rect(2000, 0, 1500, 1500)).setTo(cv::Scalar(tr));
  source.pixels(cv::Rect(500, 1500, 1500, 1500)).setTo(cv::Scalar(bl));
  source.pixels(cv::Rect(2000, 1500, 1500, 1500)).setTo(cv::Scalar(br));
  const cv::Mat before = source.pixels.clone();

  const Image out = SocialSizes::fit(source, {1080, 1080}, CROP);
  ASSERT_EQ(out.pixels.size(), cv::Size(1080, 1080));
  struct Probe {
    cv::Point at;
    cv::Vec3b want;
  };
  for (const Probe& p : {Probe{{3, 3}, tl}, Probe{{1076, 3}, tr}, Probe{{3, 1076}, bl}, Probe{{1076, 1076}, br},
                         Probe{{270, 270}, tl}, Probe{{810, 270}, tr}, Probe{{270, 810}, bl}, Probe{{810, 810}, br}})
    EXPECT_TRUE(near(out.pixels.at<cv::Vec3b>(p.at), p.want, 1)) << p.at << out.pixels.at<cv::Vec3b>(p.at);
  EXPECT_EQ(cv::norm(source.pixels, before, cv::NORM_INF), 0);  // the photo is left alone
}

// ---------------------------------------------------------------- the batch

class SocialBatch : public testing::TempHomeTest {
 protected:
  static std::vector<tools::SocialPreset> presets(std::vector<int> indices) {
    std::vector<tools::SocialPreset> out;
    for (int i : indices) out.push_back(SOCIAL_PRESETS[static_cast<size_t>(i)]);
    return out;
  }
  fs::path folder_of(int preset) const {
    return root() / "a" / tools::SOCIAL_FOLDER / SOCIAL_PRESETS[static_cast<size_t>(preset)].folder;
  }
};

TEST_F(SocialBatch, ThreePhotosByFourPresetsGoUnderTheFirstPhotosFolder) {
  const std::vector<std::string> files = {plain_photo(root() / "a" / "one.jpg"), plain_photo(root() / "a" / "two.png"),
                                          plain_photo(root() / "b" / "three.jpg", {10, 20, 30}, 90, 120)};
  const fs::path out = tools::social_root(files.front());
  EXPECT_EQ(out, root() / "a" / "مقاسات سوشيال");
  EXPECT_EQ(tools::write_social_sizes(files, presets({0, 2, 3, 5}), BLURRED, out), 12);

  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(out)) folders.push_back(e.path().filename().string());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"بوست مربع", "ستوري وريلز وتيكتوك", "صورة بروفايل", "غلاف فيسبوك"}));
  for (int preset : {0, 2, 3, 5}) {
    const auto& p = SOCIAL_PRESETS[static_cast<size_t>(preset)];
    for (const char* name : {"one.jpg", "two.jpg", "three.jpg"}) {
      SCOPED_TRACE(std::string(p.folder) + "/" + name);
      const Image written = imaging::open_image(folder_of(preset) / name);
      EXPECT_EQ(written.pixels.size(), cv::Size(p.width, p.height));
    }
  }
  EXPECT_FALSE(fs::exists(root() / "b" / "مقاسات سوشيال"));
  // Each file is the fitted photo as a JPEG of quality 92.
  imaging::JpegOptions q92;
  q92.quality = 92;
  EXPECT_EQ(file_bytes(folder_of(3) / "three.jpg"),
            imaging::encode_jpeg(SocialSizes::fit(imaging::open_image(files[2]), {1640, 624}, BLURRED), q92));
}

TEST_F(SocialBatch, SameNamesCollideAndTheLaterPhotoWins) {
  const std::vector<std::string> files = {plain_photo(root() / "a" / "a.png", {230, 30, 30}),
                                          plain_photo(root() / "a" / "a.webp", {30, 230, 30})};
  EXPECT_EQ(tools::write_social_sizes(files, presets({0, 2}), CROP, tools::social_root(files.front())), 4);
  for (int preset : {0, 2}) {
    const fs::path folder = folder_of(preset);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(near(imaging::open_image(folder / "a.jpg").pixels.at<cv::Vec3b>(300, 300), {30, 230, 30}, 12));
  }
}

// A JPEG holds no transparency: clear pixels are white in every mode, never
// the colour stored under them.
TEST_F(SocialBatch, ATransparentPngIsLaidOnWhite) {
  const fs::path png = root() / "a" / "clear.png";
  fs::create_directories(png.parent_path());
  imaging::save_image(Image::blank(80, 60, Mode::RGBA, cv::Scalar(10, 200, 30, 0)), png);
  ASSERT_EQ(imaging::open_image(png).mode, Mode::RGBA);
  for (const std::string& mode : {BLURRED, CROP, WHITE}) {
    SCOPED_TRACE(mode);
    tools::write_social_sizes({png.string()}, presets({5}), mode, tools::social_root(png.string()));
    const Image out = imaging::open_image(folder_of(5) / "clear.jpg");
    EXPECT_TRUE(near(out.pixels.at<cv::Vec3b>(320, 320), {255, 255, 255}, 6)) << out.pixels.at<cv::Vec3b>(320, 320);
  }
}

TEST_F(SocialBatch, APhotoThatCannotBeOpenedEndsTheBatchAndWhatWasWrittenStays) {
  const fs::path broken = root() / "a" / "broken.jpg";
  const std::string good = plain_photo(root() / "a" / "good.jpg");
  std::ofstream(broken) << "not a photo";
  const std::string good_bytes = file_bytes(good);
  const std::vector<std::string> files = {good, broken.string(), plain_photo(root() / "a" / "later.jpg")};
  EXPECT_THROW(tools::write_social_sizes(files, presets({0, 2}), BLURRED, tools::social_root(good)),
               imaging::ImageError);
  // Photo by photo: the good one is in every preset's folder, the later one in none.
  for (int preset : {0, 2}) {
    EXPECT_TRUE(fs::exists(folder_of(preset) / "good.jpg"));
    EXPECT_FALSE(fs::exists(folder_of(preset) / "later.jpg"));
  }
  EXPECT_EQ(file_bytes(good), good_bytes);
  EXPECT_EQ(file_bytes(broken), "not a photo");
}

// Two 168-megapixel photos, each for two presets: each is decoded once and
// not both at the same time, so the peak stays within the memory budget plus
// one decoded copy (making them all at once held four copies and more).
TEST_F(SocialBatch, HugePhotosAreDecodedOnceEachAndNotTogether) {
  const fs::path huge = root() / "a" / "huge.png", again = root() / "a" / "again.png";
  const size_t copy = testing::write_huge_flat_png(huge);
  fs::copy_file(huge, again);
  ASSERT_TRUE(testing::reset_peak_memory());
  const size_t before = testing::resident_memory();
  EXPECT_EQ(tools::write_social_sizes({huge.string(), again.string()}, presets({0, 5}), CROP,
                                      tools::social_root(huge.string())),
            4);
  EXPECT_LE(testing::peak_memory() - before, core::picture_budget() + copy);
  EXPECT_TRUE(near(imaging::open_image(folder_of(5) / "again.jpg").pixels.at<cv::Vec3b>(320, 320), {40, 90, 200}, 3));
}

// A JPEG decoded at a reduced scale still gives the frame the full decoding
// gives: 48 to 55 dB apart here, where a box put in the wrong place or
// scale gives under 20.
TEST_F(SocialBatch, AReducedDecodingGivesTheSameFrame) {
  Image source = Image::blank(3400, 2600, Mode::RGB);
  for (int i = 0; i < 40; ++i)
    cv::circle(source.pixels, {85 * i, 65 * i}, 60 + 9 * (i % 9), cv::Scalar(37 * i % 256, 91 * i % 256, 53 * i % 256),
               cv::FILLED);
  const fs::path jpg = root() / "big.jpg";
  imaging::save_image(source, jpg, 95);
  const Image whole = imaging::open_image(jpg);
  for (int preset : {0, 5}) {  // decoded at 1/2 and at 1/4
    const auto& p = SOCIAL_PRESETS[static_cast<size_t>(preset)];
    const imaging::OpenOptions cover{imaging::OpenOptions::Reduce::cover, p.width, p.height};
    ASSERT_LE(imaging::open_image_reduced(jpg, cover).scale, preset == 0 ? 0.5 : 0.25);
    for (const std::string& mode : {BLURRED, CROP, WHITE}) {
      SCOPED_TRACE(std::string(p.label) + " " + mode);
      const Image reduced = tools::social_frame(jpg, {p.width, p.height}, mode);
      EXPECT_GT(cv::PSNR(reduced.pixels, SocialSizes::fit(whole, {p.width, p.height}, mode).pixels), 40);
    }
  }
  // The batch decodes the photo once for both and halves it for the smaller
  // (a JPEG of quality 92 again, so a little further off).
  ASSERT_EQ(tools::write_social_sizes({jpg.string()}, presets({0, 5}), BLURRED, root() / "out"), 2);
  for (int preset : {0, 5}) {
    const auto& p = SOCIAL_PRESETS[static_cast<size_t>(preset)];
    SCOPED_TRACE(p.label);
    const Image written = imaging::open_image(root() / "out" / p.folder / "big.jpg");
    EXPECT_GT(cv::PSNR(written.pixels, SocialSizes::fit(whole, {p.width, p.height}, BLURRED).pixels), 32);
  }
}

// ---------------------------------------------------------------- the page

// Records the title and message of a warning too.
class WarningDialogs : public testing::ScriptedDialogs {
 public:
  void warning(const tk::Widget&, const std::string& title, const std::string& message,
               const std::string&) override {
    asked.push_back("warning " + title + " " + message);
  }
};

class SocialSizesPage : public testing::ToolPageTest<SocialSizes, WarningDialogs> {
 protected:
  void choose(const std::vector<std::string>& files) { choose_in(*tool_.list, files); }
  std::string text() const { return text_of(tool_.out); }
  // Presses the button and waits for the batch's report.
  void run_and_wait() {
    tool_.button.call({"invoke"});
    ASSERT_EQ(text(), shown_lines("شغالين..."));
    for (int i = 0; i < 500 && text() == shown_lines("شغالين..."); ++i) pump(20);
  }
};

TEST_F(SocialSizesPage, PresetsInTwoColumnsAndTheBlurredModeFirst) {
  ASSERT_EQ(tool_.checks.size(), SOCIAL_PRESETS.size());
  for (size_t i = 0; i < SOCIAL_PRESETS.size(); ++i) {
    SCOPED_TRACE(SOCIAL_PRESETS[i].label);
    EXPECT_EQ(tool_.checks[i].first, SOCIAL_PRESETS[i].label);
    EXPECT_EQ(tool_.checks[i].second.get(), i == 0 || i == 2);
  }
  // Each check box in its grid cell: row i / 2, the even ones on the right.
  int found = 0;
  for (const tk::Widget& frame : page_.children()) {
    for (const tk::Widget& box : frame.children()) {
      if (box.command_class() != "ttk::checkbutton") continue;
      const std::string label = box.cget("-text");
      for (size_t i = 0; i < SOCIAL_PRESETS.size(); ++i) {
        if (label != SOCIAL_PRESETS[i].label) continue;
        ++found;
        const std::string info = tk::call({"grid", "info", box.path()}).str();
        EXPECT_NE(info.find("-row " + std::to_string(i / 2) + " "), std::string::npos) << info;
        EXPECT_NE(info.find("-column " + std::to_string(1 - i % 2) + " "), std::string::npos) << info;
        EXPECT_NE(info.find("-sticky e"), std::string::npos) << info;
        EXPECT_EQ(box.cget("-variable"), tool_.checks[i].second.name());
      }
    }
  }
  EXPECT_EQ(found, 6);
  EXPECT_EQ(tool_.mode->get(), BLURRED);
  EXPECT_EQ(tool_.mode_box.cget("-state"), "readonly");
  EXPECT_EQ(tool_.button.cget("-style"), "Accent.TButton");
}

TEST_F(SocialSizesPage, WithoutAPhotoOrAPresetItOnlyWarns) {
  const std::string warning = "warning تنبيه اختار صور ومقاس واحد على الأقل";
  tool_.button.call({"invoke"});
  choose({plain_photo(home_.root() / "p.jpg")});
  for (auto& [label, ticked] : tool_.checks) ticked.set(false);
  tool_.button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{warning, "open many", warning}));
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(fs::exists(home_.root() / "مقاسات سوشيال"));
}

TEST_F(SocialSizesPage, TheDefaultsWriteTwoFilesThenReportAndOpenTheFolder) {
  choose({plain_photo(home_.root() / "shop" / "p.jpg")});
  run_and_wait();
  const fs::path folder = home_.root() / "shop" / "مقاسات سوشيال";
  EXPECT_EQ(text(), shown_lines("خلصنا ✔ 2 صورة في:\n" + folder.string()));
  EXPECT_EQ(opener_.take([this](int ms) { pump(ms); }), folder.string());
  EXPECT_TRUE(fs::exists(folder / "بوست مربع" / "p.jpg"));
  EXPECT_TRUE(fs::exists(folder / "ستوري وريلز وتيكتوك" / "p.jpg"));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator()), 4);
}

TEST_F(SocialSizesPage, ABrokenPhotoShowsTheErrorAndOpensNothing) {
  // A picture when chosen, and no more when its turn comes.
  const fs::path broken = home_.root() / "broken.jpg";
  imaging::save_image(imaging::Image::blank(8, 8, imaging::Mode::RGB), broken);
  choose({broken.string()});
  std::ofstream(broken) << "not a photo";
  std::string error;
  try {
    imaging::open_image(broken);
  } catch (const imaging::ImageError& e) {
    error = e.what();
  }
  ASSERT_FALSE(error.empty());
  tool_.mode->set(CROP);
  run_and_wait();
  EXPECT_EQ(text(), shown_lines("حصل خطأ: " + error));
  EXPECT_FALSE(opener_.any());
}

}  // namespace
}  // namespace kelvaro
