// Compressing photos to a size limit: the search against a plain one built on
// encode_jpeg, the typed settings, the files it writes, and the page driven
// under X.
#include "tools/compress_to_size.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/prepared_jpeg.h"
#include "imaging/resample.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "support/file_bytes.h"

namespace kelvaro {
namespace {

using testing::file_bytes;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using tools::SizedJpeg;

// A picture with something to compress: colour ramps, a few bars and
// deterministic noise of the given strength.
Image picture(int w, int h, int noise = 40, Mode mode = Mode::RGB, unsigned seed = 1) {
  // Painted in RGB whatever the mode asked for; the conversion comes last, so a grey picture shows
  // the same scene as its colour twin.
  Image im = Image::blank(w, h, Mode::RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = im.pixels.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x, p += 3) {
      // A linear congruential step in unsigned arithmetic, which wraps by definition, so one seed
      // gives the same picture on each run. The noise is taken from the upper bits because the low
      // bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      // The test for zero keeps the modulo from dividing by zero. Otherwise n runs from 0 to noise
      // - 1.
      const int n = noise > 0 ? static_cast<int>((seed >> 16) % static_cast<unsigned>(noise)) : 0;
      const int bar = (x / 17) % 3 == 0 ? 60 : 0;
      // The ramp climbs to 255 / 2 = 127 at the right edge; max(1, w - 1) allows a picture one
      // pixel wide. With noise 90 inside a bar the sum can reach 127 + 89 + 60 = 276, so it is
      // capped before the cast, which would otherwise wrap to a dark value.
      p[0] = static_cast<uint8_t>(std::min(255, x * 255 / std::max(1, w - 1) / 2 + n + bar));
      p[1] = static_cast<uint8_t>(std::min(255, y * 255 / std::max(1, h - 1) / 2 + n));
      p[2] = static_cast<uint8_t>(std::min(255, (x + y) % 200 + n / 2));
    }
  }
  return mode == Mode::RGB ? im : imaging::convert(im, mode);
}

// The yardstick for the byte comparisons below. Options other than quality and optimize keep their
// defaults, so a default that changes moves the expected bytes too.
std::string jpeg(const Image& image, int quality, bool optimize) {
  imaging::JpegOptions options;
  options.quality = quality;
  options.optimize = optimize;
  return imaging::encode_jpeg(image, options);
}

// The search as written down, one whole encode_jpeg per probe.
SizedJpeg plain_jpeg_under(const Image& image, double max_bytes) {
  // Each round shrinks the copy from the round before, not the original picture. The bytes depend
  // on that chain of resizes, so a search that resized from the original would not match.
  Image p = imaging::convert(image, Mode::RGB);
  for (;;) {
    std::optional<std::string> best;
    // Binary search over qualities 20 to 95. The first probe is (20 + 95) / 2 = 57; if it fits,
    // the next is (58 + 95) / 2 = 76, else (20 + 56) / 2 = 38. After a fit low rises above it, so
    // best is replaced only by a higher quality.
    for (int low = 20, high = 95; low <= high;) {
      const int q = (low + high) / 2;
      std::string bytes = jpeg(p, q, true);
      // A file of exactly max_bytes fits. With a NaN limit the comparison is false at each probe,
      // so nothing fits and the picture goes on shrinking.
      if (static_cast<double>(bytes.size()) <= max_bytes) {
        best = std::move(bytes);
        low = q + 1;
      } else {
        high = q - 1;
      }
    }
    if (best) return {*best, p.width(), p.height()};
    // Reached when no probe fitted, quality 20 included, since the search then walks down to it.
    // This last resort may exceed the limit, and it is encoded without optimised tables, unlike
    // the probes.
    if (std::min(p.width(), p.height()) < 80) return {jpeg(p, 20, false), p.width(), p.height()};
    p = imaging::resize(p, static_cast<int>(p.width() * 0.85), static_cast<int>(p.height() * 0.85),
                        imaging::Filter::lanczos);
  }
}

// ---------------------------------------------------------------- the search

TEST(CompressToSizeSearch, GivesThePlainSearchesBytesAndNeverExceedsAFittingLimit) {
  struct Case {
    int w, h, noise;
    double max_bytes;
  };
  // Odd sizes leave blocks and MCUs part-filled at the edges; pictures over
  // 240 rows are transformed and counted in two halves.
  const Case cases[] = {
      {333, 257, 40, 20000},   // a middle quality at full size
      {333, 257, 40, 6000},    // below quality 20: shrunk until it fits
      {640, 480, 60, 60000},
      {641, 497, 20, 35000},
      {97, 1203, 50, 30000},   // tall and narrow
      {1203, 97, 50, 9000},    // wide, shrunk below 80 rows
      {120, 90, 0, 2500},      // flat colour ramps
      {17, 9, 80, 100},        // tiny, never fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " under " + std::to_string(c.max_bytes));
    const Image image = picture(c.w, c.h, c.noise);
    const SizedJpeg ours = tools::jpeg_under(image, c.max_bytes);
    const SizedJpeg plain = plain_jpeg_under(image, c.max_bytes);
    EXPECT_EQ(ours.width, plain.width);
    EXPECT_EQ(ours.height, plain.height);
    // Compared inside EXPECT_TRUE so that a failure prints the two lengths instead of whole binary
    // files.
    EXPECT_TRUE(ours.bytes == plain.bytes) << ours.bytes.size() << " bytes against " << plain.bytes.size();
    // Over the limit only as the last resort: quality 20 below 80 pixels.
    if (static_cast<double>(ours.bytes.size()) > c.max_bytes) {
      EXPECT_LT(std::min(ours.width, ours.height), 80);
    }
  }
}

// A picture of a few megapixels, three shrink steps down.
TEST(CompressToSizeSearch, LargerPicturesGiveThePlainSearchesBytes) {
  const Image image = picture(2000, 1400);
  const SizedJpeg ours = tools::jpeg_under(image, 45000);
  const SizedJpeg plain = plain_jpeg_under(image, 45000);
  // Both sides are multiplied by 0.85 and cut to whole pixels at each step: 2000 x 1400, 1700 x
  // 1190, 1445 x 1011, 1228 x 859.
  EXPECT_EQ(ours.width, 1228);
  EXPECT_EQ(ours.height, 859);
  EXPECT_EQ(plain.width, 1228);
  EXPECT_TRUE(ours.bytes == plain.bytes);
}

TEST(CompressToSizeSearch, ALimitThatQuality95MeetsGivesQuality95AtFullSize) {
  const Image image = picture(160, 120);
  const std::string q95 = jpeg(image, 95, true);
  // The first limit is the exact size of the quality 95 file, which shows that the limit itself
  // still counts as fitting; the second is far out of reach of any size here.
  for (double limit : {static_cast<double>(q95.size()), 1e12}) {
    const SizedJpeg out = tools::jpeg_under(image, limit);
    EXPECT_EQ(out.bytes, q95);
    EXPECT_EQ(out.width, 160);
    EXPECT_EQ(out.height, 120);
  }
  // One byte less and quality 95 is out of reach.
  EXPECT_NE(tools::jpeg_under(image, static_cast<double>(q95.size()) - 1).bytes, q95);
}

TEST(CompressToSizeSearch, ZeroAndNegativeLimitsShrinkUntilTheSmallerSideIsUnder80) {
  const Image image = picture(200, 150);
  // 200 x 150, 170 x 127, 144 x 107, 122 x 90, then 103 x 76.
  Image expected = image;
  // Four separate resizes, because one jump from 200 x 150 to 103 x 76 would give other pixels and
  // so other bytes. At 122 x 90 the smaller side is still at least 80, so a fourth step follows;
  // at 76 the shrinking ends.
  for (int i = 0; i < 4; ++i) {
    expected = imaging::resize(expected, static_cast<int>(expected.width() * 0.85),
                               static_cast<int>(expected.height() * 0.85), imaging::Filter::lanczos);
  }
  ASSERT_EQ(expected.width(), 103);
  ASSERT_EQ(expected.height(), 76);
  // None of these can be met by a file: half a byte is less than the shortest one, and NaN
  // compares false with everything. The search must still end, and with the same result for all
  // four.
  for (double limit : {0.0, -5.0 * 1024, 0.5, std::nan("")}) {
    SCOPED_TRACE(limit);
    const SizedJpeg out = tools::jpeg_under(image, limit);
    EXPECT_EQ(out.width, 103);
    EXPECT_EQ(out.height, 76);
    EXPECT_EQ(out.bytes, jpeg(expected, 20, false));
  }
}

TEST(CompressToSizeSearch, ASmallPictureThatCannotFitIsWrittenAtQuality20AsItIs) {
  // One side is under 80 from the start, the width in the first pair and the height in the second,
  // so the first failed search is also the last. 79 is the largest side that still stops the
  // shrinking.
  for (const auto& [w, h] : {std::pair{60, 300}, std::pair{300, 79}}) {
    const Image image = picture(w, h, 90);
    const SizedJpeg out = tools::jpeg_under(image, 300);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
    EXPECT_EQ(out.bytes, jpeg(image, 20, false));
    // Confirms that the picture really misses the limit; if it fitted, the last resort would not
    // have been exercised.
    EXPECT_GT(out.bytes.size(), 300u);
  }
}

TEST(CompressToSizeSearch, TransparentPixelsAreLaidOnWhiteAndThePictureIsUntouched) {
  // Left half fully transparent but stored red, right half opaque blue.
  Image image = Image::blank(96, 64, Mode::RGBA, cv::Scalar(200, 30, 30, 0));
  image.pixels(cv::Rect(48, 0, 48, 64)).setTo(cv::Scalar(20, 40, 220, 255));
  // The clone is needed because copying a cv::Mat shares its pixels: without it a change made by
  // jpeg_under would show in both, and the comparison below would pass regardless.
  const Image before{image.pixels.clone(), image.mode, {}};
  const SizedJpeg out = tools::jpeg_under(image, 1e9);
  EXPECT_EQ(image.mode, Mode::RGBA);
  EXPECT_EQ(cv::norm(image.pixels, before.pixels, cv::NORM_INF), 0);

  const fs::path dir = testing::make_temp_dir();
  core::write_file_atomic(dir / "out.jpg", out.bytes);
  const Image back = imaging::open_image(dir / "out.jpg");
  // Removed before the ASSERT below, which returns from the test when it fails and would leave the
  // folder behind.
  fs::remove_all(dir);
  ASSERT_EQ(back.mode, Mode::RGB);
  // Columns 12 and 80 lie well inside the halves 0 to 47 and 48 to 95, away from the edge at 48
  // where JPEG blurs the colours together. The tolerance of 8 covers the remaining loss.
  const cv::Vec3b left = back.pixels.at<cv::Vec3b>(32, 12), right = back.pixels.at<cv::Vec3b>(32, 80);
  EXPECT_NEAR(left[0], 255, 8);
  EXPECT_NEAR(left[1], 255, 8);
  EXPECT_NEAR(left[2], 255, 8);
  EXPECT_NEAR(right[2], 220, 8);
  // The same bytes as the picture laid on white.
  EXPECT_EQ(out.bytes, jpeg(imaging::flatten(image, cv::Scalar::all(255)), 95, true));

  // Grey pictures come out in colour.
  const Image grey = picture(64, 48, 30, Mode::L);
  EXPECT_EQ(tools::jpeg_under(grey, 1e9).bytes, jpeg(imaging::convert(grey, Mode::RGB), 95, true));
}

// PreparedJpeg on its own: every quality and both table choices give
// encode_jpeg's bytes, and a limit turns longer files into nothing.
TEST(CompressToSizeSearch, PreparedPicturesEncodeLikeEncodeJpeg) {
  // Otherwise everything below would be encode_jpeg against itself.
  ASSERT_TRUE(imaging::PreparedJpeg::matches_library());
  // One pixel, one full 8 x 8 block, and sizes just beside multiples of 8 and 16, where edge
  // blocks are part-filled. 130 x 258 also passes the 240 rows above which the work is split in
  // two.
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{8, 8}, std::pair{9, 17}, std::pair{31, 33},
                             std::pair{130, 258}}) {
    const Image image = picture(w, h, 70);
    // One prepared object serves all the qualities and both table choices, so the loop also checks
    // that an encode leaves nothing behind that alters the next.
    const imaging::PreparedJpeg prepared(image);
    EXPECT_EQ(prepared.width(), w);
    EXPECT_EQ(prepared.height(), h);
    for (int quality : {1, 20, 50, 57, 75, 95, 100}) {
      for (bool optimize : {false, true}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(quality) +
                     (optimize ? " optimised" : ""));
        const std::string want = jpeg(image, quality, optimize);
        EXPECT_EQ(prepared.encode(quality, optimize), want);
        EXPECT_EQ(prepared.encode(quality, optimize, static_cast<double>(want.size())), want);
        // The limit is a double, so half a byte below the size is already too small, while the
        // line above shows that the exact size is accepted.
        EXPECT_EQ(prepared.encode(quality, optimize, static_cast<double>(want.size()) - 0.5), std::nullopt);
      }
    }
  }
}

// ---------------------------------------------------------------- the settings

TEST(CompressToSizeSettings, TheLimitIsADecimalNumberOfKilobytes) {
  struct Case {
    const char* text;
    std::optional<double> bytes;
  };
  const Case cases[] = {
      {"200", 204800},
      {"150.7", 150.7 * 1024},
      {"٢٠٠", 204800},           // Arabic-Indic digits
      {"١٥٠٫٥", 150.5 * 1024},   // and the Arabic decimal point
      {" 200 ", 204800},
      {"1,500", 1500 * 1024.0},  // group separators are dropped
      {"0", 0},
      {"-5", -5 * 1024.0},
      {"0.5", 512},
      {"1e3", 1000 * 1024.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"200kb", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"nan", std::nullopt},
      {"1e400", std::nullopt},
      {"1e306", std::nullopt},  // finite, but not once in bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The optionals are compared exactly, without a tolerance, so the expected values are written
    // as the same product with 1024. Zero and negative numbers count as valid limits here; only
    // text that gives no finite number of bytes yields nullopt.
    EXPECT_EQ(tools::limit_bytes(c.text), c.bytes);
  }
}

// Text that is not purely digits gives 0, which compress_photo takes as no width limit, so a
// typing slip such as 800px leaves the width alone instead of being reported. Surrounding blanks
// are ignored, and a number too long for an int stops at INT_MAX instead of overflowing.
TEST(CompressToSizeSettings, TheMaximumWidthIsDigitsOnly) {
  struct Case {
    const char* text;
    int width;
  };
  const Case cases[] = {
      {"800", 800},   {"٨٠٠", 800},  {"۸۰۰", 800},  {" 800 ", 800}, {"\t800\n", 800}, {"0800", 800},
      {"800px", 0},   {"-800", 0},   {"+800", 0},   {"800.5", 0},   {"8 00", 0},      {"0", 0},
      {"", 0},        {"   ", 0},    {"٨٠٠px", 0},  {"99999999999999999999", INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tools::max_width(c.text), c.width);
  }
}

// The kilobytes are cut towards zero, not rounded: 150.7 gives 150, and -0.5 gives a plain 0
// without a sign. Only the last extension is replaced, so b.c.webp keeps its b.c.
TEST(CompressToSizeSettings, OutputNamesCarryTheWholeKilobytes) {
  struct Case {
    const char* source;
    double max_bytes;
    const char* output;
  };
  const Case cases[] = {
      {"/a/photo.png", 200 * 1024.0, "/a/photo - 200KB.jpg"},
      {"/a/photo.png", 150.7 * 1024, "/a/photo - 150KB.jpg"},
      {"/a/photo.png", 0.5 * 1024, "/a/photo - 0KB.jpg"},
      {"/a/photo.png", -0.5 * 1024, "/a/photo - 0KB.jpg"},
      {"/a/photo.png", -5 * 1024.0, "/a/photo - -5KB.jpg"},
      {"/a/photo.JPG", 1e9 * 1024, "/a/photo - 1000000000KB.jpg"},
      {"/a/b.c.webp", 200 * 1024.0, "/a/b.c - 200KB.jpg"},
      {"/a/photo", 200 * 1024.0, "/a/photo - 200KB.jpg"},
      {"/a/صورة.heic", 200 * 1024.0, "/a/صورة - 200KB.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tools::compressed_path(c.source, c.max_bytes), fs::path(c.output)) << c.source << " " << c.max_bytes;
  }
}

// ---------------------------------------------------------------- one photo

class CompressPhoto : public testing::TempHomeTest {
 protected:
  fs::path write(const std::string& name, const Image& image) {
    const fs::path path = root() / name;
    imaging::save_image(image, path);
    return path;
  }
};

TEST_F(CompressPhoto, WritesBesideTheSourceAndLeavesTheSourceAlone) {
  const fs::path source = write("photo.png", picture(300, 200));
  const std::string original = file_bytes(source);
  const double limit = 150.7 * 1024;
  const tools::CompressedPhoto done = tools::compress_photo(source, limit, 0);
  EXPECT_EQ(done.output, root() / "photo - 150KB.jpg");
  EXPECT_EQ(file_bytes(source), original);
  const std::string written = file_bytes(done.output);
  // The expected bytes start from the source read back from disk, the same pixels that
  // compress_photo sees.
  EXPECT_EQ(written, tools::jpeg_under(imaging::open_image(source), limit).bytes);
  EXPECT_LE(static_cast<double>(written.size()), limit);
  EXPECT_EQ(done.size, written.size());
  EXPECT_EQ(done.source_size, original.size());
  EXPECT_EQ(tools::report_line(source, done), "photo.png: " + core::human(static_cast<double>(original.size())) +
                                                  " ← " + core::human(static_cast<double>(written.size())) + " (" +
                                                  std::to_string(done.width) + "×" + std::to_string(done.height) + ")");
  // A second press replaces the file without asking.
  const tools::CompressedPhoto again = tools::compress_photo(source, limit, 0);
  EXPECT_EQ(file_bytes(again.output), written);
  // Two entries, the source and one output: the second run replaced the file under the same name,
  // and no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);
}

TEST_F(CompressPhoto, AWidthLimitShrinksBicubicBeforeTheSearch) {
  const Image image = picture(1600, 1200, 10);
  const fs::path source = write("wide.png", image);
  // The height follows the proportions: 1200 * 800 / 1600 = 600.
  const Image reduced = imaging::resize(image, 800, 600, imaging::Filter::bicubic);
  struct Case {
    const char* text;
    int width, height;
  };
  const Case cases[] = {
      {"800", 800, 600},   {"٨٠٠", 800, 600},    {" 800 ", 800, 600}, {"800px", 1600, 1200}, {"-800", 1600, 1200},
      {"800.5", 1600, 1200}, {"0", 1600, 1200}, {"", 1600, 1200},     {"2000", 1600, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A limit of 1e9 bytes lets quality 95 fit at once, so any change of size comes from the width
    // limit alone. The cases share one output name, and each run overwrites it before it is read.
    // A width of 2000 does not enlarge the photo.
    const tools::CompressedPhoto done = tools::compress_photo(source, 1e9, tools::max_width(c.text));
    EXPECT_EQ(done.width, c.width);
    EXPECT_EQ(done.height, c.height);
    if (c.width == 800) {
      // Ties the result to the bicubic filter: the search's own shrinking uses lanczos, which
      // would give different bytes at the same 800 x 600.
      EXPECT_EQ(file_bytes(done.output), jpeg(reduced, 95, true));
    }
  }
}

// In order: a photo that is the one before's output is read as just written.
// An earlier output chosen again is read as it is and never written over:
// the new copy of a.png takes the next free name.
TEST_F(CompressPhoto, AnEarlierOutputChosenAgainStaysAsItWas) {
  const fs::path red = write("a.png", Image::blank(120, 90, Mode::RGB, cv::Scalar(220, 30, 30)));
  // Exactly the name a.png would get at 204800 / 1024 = 200 KB, so the first photo's output
  // collides with a file that is itself waiting to be read.
  const fs::path old = write("a - 200KB.jpg", picture(300, 200, 90));  // from an earlier run
  const std::string old_bytes = file_bytes(old);
  const fs::path other = write("b.png", picture(100, 80));
  std::vector<fs::path> seen;
  std::vector<tools::CompressedPhoto> photos;
  // The earlier output is chosen by another spelling of its path.
  const fs::path detour = root() / "." / "a - 200KB.jpg";
  tools::compress_photos({red, detour, other}, 204800, 0, [&](const fs::path& source, const tools::CompressedPhoto& done) {
    seen.push_back(source);
    photos.push_back(done);
  });
  ASSERT_EQ(seen, (std::vector<fs::path>{red, detour, other}));
  EXPECT_EQ(file_bytes(old), old_bytes);
  EXPECT_EQ(photos[0].output, root() / "a - 200KB (2).jpg");
  // The centre of the new file is red, so it was made from a.png and not from the noisy picture in
  // the earlier output.
  EXPECT_GT(imaging::open_image(photos[0].output).pixels.at<cv::Vec3b>(45, 60)[0], 180);
  // The second photo is the earlier output as it was: 300 x 200.
  EXPECT_EQ(photos[1].source_size, old_bytes.size());
  EXPECT_EQ(photos[1].width, 300);
  // The output keeps the folder as it was spelled in the source path. Path comparison goes part by
  // part without normalising, so the "." has to be in the expected value.
  EXPECT_EQ(photos[1].output, root() / "." / "a - 200KB - 200KB.jpg");
  EXPECT_EQ(photos[2].output, root() / "b - 200KB.jpg");
  EXPECT_EQ(file_bytes(photos[2].output), tools::jpeg_under(imaging::open_image(other), 204800).bytes);
}

TEST_F(CompressPhoto, AFileThatIsNoPictureThrowsAndWritesNothing) {
  std::ofstream(root() / "broken.jpg") << "not a photo";
  // The failure has to come before anything is written, so no output may exist afterwards.
  EXPECT_THROW(tools::compress_photo(root() / "broken.jpg", 204800, 0), imaging::ImageError);
  EXPECT_FALSE(fs::exists(root() / "broken - 200KB.jpg"));
}

// ---------------------------------------------------------------- the page

class CompressToSizePage : public testing::ToolPageTest<tools::CompressToSize> {
 protected:
  std::string photo(const std::string& name, const Image& image) {
    imaging::save_image(image, dir() / name);
    return (dir() / name).string();
  }
  void choose(const std::vector<std::string>& paths) { choose_in(*tool_.files, paths); }
  void press() { tool_.button.call({"invoke"}); }
  // The status as the program set it, checked against what Tk draws.
  std::string status() { return label_text(tool_.status); }
  // Builds the expected report line from the sizes on disk, so it can be called only once the
  // output has been written, and it describes the file as it is at that moment.
  static std::string line(const std::string& source, const std::string& output, int w, int h) {
    return fs::path(source).filename().string() + ": " + core::human(static_cast<double>(fs::file_size(source))) +
           " ← " + core::human(static_cast<double>(fs::file_size(output))) + " (" + std::to_string(w) + "×" +
           std::to_string(h) + ")";
  }
};

TEST_F(CompressToSizePage, StartsWith200KilobytesAndNoWidth) {
  EXPECT_EQ(tool_.kb->get(), "200");
  EXPECT_EQ(tool_.maxw->get(), "");
  EXPECT_EQ(tool_.button.cget("-text"), "اضغط");
  EXPECT_EQ(tool_.button.cget("-style"), "Accent.TButton");
  EXPECT_EQ(tool_.files->add_button.cget("-text"), "اختار صور");
  EXPECT_EQ(status(), "");
}

TEST_F(CompressToSizePage, TheLimitIsCheckedBeforeThePhotos) {
  for (const char* text : {"abc", "", "inf", "nan", "200 كيلو"}) {
    SCOPED_TRACE(text);
    tool_.kb->set(text);
    press();
    // No photos are chosen yet either, so getting the message about the number shows that the
    // limit is looked at first.
    EXPECT_EQ(dialogs_->asked.back(), "info تنبيه اكتب الحجم رقم");
  }
  tool_.kb->set("200");
  press();
  EXPECT_EQ(dialogs_->asked.back(), "info تنبيه ضيف صور");
  // Five bad limits and one run without photos: a press brings up one message, not both.
  EXPECT_EQ(dialogs_->asked.size(), 6u);

  // With photos chosen, a bad limit still writes nothing.
  choose({photo("p.png", picture(64, 48))});
  tool_.kb->set("كتير");
  press();
  EXPECT_EQ(dialogs_->asked.back(), "info تنبيه اكتب الحجم رقم");
  EXPECT_FALSE(fs::exists(dir() / "p - 200KB.jpg"));
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(opener_.any());
}

TEST_F(CompressToSizePage, ThirteenPhotosAreAllWrittenAndTwelveReported) {
  std::vector<std::string> paths;
  // The width grows with i, from 65 to 77, so the report lines differ and a wrong order or a wrong
  // photo would show.
  for (int i = 1; i <= 13; ++i) paths.push_back(photo("p" + std::to_string(i) + ".png", picture(64 + i, 48, 20, Mode::RGB, i)));
  choose(paths);
  tool_.kb->set("٥٠");
  press();
  std::string expected = "✔ خلص";
  for (int i = 1; i <= 13; ++i) {
    const std::string output = (dir() / ("p" + std::to_string(i) + " - 50KB.jpg")).string();
    ASSERT_TRUE(fs::exists(output)) << output;
    if (i <= 12) expected += "\n" + line(paths[i - 1], output, 64 + i, 48);
  }
  EXPECT_EQ(status(), expected);
  // The last file written is the one shown, even though the thirteenth photo has no line in the
  // status.
  EXPECT_EQ(shown(), (dir() / "p13 - 50KB.jpg").string());
}

TEST_F(CompressToSizePage, TwoPhotosThatDifferOnlyInTheirExtensionShareAnOutput) {
  const std::string png = photo("a.png", Image::blank(96, 64, Mode::RGB, cv::Scalar(220, 30, 30)));
  const std::string webp = photo("a.webp", Image::blank(96, 64, Mode::RGB, cv::Scalar(30, 30, 220)));
  choose({png, webp});
  press();
  const fs::path output = dir() / "a - 200KB.jpg";
  const Image written = imaging::open_image(output);
  // Pixels are in RGB order, so index 2 is blue. The name is shared freely here because the output
  // is not one of the chosen photos; when it is, the new copy takes another name, as in
  // AnEarlierOutputChosenAgainStaysAsItWas.
  EXPECT_GT(written.pixels.at<cv::Vec3b>(32, 48)[2], 180);  // the later one, blue
  // Both lines take the output size from the file as the second photo left it, so the two flat
  // pictures must compress to sizes that read the same once formatted.
  const std::string both = "✔ خلص\n" + line(png, output.string(), 96, 64) + "\n" + line(webp, output.string(), 96, 64);
  EXPECT_EQ(status(), both);
  EXPECT_EQ(shown(), output.string());
}

TEST_F(CompressToSizePage, AWidthLimitIsReadFromThePage) {
  const std::string source = photo("wide.png", picture(1600, 1200, 10));
  choose({source});
  // Blanks and Arabic-Indic digits together, to show that the field's text goes through the same
  // reading as max_width.
  tool_.maxw->set(" ٨٠٠ ");
  press();
  const std::string output = (dir() / "wide - 200KB.jpg").string();
  EXPECT_EQ(status(), "✔ خلص\n" + line(source, output, 800, 600));
  // Waited for, so that the folder is not shown late, into the next test.
  EXPECT_EQ(shown(), output);
}

TEST_F(CompressToSizePage, APhotoThatFailsEndsTheRunAndKeepsWhatWasWritten) {
  // broken.jpg is a picture when chosen, and no more when its turn comes.
  choose({photo("good.png", picture(64, 48)), photo("broken.jpg", picture(64, 48)), photo("never.png", picture(64, 48))});
  std::ofstream(dir() / "broken.jpg") << "not a photo";
  // A marker text, so that the check below can tell a status left alone from one that was cleared
  // or rewritten. The failed run reports nothing, not even the photo it had finished.
  tool_.status.configure({{"-text", "من قبل"}});
  press();  // the failure ends at the callback boundary
  EXPECT_TRUE(fs::exists(dir() / "good - 200KB.jpg"));
  EXPECT_FALSE(fs::exists(dir() / "broken - 200KB.jpg"));
  EXPECT_FALSE(fs::exists(dir() / "never - 200KB.jpg"));
  EXPECT_EQ(status(), "من قبل");
  // Lets events run for a while first, since a folder opened late would otherwise slip past the
  // check that nothing was opened.
  pump(300);
  EXPECT_FALSE(opener_.any());
}

}  // namespace
}  // namespace kelvaro
