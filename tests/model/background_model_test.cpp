// The background-removal model through the real ONNX Runtime, on the
// project's tiny models, and its download from a real HTTP server.
#include "model/background_model.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/folders.h"
#include "imaging/image.h"
#include "net/http.h"
#include "support/local_site.h"
#include "support/temp_home.h"
#include "support/tiny_model.h"
#include "support/file_bytes.h"

namespace kelvaro {
namespace {

using testing::file_bytes;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

// A dark photo with a bright square in the middle: the tiny "mean" model
// scores brightness, so the square is the foreground.
Image square_photo(int w, int h, Mode mode = Mode::RGB) {
  // The background is dark but not black, so the brightest sample in the picture always comes from
  // the square.
  Image im = Image::blank(w, h, Mode::RGB, cv::Scalar(20, 30, 40));
  // The square starts a quarter of the way in and takes half of each side: a 300 x 200 photo has
  // it at x 75 to 224 and y 50 to 149. Tests can therefore sample the centre for foreground and a
  // corner for background at any size.
  cv::rectangle(im.pixels, cv::Rect(w / 4, h / 4, w / 2, h / 2), cv::Scalar(240, 220, 200), cv::FILLED);
  return mode == Mode::RGB ? im : imaging::convert(im, mode);
}

// Whether a message a person sees holds Latin letters other than the names
// it may quote (a status code's "HTTP", the runtime's name).
bool has_foreign_words(std::string message) {
  for (const std::string name : {"HTTP", "ONNX Runtime"}) {
    // The search restarts from the beginning after each erase, so repeated names all go. It ends
    // because every erase shortens the message.
    for (auto at = message.find(name); at != std::string::npos; at = message.find(name)) message.erase(at, name.size());
  }
  // The cast matters: Arabic text in UTF-8 is made of bytes above 0x7f, which are negative where
  // char is signed, and isalpha is undefined for such values. Digits and punctuation do not count,
  // so "HTTP 404" passes once "HTTP" is erased.
  return std::any_of(message.begin(), message.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Needs a four-channel picture: channel 3 does not exist in RGB or grey pixels.
cv::Mat alpha_of(const Image& im) {
  cv::Mat a;
  cv::extractChannel(im.pixels, a, 3);
  return a;
}

class CutOut : public testing::TempHomeTest {};

TEST_F(CutOut, KeepsSizeAndColoursAndMasksTheBackground) {
  testing::install_tiny_model("mean.onnx");
  // Holds only while nothing earlier in the same process has loaded the model, since the session
  // belongs to the process and not to the fixture.
  EXPECT_FALSE(model::session_exists());
  const Image photo = square_photo(300, 200);
  // The clone is needed because copying a cv::Mat shares its pixels. A plain copy would change
  // along with the photo and hide a write to the input.
  const Image before = Image{photo.pixels.clone(), photo.mode, {}};
  const Image out = model::cut_out(photo);
  EXPECT_TRUE(model::session_exists());

  ASSERT_EQ(out.mode, Mode::RGBA);
  ASSERT_EQ(out.width(), 300);
  ASSERT_EQ(out.height(), 200);
  cv::Mat rgb;
  cv::cvtColor(out.pixels, rgb, cv::COLOR_RGBA2RGB);
  // NORM_INF is the largest difference in any channel of any pixel, so 0 demands identical
  // colours, even under the transparent background.
  EXPECT_EQ(cv::norm(rgb, photo.pixels, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(photo.pixels, before.pixels, cv::NORM_INF), 0);  // input untouched
  const cv::Mat a = alpha_of(out);
  // Lanczos rings at the square's edges, so its inside is not quite 255.
  EXPECT_GT(a.at<uint8_t>(100, 150), 200);
  EXPECT_LT(a.at<uint8_t>(5, 5), 40);
}

TEST_F(CutOut, OnlyTheHighestScoreReaches255AndTheLowestIsZero) {
  testing::install_tiny_model("mean.onnx");
  // At 320 x 320 neither resize changes anything, so the alpha is the map.
  Image photo = Image::blank(320, 320, Mode::RGB);
  // Red grows with x and blue with y, both from 0 to 255. Integer division gives 255 only at 319
  // (318 * 255 / 319 is 254), so a single pixel, the bottom right one, has both at full strength.
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 320; ++x) photo.pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / 319, 0, y * 255 / 319);
  const cv::Mat a = alpha_of(model::cut_out(photo));
  double lo, hi;
  cv::minMaxLoc(a, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  EXPECT_EQ(a.at<uint8_t>(319, 319), 255);
  EXPECT_EQ(a.at<uint8_t>(0, 0), 0);
  // This also tells truncation from rounding. One step left of the brightest pixel red is 254,
  // which takes 126.38 / 255 off the score: about 254.504. Truncated that is 254, but rounded it
  // would be a second 255.
  EXPECT_EQ(cv::countNonZero(a == 255), 1);
  // Full red, no blue: red's share of the score's range, 126.38, truncated.
  EXPECT_EQ(a.at<uint8_t>(0, 319), 126);
}

TEST_F(CutOut, FlatMapsAndBlackPhotosComeOutFullyTransparent) {
  struct Case {
    const char* model;
    Image photo;
  };
  const std::vector<Case> cases = {
      {"mean.onnx", Image::blank(64, 48, Mode::RGB)},  // brightest sample 0
      {"flat.onnx", square_photo(64, 48)},
  };
  // Each child answers through its exit code: 0 only when the width is right and no alpha value is
  // above zero. The parent itself loads no model, so the second case can still start with a
  // different one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // One session per process: each case in a child of its own.
    EXPECT_EXIT(
        {
          testing::install_tiny_model(c.model);
          const Image out = model::cut_out(c.photo);
          std::exit(out.width() == 64 && cv::countNonZero(alpha_of(out)) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(CutOut, ItsOwnClearPartStaysClearAndOtherModesComeBackAsRgba) {
  testing::install_tiny_model("mean.onnx");
  // Half the photo transparent: that half is white (what the model saw) and
  // stays clear whatever the mask says; the other half keeps its colours.
  Image rgba = square_photo(160, 120, Mode::RGBA);
  // Only the alpha is cleared; the dark background and the left part of the square (x 40 to 79)
  // keep their colours underneath. The checks below thus show that hidden colours are replaced by
  // white. As white is also what this model scores highest, the photo's own alpha has to win over
  // the mask.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 80; ++x) rgba.pixels.at<cv::Vec4b>(y, x)[3] = 0;
  const Image from_rgba = model::cut_out(rgba);
  ASSERT_EQ(from_rgba.mode, Mode::RGBA);
  const cv::Mat clear = from_rgba.pixels(cv::Rect(0, 0, 80, 120));
  EXPECT_EQ(cv::countNonZero(alpha_of(Image{clear.clone(), Mode::RGBA, {}})), 0);
  EXPECT_EQ(cv::norm(clear, cv::Mat(clear.size(), CV_8UC4, cv::Scalar(255, 255, 255, 0)), cv::NORM_INF), 0);
  cv::Mat kept, photo;
  // Only colours are compared in the opaque half, because its alpha now comes from the mask.
  cv::cvtColor(from_rgba.pixels(cv::Rect(80, 0, 80, 120)), kept, cv::COLOR_RGBA2RGB);
  cv::cvtColor(rgba.pixels(cv::Rect(80, 0, 80, 120)), photo, cv::COLOR_RGBA2RGB);
  EXPECT_EQ(cv::norm(kept, photo, cv::NORM_INF), 0);

  for (Mode mode : {Mode::L, Mode::LA}) {
    // Far from the model's 320 x 320 in both size and shape: the width shrinks by 5 and the height
    // by 1.25, and the mask has to be stretched back by the same unequal amounts to line up with
    // the square.
    const Image wide = square_photo(1600, 400, mode);
    const Image out = model::cut_out(wide);
    EXPECT_EQ(out.mode, Mode::RGBA);
    EXPECT_EQ(out.width(), 1600);
    EXPECT_EQ(out.height(), 400);
    const cv::Vec4b centre = out.pixels.at<cv::Vec4b>(200, 800);
    EXPECT_EQ(centre[0], centre[2]);  // grey expanded
    EXPECT_GT(centre[3], 200);
    EXPECT_LT(out.pixels.at<cv::Vec4b>(10, 10)[3], 40);
  }
}

TEST_F(CutOut, SeveralThreadsShareTheOneSession) {
  testing::install_tiny_model("mean.onnx");
  const Image photo = square_photo(200, 150);
  // Computed before the threads start, so the session already exists and they compete only in
  // running it, not in loading it.
  const Image expected = model::cut_out(photo);
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i)
        if (cv::norm(model::cut_out(photo).pixels, expected.pixels, cv::NORM_INF) == 0) ++same;
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with three runs each; every result must equal the single-threaded one exactly.
  EXPECT_EQ(same, 12);
}

TEST_F(CutOut, AModelOffTheContractFailsEachPhotoButStaysLoaded) {
  testing::install_tiny_model("wrong_shape.onnx");
  EXPECT_THROW(model::cut_out(square_photo(50, 50)), model::ModelError);
  // The model loads and only its run fails, so the session remains, and the second call has to
  // fail in the same way instead of finding a half-reset state.
  EXPECT_TRUE(model::session_exists());
  EXPECT_THROW(model::cut_out(square_photo(50, 50)), model::ModelError);
}

TEST_F(CutOut, ADamagedModelFailsEveryTimeWithoutADownload) {
  testing::LocalSite site;
  // Points any download at a local site that records its requests, so the empty list at the end
  // proves none was tried.
  testing::ScopedEnv url("KELVARO_MODEL_URL", site.base() + "/silueta.onnx");
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // model is opened.
  std::ofstream(core::data_path(model::MODEL_NAME), std::ios::binary) << "not a model at all";
  for (int i = 0; i < 2; ++i) {
    try {
      model::cut_out(square_photo(50, 50));
      ADD_FAILURE() << "a damaged model loaded";
    } catch (const model::ModelError& e) {
      EXPECT_NE(std::string(e.what()).find("مقدرناش نفتح الموديل"), std::string::npos) << e.what();
      EXPECT_FALSE(has_foreign_words(e.what())) << e.what();
    }
    EXPECT_FALSE(model::session_exists());
  }
  // The damaged file is left in place, neither deleted nor replaced.
  EXPECT_TRUE(fs::exists(core::data_path(model::MODEL_NAME)));
  EXPECT_TRUE(site.requests().empty());
}

TEST_F(CutOut, APackagedModelIsUsedAndTheDataFolderNeverConsulted) {
  const fs::path packaged = root() / "packaged";
  fs::create_directories(packaged);
  fs::copy_file(testing::test_model("mean.onnx"), packaged / model::MODEL_NAME);
  testing::ScopedEnv resources("KELVARO_RESOURCES", packaged.string());
  // Nothing listens on this port, so an attempted download would fail the test instead of quietly
  // supplying a model.
  testing::ScopedEnv url("KELVARO_MODEL_URL", "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/m");
  EXPECT_EQ(fs::path(model::model_path()), packaged / model::MODEL_NAME);
  EXPECT_EQ(model::cut_out(square_photo(40, 30)).width(), 40);
  EXPECT_FALSE(fs::exists(xdg_data_home()));
}

// ------------------------------------------------------------ the download

// The tiny model padded with a long doc string (a field appended to the
// message is still a valid model), so it arrives in many blocks.
std::string padded_model(size_t padding) {
  std::string bytes = file_bytes(testing::test_model("mean.onnx"));
  // A protobuf tag is the field number shifted left by three bits, plus the wire type: 6 * 8 + 2 =
  // 0x32.
  bytes += '\x32';  // field 6 (doc_string), length-delimited
  // Writes the length as a varint: seven bits at a time, lowest first, with the high bit set on
  // all but the last byte. 300000 becomes E0 A7 12. Testing before shifting means a padding of 0
  // still writes its one zero byte.
  for (size_t n = padding; ; n >>= 7) {
    if (n < 0x80) {
      bytes += static_cast<char>(n);
      break;
    }
    bytes += static_cast<char>((n & 0x7f) | 0x80);
  }
  bytes += std::string(padding, 'k');
  return bytes;
}

class ModelDownload : public testing::TempHomeTest {
 protected:
  // The order matters: the hash is taken from bytes_ once they are filled, and it must match the
  // file written to disk, or every download would be refused.
  ModelDownload() {
    fs::create_directories(root() / "served");
    bytes_ = padded_model(300000);
    std::ofstream(served(), std::ios::binary) << bytes_;
    url_.emplace("KELVARO_MODEL_URL", site_.base() + "/silueta.onnx");
    hash_.emplace("KELVARO_MODEL_SHA256", testing::sha256_hex(bytes_));
    net::set_ca_file(site_.ca_file());
  }
  // These network settings live outside the fixture, so they are put back for whatever runs next
  // in the process.
  ~ModelDownload() override {
    net::set_ca_file({});
    net::set_low_speed({});
  }
  fs::path served() const { return root() / "served" / "silueta.onnx"; }
  fs::path model_file() const { return core::data_path(model::MODEL_NAME); }
  // Built by string concatenation, as the path operator / would add a new component instead of a
  // suffix.
  fs::path part_file() const { return model_file().string() + ".part"; }

  std::string bytes_;
  testing::LocalSite site_{true};
  // Optional because their values depend on the site's address and on bytes_, which the
  // constructor's body fills in.
  std::optional<testing::ScopedEnv> url_, hash_;
};

TEST_F(ModelDownload, ReportsRisingSharesEndingAtOneAndUsesTheFile) {
  site_.redirect("/silueta.onnx", site_.https_base() + "/files/silueta.onnx");
  site_.route_file("/files/silueta.onnx", served());
  std::vector<double> shares;
  model::get_session([&](double share) { shares.push_back(share); });
  EXPECT_TRUE(model::session_exists());
  EXPECT_EQ(file_bytes(model_file()), bytes_);
  EXPECT_FALSE(fs::exists(part_file()));
  // At least one report must fall between the first and the last, which is what the padding is
  // for.
  ASSERT_GE(shares.size(), 3u);
  EXPECT_EQ(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_EQ(model::cut_out(square_photo(30, 20)).height(), 20);
  // Counted after cut_out, so it also shows that the loaded session was reused without another
  // download.
  EXPECT_EQ(site_.requests().size(), 2u);  // the redirect and the file, once
}

TEST_F(ModelDownload, WithoutALengthNothingIsReportedAndTheFileIsStillUsed) {
  site_.route_file("/silueta.onnx", served(), "nolength");
  int reports = 0;
  model::get_session([&](double) { ++reports; });
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(model::session_exists());
  EXPECT_EQ(file_bytes(model_file()), bytes_);
}

TEST_F(ModelDownload, FailuresLeaveNoModelAndTheNextCallTriesAgain) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* message;
  };
  // A second, not a minute, of too little progress ends the download here.
  net::set_low_speed({1024, 1});
  const std::vector<Case> cases = {
      {"short body", [&] { site_.route_file("/silueta.onnx", served(), "short"); },
       "مقدرناش نحمّل الموديل: التحميل اتقطع قبل ما يكمل"},
      {"HTTP 404", [&] { site_.route("/silueta.onnx", 404, "gone"); }, "HTTP 404"},
      {"wrong hash",
       [&] {
         // The whole body arrives with nothing cut off, so only the hash check can reject it.
         std::ofstream(root() / "served" / "other.onnx", std::ios::binary) << bytes_ << "x";
         site_.route_file("/silueta.onnx", root() / "served" / "other.onnx");
       },
       "الملف اللي اتحمّل مش هو الموديل المطلوب"},
      {"stalled", [&] { site_.route_file("/silueta.onnx", served(), "stall", 20); },
       "مقدرناش نحمّل الموديل: التحميل وقف: النت بطيء جدًا أو مقطوع"},
      {"redirect to plain http", [&] { site_.redirect("/silueta.onnx", site_.base() + "/files/silueta.onnx"); },
       "مقدرناش نحمّل الموديل: الموقع حوّلنا لعنوان مش آمن"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case routes the same address anew, so one failure must leave nothing behind that
    // affects the next.
    c.serve();
    try {
      model::get_session();
      ADD_FAILURE() << "no failure";
    } catch (const model::ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_FALSE(has_foreign_words(e.what())) << e.what();
    }
    EXPECT_FALSE(model::session_exists());
    EXPECT_FALSE(fs::exists(model_file()));
    EXPECT_FALSE(fs::exists(part_file()));
  }
  // Once the server sends the right file, the next call succeeds.
  site_.route_file("/silueta.onnx", served());
  model::get_session();
  EXPECT_TRUE(model::session_exists());
  // One request for each of the five failures and one for the success: no failure is retried
  // within a call, and the refused redirect is not followed.
  EXPECT_EQ(site_.requests().size(), 6u);
}

TEST_F(ModelDownload, AFolderThatCannotBeMadeIsToldInArabic) {
  std::ofstream(root() / "a file", std::ios::binary) << "x";
  // The parent of this folder is a regular file, so creating the folder fails whatever the user's
  // permissions are.
  testing::ScopedEnv data("XDG_DATA_HOME", (root() / "a file" / "data").string());
  site_.route_file("/silueta.onnx", served());
  try {
    model::get_session();
    ADD_FAILURE() << "no failure";
  } catch (const model::ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("مقدرناش نجهّز مكان الموديل"), std::string::npos) << e.what();
    EXPECT_FALSE(has_foreign_words(e.what())) << e.what();
  }
  // The folder is prepared before the site is contacted, so nothing is fetched that could not be
  // stored.
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(ModelDownload, TwoThreadsAskingAtOnceDownloadOnce) {
  site_.route_file("/silueta.onnx", served(), "full", 0.5);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      model::get_session();
      ++done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 3);
  // All three callers return with a session, yet the site saw one request: the others waited for
  // the download under way.
  EXPECT_EQ(site_.requests().size(), 1u);
}

TEST_F(ModelDownload, CallersThatWaitedShareTheFailure) {
  site_.route("/silueta.onnx", 500, "down", "full", 0.5);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      // Caught inside the thread, because an exception leaving a thread's function ends the whole
      // process.
      try {
        model::get_session();
      } catch (const model::ModelError&) {
        ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed, 3);
  // Waiting callers receive the failure of the attempt they waited for and do not each start their
  // own. Only a call made afterwards tries again.
  EXPECT_EQ(site_.requests().size(), 1u);
}

}  // namespace
}  // namespace kelvaro
