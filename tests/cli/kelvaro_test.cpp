// The command-line program run as a user runs it: a child process on real
// photo files in a temporary home, its lines and files read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/brand.h"
#include "core/folders.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "imaging/image.h"
#include "model/background_model.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/heic.h"
#include "support/temp_home.h"
#include "support/tiny_model.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Size;
using nlohmann::json;

// Every file under folder, recursively.
std::set<fs::path> files_under(const fs::path& folder) {
  std::set<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files.insert(e.path());
  return files;
}

std::vector<json> json_lines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

class KelvaroTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    photos_ = root() / "photos";
    fs::create_directories(photos_);
  }

  // A smooth picture (compresses well) with some detail, as a JPEG or PNG by name.
  fs::path photo(const std::string& name, int width, int height) {
    Image picture = Image::blank(width, height, imaging::Mode::RGB);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        picture.pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / width),
                                                       static_cast<uchar>(y * 255 / height), (x / 16 + y / 16) % 2 ? 40 : 200);
    const fs::path path = photos_ / name;
    imaging::save_image(picture, path, 92);
    return path;
  }

  fs::path broken(const std::string& name) {
    const fs::path path = photos_ / name;
    std::ofstream(path) << "not a picture at all";
    return path;
  }

  testing::Finished kelvaro(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), testing::program_beside("kelvaro").string());
    return testing::run_program(args, input);
  }

  fs::path photos_;
  // The program needs no display: every run here is without one.
  testing::ScopedEnv no_display_{"DISPLAY", std::nullopt};
};

struct Case {
  const char* command;
  std::vector<std::string> options;
  const char* folder;          // where outputs go by default, under the photos' folder
  Size (*expected)(Size photo);  // each output's size
  bool writes = true;
  const char* carries = nullptr;  // a member each ok JSON record has besides the common ones
};

Size own(Size photo) { return photo; }

const Case CASES[] = {
    {"collage", {"--layout", "2x1", "--size", "1920x1080"}, "", [](Size) { return Size{1920, 1080}; }},
    {"cutout", {"--background", "transparent"}, "بدون خلفية", own},
    {"passport", {"--size", "3x4"}, "", [](Size) { return Size{354, 472}; }},
    {"social", {"--preset", "story", "--mode", "crop"}, "مقاسات سوشيال/ستوري وريلز وتيكتوك",
     [](Size) { return Size{1080, 1920}; }},
    {"convert", {"--to", "webp", "--quality", "80"}, "صور محوّلة", own},
    {"palette", {"-n", "4"}, "", own, false, "colours"},
    {"upscale", {"--scale", "2", "--denoise", "none"}, "", [](Size p) { return Size{2 * p.width, 2 * p.height}; }},
    {"compress", {"--max-kb", "8", "--max-width", "100"}, "",
     [](Size p) { return Size{100, p.height * 100 / p.width}; }},
    {"blur", {"--box", "10,10,100,80:pixelate", "--box", "150,100,400,400"}, "", own},
    {"meme", {"--look", "band", "--top", "فوق", "--bottom", "تحت"}, "",
     [](Size p) {
       // One line in each band: the line height of the caption font and 15 pixels above and below.
       const int line = std::max(18, p.width * 9 / 100) * 5 / 4;
       return Size{p.width, p.height + 2 * (line + 30)};
     }},
    {"inspect", {}, "", own, false, "location"},
    {"clean", {}, "", own},
    {"clean", {"--keep-quality"}, "", own},
};

// One bad photo between two good ones: it is reported with the window's
// message and exit status 1; the good ones are written where the window puts
// them, at the size the job makes, and every line is a whole JSON object.
TEST_F(KelvaroTest, EachSubCommandWritesTheGoodPhotosAndReportsTheBadOne) {
  testing::install_tiny_model();
  const fs::path a = photo("a.jpg", 320, 240), bad = broken("broken.jpg"), b = photo("b.png", 200, 300);
  const std::map<fs::path, Size> sizes = {{a, {320, 240}}, {b, {200, 300}}};
  const std::string a_bytes = testing::file_bytes(a), b_bytes = testing::file_bytes(b);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.command);
    const bool collage = std::string(c.command) == "collage";
    std::vector<std::string> args = {c.command, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {a.string(), bad.string(), b.string()});
    const testing::Finished run = kelvaro(args);
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<json> records;
    ASSERT_NO_THROW(records = json_lines(run.out)) << run.out;
    int ok = 0, failed = 0;
    for (const json& r : records) {
      for (const char* key : {"source", "output", "bytes", "size", "status", "message"}) EXPECT_TRUE(r.contains(key)) << key;
      const fs::path source = r["source"].get<std::string>();
      if (r["status"] == "failed") {
        ++failed;
        // A collage's record is its first photo's; the message names the bad one.
        EXPECT_EQ(source, collage ? a : bad);
        EXPECT_NE(r["message"].get<std::string>().find("الملف ده مش صورة: broken.jpg"), std::string::npos);
        EXPECT_TRUE(r["output"].is_null());
        continue;
      }
      ++ok;
      EXPECT_EQ(r["status"], "ok");
      if (c.carries != nullptr) {
        EXPECT_TRUE(r.contains(c.carries)) << c.carries;
      }
      if (!c.writes) {
        EXPECT_TRUE(r["output"].is_null());
        if (std::string(c.command) == "inspect") {
          EXPECT_EQ(r["location"], "");
        }
        continue;
      }
      const fs::path output = r["output"].get<std::string>();
      EXPECT_EQ(output.parent_path(), *c.folder ? photos_ / core::utf8_path(c.folder) : photos_) << output;
      const Image written = imaging::open_image(output);
      const Size want = c.expected(sizes.at(source));
      EXPECT_EQ(written.width(), want.width);
      EXPECT_EQ(written.height(), want.height);
      EXPECT_EQ(r["size"], json({{"width", want.width}, {"height", want.height}}));
      EXPECT_EQ(r["bytes"], fs::file_size(output));
    }
    // The collage's 2 x 1 grid takes the first two photos, the last makes another.
    EXPECT_EQ(ok, collage ? 1 : 2);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(testing::file_bytes(a), a_bytes);
    EXPECT_EQ(testing::file_bytes(b), b_bytes);
  }
}

// A named pipe among the photos (opening it to read would wait for a writer
// for ever) is refused by name before it is opened, and the batch goes on.
TEST_F(KelvaroTest, EachSubCommandRefusesWhatIsNoRegularFileAndGoesOn) {
  testing::install_tiny_model();
  const fs::path a = photo("a.jpg", 320, 240), pipe = photos_ / "pipe.jpg", b = photo("b.png", 200, 300);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.command);
    const bool collage = std::string(c.command) == "collage";
    std::vector<std::string> args = {testing::program_beside("kelvaro").string(), c.command, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {a.string(), pipe.string(), b.string()});
    const testing::Finished run = testing::run_program(args, "", 30);
    ASSERT_EQ(run.status, 1) << "-1: still waiting on the pipe after 30 s\n" << run.err;
    int ok = 0, failed = 0;
    for (const json& r : json_lines(run.out)) {
      if (r["status"] == "ok") {
        ++ok;
        continue;
      }
      ++failed;
      EXPECT_NE(r["message"].get<std::string>().find("ده مش ملف عادي: pipe.jpg"), std::string::npos) << r.dump();
    }
    EXPECT_EQ(ok, collage ? 1 : 2);
    EXPECT_EQ(failed, 1);
  }
}

// A JPEG holds no transparency: every sub-command that writes one from a
// transparent picture lays it on white (a collage on its background), soft
// edges blended, never on the black its clear pixels happen to store.
TEST_F(KelvaroTest, EveryJpegOfATransparentPictureIsLaidOnWhite) {
  // Left half clear (stored black), right top opaque red, right bottom red
  // at half alpha.
  Image picture = Image::blank(256, 256, imaging::Mode::RGBA, cv::Scalar(0, 0, 0, 0));
  picture.pixels(cv::Rect(128, 0, 128, 128)).setTo(cv::Scalar(220, 0, 0, 255));
  picture.pixels(cv::Rect(128, 128, 128, 128)).setTo(cv::Scalar(220, 0, 0, 128));
  std::vector<fs::path> sources;
  for (const char* extension : {".webp", ".tiff", ".heic"}) {
    const fs::path path = photos_ / (std::string("clear") + extension);
    if (std::string(extension) == ".heic") {
      std::ofstream(path, std::ios::binary) << testing::heic_bytes(picture, "", 95);
    } else {
      imaging::save_image(picture, path, 95);
    }
    sources.push_back(path);
  }
  struct Case {
    std::vector<std::string> args;
    cv::Vec3d under;      // what shows through the clear half
    double part = 1;      // the share of the output's width the picture fills (from the left)
    bool kept = true;     // the picture's own pixels are there (a cut-out keeps what the model says)
  };
  const Case cases[] = {
      {{"clean"}, {255, 255, 255}},
      {{"compress", "--max-kb", "300"}, {255, 255, 255}},
      {{"convert", "--to", "jpg"}, {255, 255, 255}},
      {{"social", "--preset", "square", "--mode", "crop"}, {255, 255, 255}},
      {{"meme", "--top", "", "--bottom", ""}, {255, 255, 255}},
      {{"blur", "--box", "0,0,4,4:black"}, {255, 255, 255}},
      {{"collage", "--layout", "2x1", "--size", "1920x1080", "--gap", "0", "--colour", "#2040c0"}, {32, 64, 192}, 0.5},
      {{"cutout", "--background", "white"}, {255, 255, 255}, 1, false},
      {{"passport", "--size", "3x4"}, {255, 255, 255}, 1, false},
  };
  testing::install_tiny_model();
  const auto mean_of = [](const Image& im, double x0, double y0, double x1, double y1) {
    const cv::Rect r(cv::Point(static_cast<int>(x0 * im.width()), static_cast<int>(y0 * im.height())),
                     cv::Point(static_cast<int>(x1 * im.width()), static_cast<int>(y1 * im.height())));
    const cv::Scalar m = cv::mean(im.pixels(r));
    return cv::Vec3d(m[0], m[1], m[2]);
  };
  for (const Case& c : cases) {
    for (const fs::path& source : sources) {
      SCOPED_TRACE(c.args.front() + " " + source.filename().string());
      const fs::path out = root() / "out" / (c.args.front() + source.extension().string());
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--json", "--out", out.string(), source.string()});
      const testing::Finished run = kelvaro(args);
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      const fs::path output = json_lines(run.out).front()["output"].get<std::string>();
      const Image written = imaging::convert(imaging::open_image(output), imaging::Mode::RGB);
      const double p = c.part;
      const cv::Vec3d clear = mean_of(written, 0.1 * p, 0.3, 0.4 * p, 0.7);
      const cv::Vec3d opaque = mean_of(written, 0.6 * p, 0.1, 0.9 * p, 0.4);
      const cv::Vec3d half = mean_of(written, 0.6 * p, 0.6, 0.9 * p, 0.9);
      const cv::Vec3d red(220, 0, 0), blended = (red * 128 + c.under * 127) / 255;
      EXPECT_LT(cv::norm(clear - c.under), 8) << clear;
      if (!c.kept) continue;
      EXPECT_LT(cv::norm(opaque - red), 12) << opaque;
      EXPECT_LT(cv::norm(half - blended), 12) << half;
    }
  }
}

// A logo on a transparent background: only what shows is counted, so the
// clear pixels (stored black) give no black and no made-up mixture, and the
// shares are shares of the logo. A picture with nothing visible is said so.
TEST_F(KelvaroTest, PaletteCountsOnlyWhatIsVisible) {
  // 60% clear; red three times as much as blue; soft red edges at alpha 160 and 60.
  Image logo = Image::blank(200, 200, imaging::Mode::RGBA, cv::Scalar(0, 0, 0, 0));
  logo.pixels(cv::Rect(0, 0, 200, 60)).setTo(cv::Scalar(210, 20, 30, 255));
  logo.pixels(cv::Rect(0, 60, 200, 20)).setTo(cv::Scalar(20, 40, 200, 255));
  logo.pixels(cv::Rect(0, 80, 200, 2)).setTo(cv::Scalar(210, 20, 30, 160));
  logo.pixels(cv::Rect(0, 82, 200, 2)).setTo(cv::Scalar(210, 20, 30, 60));
  const fs::path png = photos_ / "logo.png", clear = photos_ / "clear.png";
  imaging::save_image(logo, png);
  imaging::save_image(Image::blank(20, 20, imaging::Mode::RGBA, cv::Scalar(0, 0, 0, 0)), clear);
  const testing::Finished run = kelvaro({"palette", "--json", "-n", "4", png.string(), clear.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<json> records = json_lines(run.out);
  ASSERT_EQ(records.size(), 2u) << run.out;
  const json& colours = records[0]["colours"];
  ASSERT_GE(colours.size(), 2u) << colours.dump();
  double red = 0, blue = 0;
  for (const json& c : colours) {
    const std::vector<int> rgb = c["rgb"].get<std::vector<int>>();
    const double share = c["share"].get<double>();
    EXPECT_TRUE((rgb[0] > 180 && rgb[2] < 60) || (rgb[2] > 170 && rgb[0] < 50)) << c.dump() << " is neither";
    (rgb[0] > 180 ? red : blue) += share;
  }
  EXPECT_NEAR(red, 0.75, 0.02);
  EXPECT_NEAR(blue, 0.25, 0.02);
  EXPECT_EQ(records[1]["status"], "failed");
  EXPECT_NE(records[1]["message"].get<std::string>().find("شفافة"), std::string::npos) << records[1].dump();
}

// Good photos only, with --out: exit 0, one report line per photo, every
// output in the folder given.
TEST_F(KelvaroTest, EachSubCommandPutsItsOutputsInTheFolderGiven) {
  testing::install_tiny_model();
  const fs::path a = photo("a.jpg", 320, 240), b = photo("b.png", 200, 300);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.command);
    // A folder of each case's own: a command may come twice with other options.
    const fs::path out = root() / "out" / (std::string(c.command) + std::to_string(&c - CASES));
    std::vector<std::string> args = {c.command, "--out", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {a.string(), b.string()});
    const testing::Finished run = kelvaro(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int reported = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("✔ ") && line.find("a.jpg") != std::string::npos) ++reported;
    }
    EXPECT_EQ(reported, 1) << run.out;
    const std::set<fs::path> written = files_under(out);
    const std::size_t want = !c.writes ? 0 : std::string(c.command) == "collage" ? 1 : 2;
    EXPECT_EQ(written.size(), want);
    for (const fs::path& file : written) EXPECT_NO_THROW(imaging::open_image(file)) << file;
  }
  EXPECT_EQ(files_under(photos_), (std::set<fs::path>{a, b}));
}

// Each box is hidden as the page hides a dragged box, one after another,
// with parts past the edges dropped; the rest of the photo is as it was.
TEST_F(KelvaroTest, BlurHidesTheBoxesGivenAndNothingElse) {
  const fs::path a = photo("a.png", 320, 240);
  const testing::Finished run =
      kelvaro({"blur", "--box", "10,10,100,80:black", "--box", "200,120,500,500", "--box", "-50,190,200,50:PIXELATE",
               a.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path output = photos_ / core::utf8_path("a - متموهة.jpg");
  EXPECT_NE(run.out.find("a - متموهة.jpg"), std::string::npos) << run.out;
  const Image before = imaging::open_image(a), after = imaging::open_image(output);
  ASSERT_EQ(after.width(), 320);
  const auto mean_difference = [&](cv::Rect r) {
    cv::Mat diff;
    cv::absdiff(before.pixels(r), after.pixels(r), diff);
    return cv::mean(diff.reshape(1))[0];
  };
  // How much the blue channel, which holds the checks, varies.
  const auto spread = [](const Image& im, cv::Rect r) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(im.pixels(r), mean, deviation);
    return deviation[2];
  };
  EXPECT_LT(cv::mean(after.pixels(cv::Rect(12, 12, 96, 76)).reshape(1))[0], 6) << "black";
  // The 16-pixel checks inside the blurred box (radius 15) are smoothed away.
  EXPECT_LT(spread(after, cv::Rect(230, 150, 60, 60)), spread(before, cv::Rect(230, 150, 60, 60)) / 3);
  // The part inside, 150 x 50, in blocks of 15 (its own width / 10), not the photo's checks.
  EXPECT_GT(mean_difference(cv::Rect(0, 190, 150, 50)), 10);
  EXPECT_LT(mean_difference(cv::Rect(120, 0, 70, 110)), 4) << "untouched between the boxes";
}

// A usage error stops before any photo: exit 2, a line on stderr in the
// language of LANG, nothing on stdout, no file written.
TEST_F(KelvaroTest, AUsageErrorExitsTwoAndWritesNothing) {
  const fs::path a = photo("a.jpg", 64, 48);
  const std::vector<std::vector<std::string>> cases = {
      {"collage", "--layout", "5x5"},   {"cutout", "--background", "blue"}, {"passport", "--zoom", "9"},
      {"social", "--preset", "banner"}, {"convert", "--to", "gif"},         {"compress", "--max-kb", "كتير"},
      {"meme", "--look", "sideways"},   {"blur"},                           {"blur", "--box", "1,2,3"},
      {"blur", "--box", "1,2,0,4"},     {"blur", "--box", "1,2,3,4:smudge"},   {"inspect", "--deep"},            {"clean", "--quality", "9"},        {"resize"},
      {"palette", "-n", "0"},           {"upscale", "--scale", "5"},        {"upscale", "--denoise", "lots"},
      {"compress", "--max-kb", "0"},    {"compress", "--max-kb", "-5"},     {"compress", "--max-kb=-0.5"},
      {"cutout", "--background", "colour", "--colour", "bogus"},            {"cutout", "--colour", "#12345"},
      {"meme", "--size", "3"},          {"meme", "--size", "17"},           {"meme", "--size", "1000"},
      {"meme", "--size", "2147483647"},
      {},
  };
  for (const char* lang : {"ar_EG.UTF-8", "C.UTF-8"}) {
    testing::ScopedEnv language("LANG", lang);
    for (std::vector<std::string> args : cases) {
      SCOPED_TRACE(lang + (args.empty() ? std::string() : " " + args.front()));
      args.push_back(a.string());
      const testing::Finished run = kelvaro(args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(std::string(lang).starts_with("ar") ? "الأمر مكتوب غلط" : "Usage error"), std::string::npos)
          << run.err;
    }
  }
  EXPECT_EQ(kelvaro({"compress"}).status, 2) << "no photo at all";
  EXPECT_EQ(files_under(photos_), std::set<fs::path>{a});
}

// One size a --preset, the photos after it: the README's line as written,
// and the shortest form, where nothing follows the last preset but the photo.
TEST_F(KelvaroTest, SocialTakesOneSizeAPresetAndThePhotosAfter) {
  const fs::path a = photo("a.jpg", 320, 240);
  struct Line {
    std::vector<std::string> options;
    std::set<std::string> folders;  // the sizes written, under مقاسات سوشيال
  };
  const Line lines[] = {
      {{"--preset", "story"}, {"ستوري وريلز وتيكتوك"}},
      {{"--preset", "story", "--preset", "square", "--mode", "blur"}, {"ستوري وريلز وتيكتوك", "بوست مربع"}},
      {{"--mode", "crop", "--preset", "square"}, {"بوست مربع"}},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.options.front() + " " + line.options.back());
    fs::remove_all(photos_ / core::utf8_path("مقاسات سوشيال"));
    std::vector<std::string> args = {"social"};
    args.insert(args.end(), line.options.begin(), line.options.end());
    args.push_back(a.string());
    const testing::Finished run = kelvaro(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> folders;
    for (const fs::path& file : files_under(photos_))
      if (file != a) folders.insert(core::utf8_string(file.parent_path().filename()));
    EXPECT_EQ(folders, line.folders);
  }
}

TEST_F(KelvaroTest, HelpFollowsLangAndVersionIsTheProducts) {
  struct Lang {
    const char* lang;
    const char* words;
  };
  for (const Lang& l : {Lang{"ar_EG.UTF-8", "الاستخدام"}, Lang{"en_GB.UTF-8", "Usage"}, Lang{"C", "Usage"}}) {
    testing::ScopedEnv language("LANG", l.lang);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"social", "--help"}}) {
      const testing::Finished run = kelvaro(args);
      EXPECT_EQ(run.status, 0);
      EXPECT_NE(run.out.find(l.words), std::string::npos) << l.lang << "\n" << run.out;
    }
  }
  const testing::Finished version = kelvaro({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find(core::VERSION), std::string::npos);
}

// Folders stand for the pictures directly in them, by name; "-" for the
// paths on standard input. Other files, hidden ones and sub-folders stay out.
TEST_F(KelvaroTest, PhotosComeFromFoldersAndStandardInput) {
  const fs::path a = photo("a.jpg", 64, 48), b = photo("B.PNG", 64, 48);
  std::ofstream(photos_ / "notes.txt") << "text";
  photo(".hidden.jpg", 8, 8);
  fs::create_directories(photos_ / "inner");
  std::ofstream(photos_ / "inner" / "c.jpg") << "x";
  const fs::path elsewhere = root() / "d.jpg";
  fs::copy_file(a, elsewhere);
  const testing::Finished run = kelvaro({"inspect", "--json", photos_.string(), "-"}, elsewhere.string() + "\r\n\n");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> sources;
  for (const json& r : json_lines(run.out)) sources.push_back(r["source"]);
  EXPECT_EQ(sources, (std::vector<std::string>{b.string(), a.string(), elsewhere.string()}));
}

// The command line never downloads the model unless told to: without it
// every photo fails with a sentence that says how to get it.
TEST_F(KelvaroTest, WithoutTheModelCutoutSaysHowToGetIt) {
  testing::ScopedEnv url("KELVARO_MODEL_URL", "http://127.0.0.1:9/silueta.onnx");
  const fs::path a = photo("a.jpg", 64, 48);
  for (const char* command : {"cutout", "passport"}) {
    const testing::Finished run = kelvaro({command, "--json", a.string()});
    EXPECT_EQ(run.status, 1);
    const std::vector<json> records = json_lines(run.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0]["message"].get<std::string>().find("--download-model"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(core::data_path(model::MODEL_NAME)));
  EXPECT_EQ(files_under(photos_), std::set<fs::path>{a});
}

// The README's recipe for one machine: GNU Parallel spreads photos of the
// same names from four folders over four processes writing into one folder.
// Every photo arrives once under a name of its own, holding that photo (told
// by its size), and the processes' JSON lines, concatenated, all parse.
TEST_F(KelvaroTest, ParallelProcessesIntoOneFolderLoseAndMixNothing) {
  std::map<fs::path, Size> sizes;
  std::string list;
  for (int folder = 0; folder < 4; ++folder) {
    for (int i = 0; i < 6; ++i) {
      const fs::path path = photo("p" + std::to_string(i) + ".jpg", 40 + 8 * folder, 40 + 8 * i);
      const fs::path moved = photos_ / ("set" + std::to_string(folder)) / path.filename();
      fs::create_directories(moved.parent_path());
      fs::rename(path, moved);
      sizes[moved] = {40 + 8 * folder, 40 + 8 * i};
      list += moved.string() + "\n";
    }
  }
  const fs::path out = root() / "out";
  const testing::Finished run = testing::run_program(
      {"parallel", "--will-cite", "-j", "4", "-N", "2", testing::program_beside("kelvaro").string(), "compress",
       "--max-kb", "200", "--json", "--out", out.string()},
      list);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<json> records = json_lines(run.out);
  ASSERT_EQ(records.size(), sizes.size());
  std::set<fs::path> seen_sources, seen_outputs;
  for (const json& r : records) {
    ASSERT_EQ(r["status"], "ok") << r.dump();
    const fs::path source = r["source"].get<std::string>(), output = r["output"].get<std::string>();
    seen_sources.insert(source);
    seen_outputs.insert(output);
    const Image written = imaging::open_image(output);
    EXPECT_EQ(written.width(), sizes.at(source).width) << output;
    EXPECT_EQ(written.height(), sizes.at(source).height) << output;
  }
  EXPECT_EQ(seen_sources.size(), sizes.size());
  EXPECT_EQ(seen_outputs, files_under(out)) << "no output lost, none left half-written";
}

}  // namespace
}  // namespace kelvaro
