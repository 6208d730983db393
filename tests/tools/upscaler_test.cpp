// The upscaler: the classical path, the tiled model path through the real
// ONNX Runtime on a tiny ×4 model whose output is known, the size guard, the
// batch, and the page driven under X.
#include "tools/upscaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "core/folders.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "model/background_model.h"
#include "support/file_bytes.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tiny_model.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "support/pixels.h"
#include "theme/theme.h"

namespace kelvaro {
namespace {

using testing::noise_picture;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using tools::UpscaleSettings;

cv::Mat nearest(const cv::Mat& src, int factor) {
  cv::Mat out;
  cv::resize(src, out, cv::Size(), factor, factor, cv::INTER_NEAREST);
  return out;
}

double sharpness(const cv::Mat& rgb) {
  cv::Mat grey, edges;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  cv::Laplacian(grey, edges, CV_64F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(edges, mean, deviation);
  return deviation[0];
}

// A BMP whose header states a size and that holds no pixels: the size guard
// must refuse it from the header alone.
fs::path bmp_header(const fs::path& path, int32_t width, int32_t height) {
  std::string bytes(54, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  put32(2, 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bytes[26] = 1;
  bytes[28] = 24;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(UpscalerClassical, EachFactorGivesItsExactSizeAndKeepsAFlatColour) {
  const Image flat = Image::blank(100, 80, Mode::RGB, cv::Scalar(200, 120, 40));
  for (int scale : {2, 3, 4}) {
    SCOPED_TRACE(scale);
    const Image out = tools::enhance(flat, {scale, 5, 60}, nullptr);
    EXPECT_EQ(out.mode, Mode::RGB);
    EXPECT_EQ(out.width(), 100 * scale);
    EXPECT_EQ(out.height(), 80 * scale);
    EXPECT_LE(cv::norm(out.pixels, cv::Mat(out.pixels.size(), CV_8UC3, cv::Scalar(200, 120, 40)), cv::NORM_INF), 2);
  }
}

// The sliders act: sharpening raises the edges' contrast and 0 leaves it out;
// the strong denoiser flattens noise that no denoising keeps.
TEST(UpscalerClassical, SharpnessAndDenoisingActInTheirDirection) {
  Image edge = Image::blank(60, 60, Mode::RGB, cv::Scalar(40, 40, 40));
  cv::rectangle(edge.pixels, cv::Rect(20, 20, 20, 20), cv::Scalar(220, 220, 220), cv::FILLED);
  EXPECT_GT(sharpness(tools::enhance(edge, {2, 0, 150}, nullptr).pixels),
            1.2 * sharpness(tools::enhance(edge, {2, 0, 0}, nullptr).pixels));

  Image grainy = Image::blank(80, 80, Mode::RGB, cv::Scalar(128, 128, 128));
  cv::Mat grain(80, 80, CV_8UC3);
  cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(12));
  grainy.pixels += grain;
  auto spread = [](const Image& im) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(im.pixels, mean, deviation);
    return deviation[0];
  };
  EXPECT_LT(spread(tools::enhance(grainy, {2, 10, 0}, nullptr)),
            0.5 * spread(tools::enhance(grainy, {2, 0, 0}, nullptr)));
}

TEST(UpscalerClassical, AlphaIsDroppedKeepingTheStoredColours) {
  Image clear = Image::blank(30, 20, Mode::RGBA, cv::Scalar(10, 200, 90, 0));
  const Image out = tools::enhance(clear, {2, 0, 0}, nullptr);
  EXPECT_EQ(out.mode, Mode::RGB);
  EXPECT_LE(cv::norm(out.pixels, cv::Mat(40, 60, CV_8UC3, cv::Scalar(10, 200, 90)), cv::NORM_INF), 2);
}

// Enhanced in bands, a picture must come out as OpenCV's one call on the
// whole gives it: a seam, a band's margin kept or a band placed off shows as
// rows of differences. The picture has flat areas (where one row passes the
// most on to the next), edges and grain; a budget of about 300 rows makes
// eleven bands, the last shorter than the others.
TEST(UpscalerClassical, DetailEnhancementInBandsIsTheWholePicturesOwn) {
  cv::Mat picture(1000, 240, CV_8UC3);
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x)
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(y / 4), static_cast<uint8_t>(x), 90);
  cv::rectangle(picture, cv::Rect(40, 300, 120, 260), cv::Scalar(230, 40, 200), cv::FILLED);
  cv::Mat grain(picture.size(), CV_8UC3);
  cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(10));
  picture.rowRange(600, 1000) += grain.rowRange(600, 1000);
  cv::Mat whole;
  cv::detailEnhance(picture, whole, 6, 0.12f);

  const size_t budget = 300 * static_cast<size_t>(picture.cols) * tools::DETAIL_BYTES_PER_PIXEL;
  const cv::Mat banded = tools::detail_enhance(picture, budget);
  ASSERT_EQ(banded.size(), picture.size());
  cv::Mat difference;
  cv::absdiff(banded, whole, difference);
  EXPECT_LE(testing::max_difference(banded, whole), 1);
  EXPECT_LE(cv::countNonZero(difference.reshape(1)), 3) << "of " << difference.total() * 3 << " samples";
  // A picture within the budget is one call, exactly.
  EXPECT_EQ(testing::max_difference(tools::detail_enhance(picture, size_t{1} << 30), whole), 0);
}

// Denoised in bands, a picture must come out as OpenCV's one call on the
// whole gives it, to the sample: a margin short of the denoiser's reach or a
// band placed off shows as rows of differences. Three bands, the last one
// taller; each is told as it ends.
TEST(UpscalerClassical, DenoisingInBandsIsTheWholePicturesOwn) {
  cv::Mat picture(3 * 32 * tools::DENOISE_MARGIN + 50, 90, CV_8UC3);
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x)
      picture.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(y / 6), static_cast<uint8_t>(2 * x), 120);
  cv::Mat grain(picture.size(), CV_8UC3);
  cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(12));
  picture += grain;
  cv::Mat whole;
  cv::fastNlMeansDenoisingColored(picture, whole, 5, 5, 7, 21);
  std::vector<double> seen;
  const cv::Mat banded = tools::denoise(picture, 5, [&](double f) { seen.push_back(f); });
  EXPECT_EQ(testing::max_difference(banded, whole), 0);
  EXPECT_EQ(seen, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
}

TEST(UpscalerSettings, TextsOfThePage) {
  EXPECT_EQ(tools::scale_of("×2"), 2);
  EXPECT_EQ(tools::scale_of("×4"), 4);
  EXPECT_EQ(tools::scale_of("4"), 0);
  EXPECT_EQ(tools::denoise_of("لا"), 0);
  EXPECT_EQ(tools::denoise_of("خفيف"), 5);
  EXPECT_EQ(tools::denoise_of("قوي"), 10);
}

// The tiny model gives each pixel back as a 4 × 4 block of itself, so the
// whole result must be the nearest ×4 of the photo, byte for byte: a seam, a
// context row kept, or a tile placed one pixel off shows.
TEST(UpscaleModelTiles, TheResultIsTheModelsFunctionOfTheWholePhoto) {
  const model::UpscaleModel model(testing::test_model("nearest_x4.onnx"));
  struct Case {
    int width, height;
  };
  // One tile; exact tiles; the 2 × 3 tiles of a 500 × 300 photo; a last
  // tile of one pixel; a photo narrower than its context.
  for (const Case c : {Case{37, 21}, Case{384, 192}, Case{500, 300}, Case{193, 385}, Case{5, 410}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Image photo = noise_picture(c.width, c.height, c.width);
    std::vector<double> seen;  // the share of tiles run, told after each
    const cv::Mat out = model.upscale_x4(photo.pixels, nullptr, [&](double f) { seen.push_back(f); });
    ASSERT_EQ(out.size(), cv::Size(4 * c.width, 4 * c.height));
    EXPECT_EQ(cv::norm(out, nearest(photo.pixels, 4), cv::NORM_INF), 0);
    const int tiles = ((c.width + model::TILE - 1) / model::TILE) * ((c.height + model::TILE - 1) / model::TILE);
    ASSERT_EQ(seen.size(), static_cast<size_t>(tiles));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  }
}

TEST(UpscaleModelTiles, SmallerFactorsAreTheModelsX4ReducedByArea) {
  const model::UpscaleModel model(testing::test_model("nearest_x4.onnx"));
  const Image photo = noise_picture(250, 203);
  // Area reduction of 4 × 4 blocks to ×2 is exact: 2 × 2 blocks.
  const Image twice = tools::enhance(photo, {2, 10, 150}, &model);
  EXPECT_EQ(cv::norm(twice.pixels, nearest(photo.pixels, 2), cv::NORM_INF), 0);
  const Image thrice = tools::enhance(photo, {3, 0, 0}, &model);
  EXPECT_EQ(thrice.pixels.size(), cv::Size(750, 609));
  cv::Mat expected;
  cv::resize(nearest(photo.pixels, 4), expected, cv::Size(750, 609), 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(thrice.pixels, expected, cv::NORM_INF), 0);
}

// A batch and a comparison may ask for the model at once: one session serves
// both, and both results are whole.
TEST(UpscaleModelTiles, TwoThreadsAtOnceShareTheSession) {
  const model::UpscaleModel model(testing::test_model("nearest_x4.onnx"));
  EXPECT_FALSE(model.session_exists());
  const Image a = noise_picture(300, 200, 1), b = noise_picture(200, 300, 2);
  cv::Mat out_a, out_b;
  std::thread other([&] { out_a = model.upscale_x4(a.pixels); });
  out_b = model.upscale_x4(b.pixels);
  other.join();
  EXPECT_TRUE(model.session_exists());
  EXPECT_EQ(cv::norm(out_a, nearest(a.pixels, 4), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(out_b, nearest(b.pixels, 4), cv::NORM_INF), 0);
}

TEST(UpscaleModelTiles, AModelOutsideTheContractIsRefusedInArabic) {
  const Image photo = noise_picture(40, 30);
  // Half the size it should give; a model fixed at 320 × 320.
  for (const char* name : {"half_x4.onnx", "mean.onnx"}) {
    SCOPED_TRACE(name);
    const model::UpscaleModel model(testing::test_model(name));
    try {
      model.upscale_x4(photo.pixels);
      ADD_FAILURE() << "no failure";
    } catch (const model::ModelError& e) {
      EXPECT_NE(std::string(e.what()).find("موديل التكبير"), std::string::npos) << e.what();
    }
  }
}

TEST(UpscalerSizeGuard, RefusesOverTheLimitNamingTheLargestFactorThatFits) {
  struct Case {
    long long width, height;
    int scale;
    bool model;
    const char* says;  // nullptr: fits
  };
  const Case cases[] = {
      {4000, 3000, 4, false, nullptr},  // 192 MP
      {4000, 3000, 4, true, nullptr},
      {4600, 3500, 4, false, "أكبر تكبير ينفع لها ×3"},  // 258 MP; ×3 is 145 MP
      {7000, 5000, 4, false, "أكبر تكبير ينفع لها ×2"},  // ×3 is 315 MP, ×2 140 MP
      {8000, 8000, 2, false, "على أي تكبير"},
      // The model makes the ×4 before reducing it: ×2 needs it all the same.
      {4000, 4000, 2, true, "على أي تكبير"},
      // Just over the limit: the two figures still read differently.
      {7815, 8000, 2, false, "الناتج هيبقى 250.1 ميجابكسل وأقصى حاجة 250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " ×" + std::to_string(c.scale));
    if (c.says == nullptr) {
      EXPECT_NO_THROW(tools::check_enlargement(c.width, c.height, c.scale, c.model));
      continue;
    }
    try {
      tools::check_enlargement(c.width, c.height, c.scale, c.model);
      ADD_FAILURE() << "not refused";
    } catch (const imaging::ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("250"), std::string::npos) << e.what();
    }
  }
}

class UpscaleBatch : public testing::TempHomeTest {
 protected:
  std::string photo(const std::string& name, int width = 60, int height = 40) {
    const fs::path path = root() / core::utf8_path(name);
    imaging::save_image(noise_picture(width, height), path);
    return core::utf8_string(path);
  }
};

TEST_F(UpscaleBatch, OutputsAreNamedAfterTheirSourceAndReplacedOnTheNextRun) {
  const std::string a = photo("a.png");
  std::atomic<int> done{0};
  const auto settings = [] { return UpscaleSettings{2, 0, 0}; };
  const std::vector<fs::path> out = tools::upscale_photos({a}, settings, nullptr, done);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], root() / core::utf8_path("a - مكبرة 2x.png"));
  EXPECT_EQ(done.load(), 1);
  const Image written = imaging::open_image(out[0]);
  EXPECT_EQ(written.width(), 120);
  EXPECT_EQ(written.mode, Mode::RGB);

  EXPECT_EQ(tools::upscale_photos({a}, settings, nullptr, done), out);  // replaced, not "(2)"
  const std::vector<fs::path> again = tools::upscale_photos({core::utf8_string(out[0])}, settings, nullptr, done);
  EXPECT_EQ(again[0], root() / core::utf8_path("a - مكبرة 2x - مكبرة 2x.png"));
  EXPECT_EQ(tools::upscaled_path(root() / "p.jpg", 3), root() / core::utf8_path("p - مكبرة 3x.png"));
}

// Each photo reads the settings afresh: a change during the batch applies to
// the photos that follow.
TEST_F(UpscaleBatch, SettingsAreReadForEachPhoto) {
  const std::vector<std::string> photos = {photo("one.png"), photo("two.png")};
  std::atomic<int> done{0};
  int asked = 0;
  const auto settings = [&] { return UpscaleSettings{asked++ < 2 ? 2 : 3, 0, 0}; };
  const std::vector<fs::path> out = tools::upscale_photos(photos, settings, nullptr, done);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(imaging::open_image(out[0]).width(), 120);
  EXPECT_EQ(out[1].filename(), core::utf8_path("two - مكبرة 3x.png"));
  EXPECT_EQ(imaging::open_image(out[1]).width(), 180);
}

// The batch says how far it is while a photo is worked, band by band, not
// only when each photo is done.
TEST_F(UpscaleBatch, ProgressMovesWithinEachPhoto) {
  // Tall enough for the denoiser to go in two bands.
  const std::vector<std::string> photos = {photo("a.png", 120, 900), photo("b.png", 120, 900)};
  std::atomic<int> done{0};
  std::vector<double> seen;
  tools::upscale_photos(photos, [] { return UpscaleSettings{2, 5, 60}; }, nullptr, done,
                        [&](double fraction) { seen.push_back(fraction); });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 0.5; }), 2)
      << "steps inside the first photo";
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0.5 && f < 1; }), 2)
      << "steps inside the second photo";
}

TEST_F(UpscaleBatch, APhotoTooLargeIsRefusedBeforeAnyIsEnlarged) {
  const std::vector<std::string> photos = {photo("small.png"),
                                           core::utf8_string(bmp_header(root() / "huge.bmp", 9000, 8000))};
  std::atomic<int> done{0};
  try {
    tools::upscale_photos(photos, [] { return UpscaleSettings{2, 0, 0}; }, nullptr, done);
    ADD_FAILURE() << "not refused";
  } catch (const imaging::ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("كبيرة"), std::string::npos) << e.what();
  }
  EXPECT_EQ(done.load(), 0);
  EXPECT_FALSE(fs::exists(root() / core::utf8_path("small - مكبرة 2x.png")));
}

TEST_F(UpscaleBatch, TheModelIsLookedForPackagedFirstThenInTheDataFolder) {
  testing::ScopedEnv resources("KELVARO_RESOURCES", (root() / "packaged").string());
  fs::create_directories(root() / "packaged");
  EXPECT_EQ(tools::model_file(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(core::data_path("")));  // made for the user to find

  const fs::path data = core::data_path(model::UPSCALE_MODEL_NAME);
  fs::copy_file(testing::test_model("nearest_x4.onnx"), data);
  EXPECT_EQ(tools::model_file(), data);
  fs::copy_file(testing::test_model("nearest_x4.onnx"), root() / "packaged" / model::UPSCALE_MODEL_NAME);
  EXPECT_EQ(tools::model_file(), root() / "packaged" / model::UPSCALE_MODEL_NAME);
}

// ---------------------------------------------------------------- the page

class UpscalerPage : public testing::ToolPageTest<tools::Upscaler> {
 protected:
  std::string photo(const std::string& name, int width = 60, int height = 40) {
    const fs::path path = dir() / name;
    imaging::save_image(noise_picture(width, height), path);
    return path.string();
  }
  // Until the batch's completion has said something.
  std::string wait_for_status() {
    for (int i = 0; i < 500 && label_text(tool_.status).empty(); ++i) pump(20);
    return label_text(tool_.status);
  }
};

TEST_F(UpscalerPage, StartsWithThePagesDefaultsAndAsksForPhotosFirst) {
  EXPECT_EQ(tool_.scale->get(), "×2");
  EXPECT_EQ(tool_.denoise->get(), "خفيف");
  EXPECT_EQ(tool_.settings(), (UpscaleSettings{2, 5, 60}));
  EXPECT_EQ(tool_.ai, std::nullopt);
  EXPECT_EQ(label_text(tool_.status), "");
  tool_.run_button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>{"info تنبيه ضيف صور الأول"});
  tool_.compare_button.call({"invoke"});  // nothing, and no message
  EXPECT_EQ(dialogs_->asked.size(), 1u);
}

// The slider's position is read truncated; the settings follow the widgets.
TEST_F(UpscalerPage, TheSettingsFollowTheControls) {
  tool_.scale->set("×4");
  tool_.denoise->set("قوي");
  tool_.sharp->set(87.9);
  EXPECT_EQ(tool_.settings(), (UpscaleSettings{4, 10, 87}));
  tool_.denoise->set("لا");
  tool_.sharp->set(0);
  EXPECT_EQ(tool_.settings(), (UpscaleSettings{4, 0, 0}));
}

TEST_F(UpscalerPage, ABatchWritesEachPhotoAndShowsTheLast) {
  choose_in(*tool_.files, {photo("one.png"), photo("two.jpg", 30, 50)});
  tool_.scale->set("×3");
  tool_.run_button.call({"invoke"});
  EXPECT_EQ(wait_for_status(), "✔ اتكبّر 2 صورة");
  EXPECT_EQ(tool_.prog.cget("-value"), "100.0");
  EXPECT_EQ(shown(), (dir() / "two - مكبرة 3x.png").string());
  EXPECT_EQ(imaging::open_image(dir() / "one - مكبرة 3x.png").width(), 180);
  EXPECT_EQ(imaging::open_image(dir() / "two - مكبرة 3x.png").height(), 150);
}

// A new run starts from an empty bar and clears the last run's line.
TEST_F(UpscalerPage, ASecondRunClearsTheLastLineAndTheBar) {
  choose_in(*tool_.files, {photo("one.png")});
  tool_.run_button.call({"invoke"});
  ASSERT_EQ(wait_for_status(), "✔ اتكبّر 1 صورة");
  ASSERT_EQ(std::stod(tool_.prog.cget("-value")), 100.0);
  tool_.run_button.call({"invoke"});
  EXPECT_EQ(label_text(tool_.status), "");
  EXPECT_EQ(std::stod(tool_.prog.cget("-value")), 0.0);
  EXPECT_EQ(wait_for_status(), "✔ اتكبّر 1 صورة");
}

TEST_F(UpscalerPage, AFailureEndsTheBatchWithItsMessage) {
  // A picture when chosen, and no more by the time its turn comes.
  choose_in(*tool_.files, {photo("good.png"), photo("broken.png")});
  std::ofstream(dir() / "broken.png") << "not a photo";
  tool_.run_button.call({"invoke"});
  const std::string said = wait_for_status();
  EXPECT_EQ(said.rfind("✖ ", 0), 0u) << said;
  EXPECT_TRUE(fs::exists(dir() / "good - مكبرة 2x.png"));
}

// The comparison: After on the left, Before in blocks on the right, a gap of
// white between them, in a window of its own that keeps its picture.
TEST_F(UpscalerPage, TheComparisonShowsAfterBesideBeforeInItsOwnWindow) {
  choose_in(*tool_.files, {photo("big.png", 600, 450), photo("other.png")});
  tool_.compare_button.call({"invoke"});
  tool_.compare_button.call({"invoke"});
  ASSERT_EQ(tool_.cmp->size(), 2u);
  const std::string first = tool_.cmp->begin()->first;
  EXPECT_EQ(tk::call({"wm", "title", first}).str(), "قبل ← → بعد");
  // 300 × 225 enlarged ×2 is 600 × 450; twice that and the gap is 1210 wide,
  // shown reduced to fit 1200 × 700.
  const std::string image = tk::call({"lindex", tk::call({"winfo", "children", first}).str(), "0"}).str();
  const std::string photo_name = tk::call({image, "cget", "-image"}).str();
  EXPECT_EQ(tk::call({"image", "width", photo_name}).as_int(), 1200);
  EXPECT_EQ(tk::call({"image", "height", photo_name}).as_int(), 446);
  tk::call({"destroy", first});
  pump(20);
  EXPECT_EQ(tool_.cmp->size(), 1u);
}

TEST_F(UpscalerPage, AModelInTheDataFolderIsUsedAndSaidInGreen) {
  fs::copy_file(testing::test_model("nearest_x4.onnx"), core::data_path(model::UPSCALE_MODEL_NAME));
  tools::Upscaler tool;
  const tk::Widget page = tk::Widget::create("ttk::frame", root());
  tool.build(page);
  ASSERT_TRUE(tool.ai.has_value());
  EXPECT_EQ(label_text(tool.status), "✔ وضع الذكاء الاصطناعي شغال (لقيت ملف النموذج)");
  EXPECT_EQ(tool.status.cget("-foreground"), theme::FG_MAP().at("#16a34a"));  // the green as the theme shows it
  // The model's own result: each pixel as a 2 × 2 block at ×2.
  const fs::path source = photo("m.png", 50, 30);
  choose_in(*tool.files, {source.string()});
  tool.run_button.call({"invoke"});
  for (int i = 0; i < 500 && label_text(tool.status).find("اتكبّر") == std::string::npos; ++i) pump(20);
  EXPECT_EQ(label_text(tool.status), "✔ اتكبّر 1 صورة");
  EXPECT_EQ(cv::norm(imaging::open_image(dir() / "m - مكبرة 2x.png").pixels,
                     nearest(imaging::open_image(source).pixels, 2), cv::NORM_INF),
            0);
  EXPECT_TRUE(tool.model->session_exists());
}

}  // namespace
}  // namespace kelvaro
