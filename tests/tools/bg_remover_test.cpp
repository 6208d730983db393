// The background remover: its batch through the real ONNX Runtime on the
// tiny model, and its page driven under X.
#include "tools/bg_remover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/folders.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "model/background_model.h"
#include "support/file_bytes.h"
#include "support/local_site.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tiny_model.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "ui/blocks.h"
#include "support/pixels.h"

namespace kelvaro {
namespace {

using testing::near;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

// A dark photo with a bright square in the middle (the tiny model's
// foreground), written as PNG or JPEG by its extension.
std::string square_photo(const fs::path& path, cv::Scalar square = cv::Scalar(240, 220, 200), int w = 200, int h = 150) {
  // At the default 200 by 150 the square covers x 50 to 149 and y 37 to 111. Tests therefore read
  // (100, 75) for the foreground and points such as (2, 2) for the background.
  Image im = Image::blank(w, h, Mode::RGB, cv::Scalar(20, 30, 40));
  cv::rectangle(im.pixels, cv::Rect(w / 4, h / 4, w / 2, h / 2), square, cv::FILLED);
  // Makes the missing parent folders, so tests can name nested paths, even one inside the output
  // folder, before anything else has created them.
  fs::create_directories(path.parent_path());
  imaging::save_image(im, path);
  return path.string();
}

class RemoveBackgrounds : public testing::TempHomeTest {
 protected:
  // Progress values in the order they were reported. run() appends and does not clear, so a test
  // that checks positions has to do so after a single run.
  std::vector<double> reports_;
  tools::RemovedBatch run(const std::vector<std::string>& files, const std::string& mode,
                          const std::string& colour = "#ffffff") {
    return tools::remove_backgrounds(files, mode, colour, [&](double p) { reports_.push_back(p); });
  }
};

TEST_F(RemoveBackgrounds, ThreePhotosFromTwoFoldersLandBesideTheFirst) {
  // Putting the model in place first means the batch has nothing to fetch, which is why no report
  // comes before the first photo is done.
  testing::install_tiny_model();
  const std::vector<std::string> files = {square_photo(root() / "a" / "one.jpg"), square_photo(root() / "a" / "two.png"),
                                          square_photo(root() / "b" / "three.jpg")};
  const tools::RemovedBatch batch = run(files, tools::BACKGROUNDS[1]);
  EXPECT_EQ(batch.count, 3);
  // The first photo's folder decides where the whole batch goes, so three.jpg from folder b lands
  // here too and b gets no output folder of its own.
  const fs::path folder = root() / "a" / "بدون خلفية";
  EXPECT_EQ(fs::path(batch.folder), folder);
  for (const char* name : {"one.jpg", "two.jpg", "three.jpg"}) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_FALSE(fs::exists(root() / "b" / "بدون خلفية"));
  // No download: the bar waits at 0 until the first photo is done.
  ASSERT_EQ(reports_.size(), 3u);
  // The first 30 percent belongs to the download even when there is none, and the photos share the
  // other 70: 30 + 70 / 3 = 53.33, then 30 + 140 / 3 = 76.67, then 100.
  EXPECT_NEAR(reports_[0], 53.33, 0.01);
  EXPECT_NEAR(reports_[1], 76.67, 0.01);
  EXPECT_EQ(reports_[2], 100);
}

TEST_F(RemoveBackgrounds, EachBackgroundChoiceWritesItsFile) {
  testing::install_tiny_model();
  const std::string source = square_photo(root() / "p.jpg");
  const Image original = imaging::open_image(source);
  const fs::path folder = root() / "بدون خلفية";

  run({source}, tools::BACKGROUNDS[0]);
  const Image png = imaging::open_image(folder / "p.png");
  ASSERT_EQ(png.mode, Mode::RGBA);
  cv::Mat rgb;
  // Dropping alpha leaves the colours, which must equal the decoded photo exactly, even where the
  // cut-out is transparent. PNG loses nothing, so no tolerance is needed.
  cv::cvtColor(png.pixels, rgb, cv::COLOR_RGBA2RGB);
  EXPECT_EQ(cv::norm(rgb, original.pixels, cv::NORM_INF), 0);  // the photo's own colours
  EXPECT_EQ(cv::norm(png.pixels, model::cut_out(original).pixels, cv::NORM_INF), 0);

  struct Case {
    const char* mode;
    const char* colour;
    cv::Scalar canvas;
  };
  // The white choice is handed red on purpose: its canvas must still be white, so the colour
  // counts for the third choice alone. There #1e90ff is (30, 144, 255).
  for (const Case& c : {Case{tools::BACKGROUNDS[1], "#ff0000", {255, 255, 255}},
                        Case{tools::BACKGROUNDS[2], "#1e90ff", {30, 144, 255}}}) {
    SCOPED_TRACE(c.mode);
    // Both cases write p.jpg, so the second run has to replace the first one's result for the
    // check below to see its blue canvas.
    run({source}, c.mode, c.colour);
    const Image jpg = imaging::open_image(folder / "p.jpg");
    EXPECT_EQ(jpg.mode, Mode::RGB);
    const Image expected = imaging::flatten(model::cut_out(original), c.canvas);
    // Two background points and the centre of the square are compared, with a tolerance of 6
    // because the JPEG encoding shifts colours slightly.
    for (cv::Point p : {cv::Point(2, 2), cv::Point(100, 75), cv::Point(190, 140)})
      EXPECT_TRUE(near(jpg.pixels.at<cv::Vec3b>(p), expected.pixels.at<cv::Vec3b>(p), 6)) << p;
  }
}

TEST_F(RemoveBackgrounds, TheLaterOfTwoSameNamedPhotosWins) {
  testing::install_tiny_model();
  const std::vector<std::string> files = {square_photo(root() / "a.jpg", cv::Scalar(240, 40, 40)),
                                          square_photo(root() / "a.png", cv::Scalar(40, 240, 40))};
  // The count is of photos handled, not files left: both sources become a.jpg, so two are counted
  // while the folder holds one, in the green of the later photo.
  EXPECT_EQ(run(files, tools::BACKGROUNDS[1]).count, 2);
  const fs::path folder = root() / "بدون خلفية";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_TRUE(near(imaging::open_image(folder / "a.jpg").pixels.at<cv::Vec3b>(75, 100), {40, 240, 40}, 40));
}

// A cut-out chosen again from the output folder is never written over: the
// new cut-outs take the next free names.
TEST_F(RemoveBackgrounds, AnEarlierCutOutChosenAgainStaysAsItWas) {
  testing::install_tiny_model();
  const fs::path folder = root() / "بدون خلفية";
  // Two bright squares (the tiny model's foreground), one warm, one cold.
  const std::vector<std::string> files = {square_photo(root() / "a.jpg", cv::Scalar(250, 200, 150)),
                                          square_photo(folder / "a.jpg", cv::Scalar(150, 200, 250))};
  // Read after square_photo wrote the file and before the batch runs, so it holds the source as
  // chosen.
  const std::string before = testing::file_bytes(folder / "a.jpg");
  EXPECT_EQ(run(files, tools::BACKGROUNDS[1]).count, 2);
  EXPECT_EQ(testing::file_bytes(folder / "a.jpg"), before);
  // a.jpg in the output folder is itself a source, so its name is taken for both results. Names
  // follow the order of the input: the warm photo gets (2) and the cold one, chosen second, gets
  // (3).
  EXPECT_TRUE(near(imaging::open_image(folder / "a (2).jpg").pixels.at<cv::Vec3b>(75, 100), {250, 200, 150}, 30));
  EXPECT_TRUE(near(imaging::open_image(folder / "a (3).jpg").pixels.at<cv::Vec3b>(75, 100), {150, 200, 250}, 30));
}

TEST_F(RemoveBackgrounds, ABadPhotoEndsTheBatchAndKeepsWhatWasWritten) {
  testing::install_tiny_model();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // batch opens the file.
  std::ofstream(root() / "broken.jpg") << "not a photo";
  // The broken file sits in the middle: good.jpg shows that results written before the failure
  // stay, and never.jpg that the batch stops there instead of skipping on.
  const std::vector<std::string> files = {square_photo(root() / "good.jpg"), (root() / "broken.jpg").string(),
                                          square_photo(root() / "never.jpg")};
  EXPECT_THROW(run(files, tools::BACKGROUNDS[1]), std::exception);
  EXPECT_TRUE(fs::exists(root() / "بدون خلفية" / "good.jpg"));
  EXPECT_FALSE(fs::exists(root() / "بدون خلفية" / "never.jpg"));
  EXPECT_TRUE(fs::exists(root() / "broken.jpg"));
}

TEST_F(RemoveBackgrounds, TheFirstDownloadFillsTheFirstThirtyPercent) {
  // No tiny model is installed in this test, so the batch has to fetch one. The site and both
  // variables are locals that live until the test ends, so they are still in place while run()
  // downloads.
  testing::LocalSite site;
  site.route_file("/silueta.onnx", testing::test_model("mean.onnx"));
  testing::ScopedEnv url("KELVARO_MODEL_URL", site.base() + "/silueta.onnx");
  // The expected hash is worked out from the same file the site serves, so the two must be changed
  // together.
  testing::ScopedEnv hash("KELVARO_MODEL_SHA256", testing::sha256_hex(testing::test_model("mean.onnx")));
  run({square_photo(root() / "p.jpg")}, tools::BACKGROUNDS[0]);
  ASSERT_EQ(reports_.size(), 3u);  // before the one block, after it, after the photo
  EXPECT_EQ(reports_[0], 0);
  EXPECT_EQ(reports_[1], 30);
  EXPECT_EQ(reports_[2], 100);
}

// ---------------------------------------------------------------- the page

class BackgroundRemoverPage : public testing::ToolPageTest<tools::BackgroundRemover> {
 protected:
  std::string text() const { return text_of(tool_.out); }
  bool wait_for_button() {
    // The work goes on after the click returns, so the page is pumped until its button is usable
    // again, for at most 250 rounds. Reading the state once more afterwards tells a finished job
    // from a wait that ran out.
    for (int i = 0; i < 250 && tool_.btn.cget("-state") != "normal"; ++i) pump(20);
    return tool_.btn.cget("-state") == "normal";
  }
};

TEST_F(BackgroundRemoverPage, StartsOnWhiteAndAsksForPhotosFirst) {
  EXPECT_EQ(tool_.bg->get(), "بيضا (JPG)");
  EXPECT_EQ(tool_.color_btn.cget("-bg"), "#ffffff");
  EXPECT_GE(ui::contrast(tool_.color_btn.cget("-fg"), "#ffffff"), 4.5);  // its text shows on white
  EXPECT_EQ(tool_.color_btn.cget("-text"), "  اختار اللون  ");
  EXPECT_EQ(tool_.progress->load(), 0);
  tool_.btn.call({"invoke"});
  // The whole list is compared, so exactly one dialog may appear. The button staying normal shows
  // that no batch was started.
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>{"warning تنبيه اختار صور الأول"});
  EXPECT_EQ(tool_.btn.cget("-state"), "normal");
}

TEST_F(BackgroundRemoverPage, PickingAColourSwitchesTheChoiceAndWhiteStillGivesWhite) {
  // Dialogs take these answers in order: no value stands for a cancelled colour dialog, then comes
  // green. The photo's path is added later, for the file dialog.
  dialogs_->answers = {std::nullopt, "#00ff00"};
  tool_.color_btn.call({"invoke"});  // cancelled
  EXPECT_EQ(tool_.bg->get(), "بيضا (JPG)");
  tool_.color_btn.call({"invoke"});
  EXPECT_EQ(tool_.bg->get(), "لون تختاره (JPG)");
  EXPECT_EQ(tool_.color, "#00ff00");
  tool_.bg->set("بيضا (JPG)");

  testing::install_tiny_model();
  dialogs_->answers.push_back(square_photo(dir() / "shop" / "p.jpg"));
  tool_.list->add_button.call({"invoke"});
  tool_.btn.call({"invoke"});
  ASSERT_TRUE(wait_for_button());
  // The picked green stays on the colour button although white was chosen again, so the result
  // below proves that the choice, not the button, decides the canvas.
  EXPECT_EQ(tool_.color_btn.cget("-bg"), "#00ff00");
  const Image result = imaging::open_image(dir() / "shop" / "بدون خلفية" / "p.jpg");
  const Image white = imaging::flatten(model::cut_out(imaging::open_image(dir() / "shop" / "p.jpg")),
                                       cv::Scalar(255, 255, 255));
  EXPECT_TRUE(near(result.pixels.at<cv::Vec3b>(2, 2), white.pixels.at<cv::Vec3b>(2, 2), 6));
}

TEST_F(BackgroundRemoverPage, AFirstUseDownloadsThenReportsAndOpensTheFolder) {
  testing::LocalSite site;
  site.route_file("/silueta.onnx", testing::test_model("mean.onnx"), "full", 0.3);
  testing::ScopedEnv url("KELVARO_MODEL_URL", site.base() + "/silueta.onnx");
  testing::ScopedEnv hash("KELVARO_MODEL_SHA256", testing::sha256_hex(testing::test_model("mean.onnx")));
  // Two paths joined by a newline make up one answer, as the file dialog is opened once for both
  // photos.
  dialogs_->answers.push_back(square_photo(dir() / "p" / "one.jpg") + "\n" + square_photo(dir() / "p" / "two.png"));
  tool_.list->add_button.call({"invoke"});

  tool_.btn.call({"invoke"});
  // Checked straight after the click with no pumping between, so the message and the disabled
  // button have to be set before the click handler returns.
  EXPECT_EQ(text(), shown_lines("بنحمّل الموديل لأول مرة (محتاج نت)..."));
  EXPECT_EQ(tool_.btn.cget("-state"), "disabled");
  ASSERT_TRUE(wait_for_button());
  const std::string folder = (dir() / "p" / "بدون خلفية").string();
  EXPECT_EQ(text(), shown_lines("خلصنا ✔ 2 صورة في:\n" + folder));
  EXPECT_EQ(std::stod(tool_.prog.cget("-value")), 100);
  EXPECT_EQ(opened(), folder);

  // From now on the model is there.
  tool_.btn.call({"invoke"});
  EXPECT_EQ(text(), shown_lines("شغالين..."));
  ASSERT_TRUE(wait_for_button());
  // Still one request after two batches: the second used the model that the first had downloaded.
  EXPECT_EQ(site.requests().size(), 1u);
}

TEST_F(BackgroundRemoverPage, AFailedDownloadSaysSoAndFreesTheButton) {
  testing::ScopedEnv url("KELVARO_MODEL_URL", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/m");
  dialogs_->answers.push_back(square_photo(dir() / "one.jpg"));
  tool_.list->add_button.call({"invoke"});
  tool_.btn.call({"invoke"});
  ASSERT_TRUE(wait_for_button());
  EXPECT_EQ(text(), shown_lines("حصل خطأ: مقدرناش نحمّل الموديل: مفيش اتصال بالنت أو الموقع مش بيرد\n\n"
                           "لو أول مرة، اتأكد إن النت شغال."));
  // The bar ends at 100 after a failure too, so it cannot be read as a sign of success; the
  // message and the folder left unopened tell the two apart.
  EXPECT_EQ(std::stod(tool_.prog.cget("-value")), 100);
  EXPECT_FALSE(opener_.any());
}

}  // namespace
}  // namespace kelvaro
