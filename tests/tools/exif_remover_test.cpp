// The metadata remover: what it reads from photos that exiv2 tagged, the
// clean copies it writes (checked byte by byte for records), and its page
// driven under X.
#include "tools/exif_remover.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/core.hpp>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <exiv2/exiv2.hpp>

#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/geometry.h"
#include "imaging/image.h"
#include "support/heic.h"
#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tiny_model.h"
#include "support/tk_fixture.h"
#include "support/tool_page.h"
#include "support/file_bytes.h"
#include "support/pixels.h"

namespace kelvaro::tools {

// Readable failures.
void PrintTo(const PhotoInfo& p, std::ostream* os) {
  *os << "{\"" << p.location << "\", \"" << p.device << "\", \"" << p.date << "\"}";
}
// GoogleTest finds a PrintTo by argument-dependent lookup, so this overload has to stand in the
// namespace of the type it prints. In the unnamed namespace below it would not be found, and a
// failed comparison of rows would not show these fields.
void PrintTo(const InspectedPhoto& p, std::ostream* os) {
  *os << "{\"" << p.file << "\", \"" << p.location << "\", \"" << p.device << "\", \"" << p.date << "\"}";
}

}  // namespace kelvaro::tools

namespace kelvaro {
namespace {

using testing::file_bytes;
using testing::near;

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;
using tools::ExifRemover;
using tools::PhotoInfo;

// Stands between the stem and the extension of a copy's name: "screen.png" gives "screen" + CLEAN
// + ".png". The table of copy names further down spells the suffix out, so editing it here alone
// cannot make that table agree.
const std::string CLEAN = " - نضيفة";

// Arabic names go through the core conversion instead of being handed to fs::path as plain bytes;
// s() in the fixture is the way back.
fs::path u8(const std::string& text) { return core::utf8_path(text); }

// A picture whose four quarters differ, so any turn or mirror shows:
// red, green on top; blue, white below.
Image quarters(int w, int h, Mode mode = Mode::RGB) {
  // Painted in RGB whatever mode is asked for, so each colour below reads red, green, blue; the
  // conversion happens once at the end.
  Image im = Image::blank(w, h, Mode::RGB);
  im.pixels(cv::Rect(0, 0, w / 2, h / 2)).setTo(cv::Scalar(220, 30, 30));
  // The right and lower quarters take what the halving leaves over, so an odd size is still
  // covered: a width of 41 splits into 20 and 21.
  im.pixels(cv::Rect(w / 2, 0, w - w / 2, h / 2)).setTo(cv::Scalar(30, 200, 40));
  im.pixels(cv::Rect(0, h / 2, w / 2, h - h / 2)).setTo(cv::Scalar(30, 40, 210));
  im.pixels(cv::Rect(w / 2, h / 2, w - w / 2, h - h / 2)).setTo(cv::Scalar(250, 250, 250));
  return mode == Mode::RGB ? im : imaging::convert(im, mode);
}

cv::Vec3b rgb_at(const Image& im, int x, int y) {
  // Converts first, so that grey and alpha pictures can be compared by the same three channels.
  // The whole picture is converted for a single pixel, which is fine for the small ones used here.
  const Image rgb = imaging::convert(im, Mode::RGB);
  // OpenCV addresses by row and then column, hence y before x.
  return rgb.pixels.at<cv::Vec3b>(y, x);
}

// Adds records to a picture file in place, as a camera or an editor would.
void tag(const fs::path& path, const std::function<void(Exiv2::Image&)>& fill) {
  auto file = Exiv2::ImageFactory::open(path.string());
  // Must come before fill: writeMetadata stores the whole set held in memory, so records already
  // in the file would be lost if they had not been read. Photos that are tagged twice, first with
  // everything and then with IPTC, depend on this.
  file->readMetadata();
  fill(*file);
  file->writeMetadata();
}

void put(Exiv2::ExifData& exif, const char* key, const Exiv2::Value& value) {
  // add() keeps the type of the value it is given and does not look for an existing entry with
  // that key, unlike exif[key] = text, which parses the text as the tag's default type. This is
  // what lets a test store a latitude as ASCII.
  exif.add(Exiv2::ExifKey(key), &value);
}

void rationals(Exiv2::ExifData& exif, const char* key, const std::string& text) {
  // The text is a list of numerator/denominator pairs separated by blanks: "33/1 51/1 3540/100" is
  // 33 degrees, 51 minutes, 35.40 seconds. The number of pairs and zero denominators are not
  // checked here, so malformed places can be written on purpose.
  Exiv2::URationalValue value;
  value.read(text);
  put(exif, key, value);
}

// A small ICC profile header that exiv2 and libpng accept: display class,
// RGB data, XYZ connection space, D50, no tags.
Exiv2::DataBuf icc_profile() {
  // 128 bytes of header and the four-byte tag count behind it. Everything starts as zero, so the
  // count says "no tags" without being set, and fields not filled in below stay zero.
  std::string p(132, '\0');
  auto be32 = [&](size_t at, uint32_t v) {
    // Most significant byte first, as ICC stores its numbers: the shifts are 24, 16, 8 and 0, so
    // 132 becomes 00 00 00 84.
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // The profile states its own total size, which must stay equal to the length of p.
  be32(0, 132);
  be32(8, 0x02100000);
  p.replace(12, 4, "mntr");
  p.replace(16, 4, "RGB ");
  p.replace(20, 4, "XYZ ");
  p.replace(36, 4, "acsp");
  be32(68, 0x0000F6D6);  // D50: 0.9642, 1.0, 0.8249
  be32(72, 0x00010000);
  be32(76, 0x0000D32D);
  // DataBuf copies the bytes, so the result outlives the local string.
  return Exiv2::DataBuf(reinterpret_cast<const Exiv2::byte*>(p.data()), static_cast<long>(p.size()));
}

void set_icc(Exiv2::Image& file) {
  // A named buffer, because the two exiv2 interfaces below need different things from it: from
  // 0.28 on it is moved in, before that it is passed as an lvalue.
  Exiv2::DataBuf icc = icc_profile();
#if EXIV2_TEST_VERSION(0, 28, 0)
  file.setIccProfile(std::move(icc));
#else
  file.setIccProfile(icc);
#endif
}

// Everything a phone photo may carry: EXIF with a place, XMP, a comment and
// a colour profile.
void tag_everything(const fs::path& path) {
  // All records go in through one open and one write. The same function serves JPEG and PNG, and
  // exiv2 picks the segments or chunks that hold each record in that format.
  tag(path, [](Exiv2::Image& file) {
    Exiv2::ExifData& exif = file.exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 80D";
    exif["Exif.Image.DateTime"] = "2023:05:06 07:08:09";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // 30 + 2/60 + 39.90/3600 = 30.04442 after rounding to five decimals; the longitude below is 31
    // + 14/60 + 8.56/3600 = 31.23571. The info test expects exactly these figures.
    rationals(exif, "Exif.GPSInfo.GPSLatitude", "30/1 2/1 3990/100");
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    rationals(exif, "Exif.GPSInfo.GPSLongitude", "31/1 14/1 856/100");
    file.xmpData()["Xmp.xmp.CreatorTool"] = "Kelvaro test";
    file.setComment("a private note");
    set_icc(file);
  });
}

// A HEIC of the given picture with exif stored beside it.
std::string make_heic(const Image& picture, const std::string& exif) {
  return testing::heic_bytes(picture, exif, 95);
}

// The segments of a JPEG before its image data: marker and payload.
std::vector<std::pair<int, std::string>> jpeg_segments(const std::string& bytes) {
  // Starts at 2 to step over the start-of-image marker, which has no length. Each round needs four
  // readable bytes, two of marker and two of length, and the walk ends at the first byte that is
  // not 0xFF.
  std::vector<std::pair<int, std::string>> out;
  for (size_t at = 2; at + 4 <= bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF;) {
    const int marker = static_cast<uint8_t>(bytes[at + 1]);
    // Big-endian, and it counts its own two bytes but not the marker. For FF E1 00 10 the length
    // is 16: the payload is the 14 bytes from at + 4, and the next marker is 18 bytes further on.
    const size_t length =
        (size_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | static_cast<uint8_t>(bytes[at + 3]);
    out.emplace_back(marker, bytes.substr(at + 4, length - 2));
    // The scan header has a length, but the coded data after it has none, so the walk cannot go
    // on. The header itself is already in the list; whatever follows it is not, so callers that
    // must rule out a text anywhere also search the raw bytes.
    if (marker == 0xDA) break;  // start of scan
    at += 2 + length;
  }
  return out;
}

std::set<std::string> png_chunks(const std::string& bytes) {
  // A set, because a picture may be split over several IDAT chunks; order and repeats are not
  // compared.
  std::set<std::string> out;
  // Begins behind the eight-byte PNG signature.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    // Each byte is made unsigned before it is shifted; a plain char of 0x80 or more may be
    // negative and would set the higher bits.
    const size_t length = (size_t{static_cast<uint8_t>(bytes[at])} << 24) |
                          (size_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
                          (size_t{static_cast<uint8_t>(bytes[at + 2])} << 8) |
                          static_cast<uint8_t>(bytes[at + 3]);
    out.insert(bytes.substr(at + 4, 4));
    // Length, type and checksum take 12 bytes around the data, and the stored length counts the
    // data only. IHDR holds 13 bytes, so the walk goes from 8 to 33.
    at += 12 + length;
  }
  return out;
}

bool has_segment(const std::string& jpeg, int marker, const std::string& prefix) {
  // The marker alone is not enough, since EXIF and XMP both live in 0xE1; the text the payload
  // starts with tells them apart. A payload shorter than the prefix simply compares as different.
  for (const auto& [m, payload] : jpeg_segments(jpeg))
    if (m == marker && payload.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// Whether exiv2 finds any record at all in a file.
bool any_record(const fs::path& path) {
  // A colour profile counts as a record here. Copies that keep their quality also keep the
  // profile, so their test asks for the other kinds one by one instead of calling this.
  auto file = Exiv2::ImageFactory::open(path.string());
  file->readMetadata();
  // The raw XMP packet is checked beside the parsed data, so a packet that yields no properties
  // still counts.
  return !file->exifData().empty() || !file->xmpData().empty() || !file->xmpPacket().empty() ||
         !file->comment().empty() || file->iccProfileDefined();
}

// Writes the source photos directly under the temporary root. Clean copies land beside their
// source, so the tests look for them under root() too.
class ExifRemoverTest : public testing::TempHomeTest {
 protected:
  // The default 64x48 is a multiple of 16 both ways, so a JPEG of it consists of whole blocks and
  // can be turned without losing an edge.
  fs::path jpeg(const std::string& name, const Image& im = quarters(64, 48)) {
    const fs::path path = root() / u8(name);
    core::write_file_atomic(path, imaging::encode_jpeg(im, {95}));
    return path;
  }
  fs::path png(const std::string& name, const Image& im = quarters(64, 48)) {
    const fs::path path = root() / u8(name);
    core::write_file_atomic(path, imaging::encode_png(im));
    return path;
  }
  fs::path not_a_photo(const std::string& name) {
    const fs::path path = root() / u8(name);
    // The name may end in .jpg, but the content cannot be decoded, which separates code that reads
    // the file from code that trusts the extension. The stream is a temporary, so the text is
    // flushed and closed by the end of this line.
    std::ofstream(path) << "just some text, not a picture";
    return path;
  }
  static std::string s(const fs::path& p) { return core::utf8_string(p); }
};

// ---------------------------------------------------------------- info

TEST_F(ExifRemoverTest, InfoReadsPlaceDeviceAndDate) {
  // want lists place, device and date in that order. A fill sets only the tags its case is about,
  // so the other fields must come back empty.
  struct Case {
    const char* name;
    std::function<void(Exiv2::ExifData&)> fill;
    PhotoInfo want;
  };
  const std::vector<Case> cases = {
      {"south and west",
       [](Exiv2::ExifData& e) {
         // South and west make the figures negative: 33 + 51/60 + 35.40/3600 = 33.85983 and 151 +
         // 12/60 + 40/3600 = 151.21111, each with a minus in front.
         e["Exif.GPSInfo.GPSLatitudeRef"] = "S";
         rationals(e, "Exif.GPSInfo.GPSLatitude", "33/1 51/1 3540/100");
         e["Exif.GPSInfo.GPSLongitudeRef"] = "W";
         rationals(e, "Exif.GPSInfo.GPSLongitude", "151/1 12/1 40/1");
       },
       {"-33.85983, -151.21111 ⚠", "", ""}},
      {"no references count as north and east",
       [](Exiv2::ExifData& e) {
         rationals(e, "Exif.GPSInfo.GPSLatitude", "30/1 2/1 3990/100");
         rationals(e, "Exif.GPSInfo.GPSLongitude", "31/1 14/1 856/100");
       },
       {"30.04442, 31.23571 ⚠", "", ""}},
      {"a reference other than exactly S or W",
       [](Exiv2::ExifData& e) {
         // A small "s" does not turn the sign. The degrees may be a fraction too: 1/2 gives 0.5,
         // and the longitude is 30/60 + 36/3600 = 0.51.
         e["Exif.GPSInfo.GPSLatitudeRef"] = "s";
         rationals(e, "Exif.GPSInfo.GPSLatitude", "1/2 0/1 0/1");
         e["Exif.GPSInfo.GPSLongitudeRef"] = "E";
         rationals(e, "Exif.GPSInfo.GPSLongitude", "0/1 30/1 36/1");
       },
       {"0.50000, 0.51000 ⚠", "", ""}},
      {"latitude without longitude",
       [](Exiv2::ExifData& e) {
         // Half a place is no place: both figures are needed before anything is shown.
         e["Exif.GPSInfo.GPSLatitudeRef"] = "N";
         rationals(e, "Exif.GPSInfo.GPSLatitude", "30/1 2/1 3990/100");
       },
       {"", "", ""}},
      {"a zero denominator",
       [](Exiv2::ExifData& e) {
         // 2/0 minutes has no value, so the whole place is dropped, although the longitude is
         // sound.
         rationals(e, "Exif.GPSInfo.GPSLatitude", "30/1 2/0 3990/100");
         rationals(e, "Exif.GPSInfo.GPSLongitude", "31/1 14/1 856/100");
       },
       {"", "", ""}},
      {"two parts",
       [](Exiv2::ExifData& e) {
         // Degrees and minutes without seconds are not filled up with a zero; exactly this shape
         // has to give an empty place.
         rationals(e, "Exif.GPSInfo.GPSLatitude", "30/1 2/1");
         rationals(e, "Exif.GPSInfo.GPSLongitude", "31/1 14/1 856/100");
       },
       {"", "", ""}},
      {"parts that are not numbers",
       [](Exiv2::ExifData& e) {
         // Goes through put() to force the ASCII type; assigning the text with exif[key] would
         // have exiv2 parse it as rationals.
         put(e, "Exif.GPSInfo.GPSLatitude", Exiv2::AsciiValue("30 2 39.9"));
         rationals(e, "Exif.GPSInfo.GPSLongitude", "31/1 14/1 856/100");
       },
       {"", "", ""}},
      {"make padded with NULs, and the model",
       [](Exiv2::ExifData& e) {
         // The length of 9 is given because a plain literal would end at the first NUL: five
         // letters and four NULs. The model already begins with the make, and the expected text
         // repeats it, so the two are joined without comparing them.
         e["Exif.Image.Make"] = std::string("Canon\0\0\0\0", 9);
         e["Exif.Image.Model"] = "Canon EOS 80D";
       },
       {"", "Canon Canon EOS 80D", ""}},
      {"blanks and NULs on both ends",
       [](Exiv2::ExifData& e) {
         // Blanks and NULs alternate, so trimming one kind and then the other once would leave
         // some behind. The blank inside "Pixel 7" must stay.
         e["Exif.Image.Make"] = std::string(" \0 Google  \0", 12);
         e["Exif.Image.Model"] = std::string("  Pixel 7\0 \0", 12);
       },
       {"", "Google Pixel 7", ""}},
      {"a model alone",
       [](Exiv2::ExifData& e) { e["Exif.Image.Model"] = "iPhone 12"; },
       {"", "iPhone 12", ""}},
      {"DateTime before DateTimeOriginal",
       [](Exiv2::ExifData& e) {
         // DateTime wins although DateTimeOriginal is the earlier moment; the choice goes by tag,
         // not by time.
         e["Exif.Image.DateTime"] = "2024:02:03 04:05:06";
         e["Exif.Photo.DateTimeOriginal"] = "2020:01:01 00:00:00";
       },
       {"", "", "2024:02:03 04:05:06"}},
      {"DateTimeOriginal alone",
       [](Exiv2::ExifData& e) { e["Exif.Photo.DateTimeOriginal"] = "2020:01:01 10:11:12"; },
       {"", "", "2020:01:01 10:11:12"}},
      {"an empty DateTime",
       [](Exiv2::ExifData& e) {
         // A tag that is present but empty counts as missing, so the second choice is used.
         e["Exif.Image.DateTime"] = "";
         e["Exif.Photo.DateTimeOriginal"] = "2020:01:01 10:11:12";
       },
       {"", "", "2020:01:01 10:11:12"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own, so no tag from an earlier case can leak into the next.
    const fs::path path = jpeg("case-" + std::to_string(i++) + ".jpg");
    tag(path, [&](Exiv2::Image& file) { c.fill(file.exifData()); });
    EXPECT_EQ(ExifRemover::info(s(path)), c.want);
  }
}

TEST_F(ExifRemoverTest, InfoReadsPngAndHeicAndTellsNothingWithoutExif) {
  // Without EXIF every field is an empty string. The dash and the question mark seen in the table
  // are put in by the inspection, not by info().
  EXPECT_EQ(ExifRemover::info(s(jpeg("plain.jpg"))), PhotoInfo{});
  EXPECT_EQ(ExifRemover::info(s(png("plain.png"))), PhotoInfo{});

  const fs::path tagged = png("صورة.png");
  tag_everything(tagged);
  EXPECT_EQ(ExifRemover::info(s(tagged)),
            (PhotoInfo{"30.04442, 31.23571 ⚠", "Canon Canon EOS 80D", "2023:05:06 07:08:09"}));

  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Apple";
  exif["Exif.Image.Model"] = "iPhone 15";
  exif["Exif.Photo.DateTimeOriginal"] = "2024:06:01 12:00:00";
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
  // 22 + 54/60 + 30/3600 = 22.90833, and the longitude is 43 + 10/60 + 21/3600 = 43.1725. The
  // latter is expected as 43.17250: there are always five decimals.
  rationals(exif, "Exif.GPSInfo.GPSLatitude", "22/1 54/1 3000/100");
  exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  rationals(exif, "Exif.GPSInfo.GPSLongitude", "43/1 10/1 2100/100");
  Exiv2::Blob blob;
  // The records are encoded apart and handed to the HEIC writer, not added with tag(). This block
  // is big-endian and the one in the cleaning test little-endian, so between them both byte orders
  // occur.
  Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
  const fs::path heic = root() / "IMG_0001.HEIC";
  core::write_file_atomic(heic, make_heic(quarters(64, 48), std::string(blob.begin(), blob.end())));
  EXPECT_EQ(ExifRemover::info(s(heic)),
            (PhotoInfo{"-22.90833, -43.17250 ⚠", "Apple iPhone 15", "2024:06:01 12:00:00"}));

  // info() throws for a file it cannot read; inspect_photos relies on no such thing reaching its
  // caller and shows "?" instead. The type of the exception is left open here.
  EXPECT_ANY_THROW(ExifRemover::info(s(not_a_photo("notes.jpg"))));
  EXPECT_ANY_THROW(ExifRemover::info(s(root() / "missing.jpg")));
}

// ---------------------------------------------------------------- inspect

TEST_F(ExifRemoverTest, InspectionCountsPlacesAndUnreadablePhotos) {
  const fs::path south_west = jpeg("south west.jpg");
  tag(south_west, [](Exiv2::Image& f) {
    Exiv2::ExifData& e = f.exifData();
    e["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    rationals(e, "Exif.GPSInfo.GPSLatitude", "33/1 51/1 3540/100");
    e["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    rationals(e, "Exif.GPSInfo.GPSLongitude", "151/1 12/1 40/1");
    e["Exif.Image.Make"] = "Canon";
  });
  const fs::path latitude_only = jpeg("lat.jpg");
  tag(latitude_only,
      [](Exiv2::Image& f) { rationals(f.exifData(), "Exif.GPSInfo.GPSLatitude", "30/1 2/1 3990/100"); });
  const fs::path text = not_a_photo("notes.jpg");
  const fs::path plain = png("plain.png");

  // Bad photos stand between good ones, so the rows also show that an unreadable file does not end
  // the inspection and that the order given is kept.
  const tools::Inspection found = tools::inspect_photos({s(south_west), s(latitude_only), s(text), s(plain)});
  const std::vector<tools::InspectedPhoto> want = {
      {"south west.jpg", "-33.85983, -151.21111 ⚠", "Canon", "—"},
      {"lat.jpg", "—", "—", "—"},
      {"notes.jpg", "?", "—", "—"},
      {"plain.png", "—", "—", "—"},
  };
  EXPECT_EQ(found.rows, want);
  // Only one photo has a complete place. The second one counted is notes.jpg, whose "?" means a
  // place cannot be ruled out; a latitude alone is not counted.
  EXPECT_EQ(found.with_location, 2);
  EXPECT_EQ(tools::inspection_status(found.with_location), "⚠ 2 صورة فيها مكانك بالظبط");

  // An empty list is no error: no rows, a count of zero, and the reassuring status in place of the
  // warning.
  const tools::Inspection none = tools::inspect_photos({});
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(tools::inspection_status(none.with_location), "✔ مفيش صور فيها مكان");
}

// A name that leads to an endless stream (a link to /dev/zero) is looked at,
// refused and never read: the inspection ends.
TEST_F(ExifRemoverTest, AnEndlessFileIsRefusedBeforeItIsRead) {
  const fs::path endless = root() / "zero.png";
  // The name ends in .png but leads to a device that never reaches an end of file. If the check
  // before reading were lost, this test would hang rather than fail an expectation.
  fs::create_symlink("/dev/zero", endless);
  const tools::Inspection found = tools::inspect_photos({s(endless)});
  EXPECT_EQ(found.rows, (std::vector<tools::InspectedPhoto>{{"zero.png", "?", "—", "—"}}));
}

// ---------------------------------------------------------------- clean

TEST_F(ExifRemoverTest, CopyNamesDropOnlyTheLastExtension) {
  // Only the text of the path matters, no file exists. A .png ending in any case gives ".png",
  // everything else ".jpg". A dot in a folder's name is no extension. For a file called just
  // ".png", std::filesystem reports no extension, yet the copy is expected to be a PNG, with the
  // whole name kept before the suffix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/photo.jpg", "/a/photo - نضيفة.jpg"},
      {"/a/photo.PNG", "/a/photo - نضيفة.png"},
      {"/a/photo.pNg", "/a/photo - نضيفة.png"},
      {"/a/photo.webp", "/a/photo - نضيفة.jpg"},
      {"/a/photo.tif", "/a/photo - نضيفة.jpg"},
      {"/a/photo.HEIC", "/a/photo - نضيفة.jpg"},
      {"/a/my.holiday.jpeg", "/a/my.holiday - نضيفة.jpg"},
      {"/a/b.png.d/photo", "/a/b.png.d/photo - نضيفة.jpg"},
      {"/a/.png", "/a/.png - نضيفة.png"},
      {"صور/بحر.Png", "صور/بحر - نضيفة.png"},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(s(tools::clean_copy_path(u8(source))), want) << source;
}

TEST_F(ExifRemoverTest, CopiesKeepTheirModeOrBecomeJpeg) {
  Image rgba = quarters(40, 30, Mode::RGBA);
  // The alpha rises by 6 per column, up to 39 * 6 = 234, which still fits a byte. Partly
  // transparent pixels make the exact comparison of the PNG copy cover the alpha channel as well.
  for (int x = 0; x < 40; ++x) rgba.pixels.at<cv::Vec4b>(0, x)[3] = static_cast<uint8_t>(x * 6);
  // Columns 0 to 7 and rows 22 to 29. Two later checks look inside it: the sample at (5, 25) and
  // the last one, at row 26, column 3.
  rgba.pixels(cv::Rect(0, 22, 8, 8)).setTo(cv::Scalar(200, 30, 40, 0));  // colour under no alpha
  Image la = Image::blank(40, 30, Mode::LA, cv::Scalar(90, 200));
  la.pixels.at<cv::Vec2b>(3, 4) = cv::Vec2b(250, 7);
  const Image grey = imaging::convert(quarters(40, 30), Mode::L);

  struct Case {
    std::string name;
    Image source;
    std::string copy;
    Mode mode;
  };
  // The order counts: photo.webp and photo.tif share one copy name, so the later overwrites the
  // earlier, and the check after the loop reads the TIFF's copy. photo.PNG has a copy of its own.
  const std::vector<Case> cases = {
      {"photo.PNG", rgba, "photo - نضيفة.png", Mode::RGBA},
      {"grey.png", grey, "grey - نضيفة.png", Mode::L},
      {"grey alpha.png", la, "grey alpha - نضيفة.png", Mode::RGBA},
      {"photo.webp", quarters(40, 30), "photo - نضيفة.jpg", Mode::RGB},
      {"photo.tif", rgba, "photo - نضيفة.jpg", Mode::RGB},
      {"grey.jpg", grey, "grey - نضيفة.jpg", Mode::RGB},
      {"image.bmp", quarters(40, 30), "image - نضيفة.jpg", Mode::RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = root() / u8(c.name);
    imaging::save_image(c.source, source);
    EXPECT_EQ(tools::clean_photo(source), root() / u8(c.copy));
    const Image copy = imaging::open_image(root() / u8(c.copy));
    EXPECT_EQ(copy.mode, c.mode);
    // Fatal on purpose, like the height below: the pixel reads that follow assume 40x30.
    ASSERT_EQ(copy.width(), 40);
    ASSERT_EQ(copy.height(), 30);
    if (c.copy.ends_with(".png")) {
      // Lossless: exactly the source's pixels (grey with alpha spread to RGBA).
      const Image want = c.source.mode == Mode::LA ? imaging::convert(c.source, Mode::RGBA) : c.source;
      // The largest difference over all channels; zero means that not a single value moved.
      EXPECT_EQ(cv::norm(copy.pixels, want.pixels, cv::NORM_INF), 0);
    } else {
      // Alpha laid on white (a JPEG holds none); grey as three equal channels.
      const Image want = imaging::flatten(c.source, cv::Scalar::all(255));
      // One point well inside each quarter. At the borders JPEG blends neighbouring colours, which
      // would exceed the tolerance of 14.
      for (cv::Point p : {cv::Point(5, 5), cv::Point(35, 5), cv::Point(5, 25), cv::Point(35, 25)})
        EXPECT_TRUE(near(rgb_at(copy, p.x, p.y), rgb_at(want, p.x, p.y), 14)) << p;
      // A grey picture must not gain a tint; the allowance of 2 covers rounding in the colour
      // conversion.
      if (c.source.mode == Mode::L) {
        const cv::Vec3b px = copy.pixels.at<cv::Vec3b>(25, 35);
        EXPECT_LE(std::abs(px[0] - px[1]) + std::abs(px[1] - px[2]), 2);
      }
    }
  }
  // Transparent pixels are white in the JPEG of the TIFF (which replaced
  // that of the WebP), never the colour stored under them.
  EXPECT_TRUE(near(imaging::open_image(root() / u8("photo - نضيفة.jpg")).pixels.at<cv::Vec3b>(26, 3),
                   {255, 255, 255}, 20));
}

TEST_F(ExifRemoverTest, ASidewaysPhotoComesOutUprightWithoutATag) {
  const fs::path source = jpeg("sideways.jpg", quarters(64, 48));
  // The turn is recorded twice, in EXIF and in XMP. Were either to survive in the copy, a viewer
  // could turn the already upright picture again.
  tag(source, [](Exiv2::Image& f) {
    f.exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
    f.xmpData()["Xmp.tiff.Orientation"] = "6";
  });
  const fs::path copy = tools::clean_photo(source);
  const std::string bytes = file_bytes(copy);
  EXPECT_FALSE(has_segment(bytes, 0xE1, "Exif"));
  EXPECT_FALSE(any_record(copy));
  // Turned a quarter clockwise: blue top left, red top right, white bottom
  // left, green bottom right.
  const Image upright = imaging::open_image(copy);
  // Width and height change places, 64x48 to 48x64. Opening applies an orientation if there is
  // one, so a leftover tag would give 64x48 again.
  ASSERT_EQ(upright.width(), 48);
  ASSERT_EQ(upright.height(), 64);
  EXPECT_TRUE(near(rgb_at(upright, 10, 10), {30, 40, 210}, 12));
  EXPECT_TRUE(near(rgb_at(upright, 38, 10), {220, 30, 30}, 12));
  EXPECT_TRUE(near(rgb_at(upright, 10, 54), {250, 250, 250}, 12));
  EXPECT_TRUE(near(rgb_at(upright, 38, 54), {30, 200, 40}, 12));
}

TEST_F(ExifRemoverTest, CopiesCarryNoRecordAndTheSourceStaysAsItWas) {
  const fs::path photo = jpeg("phone photo.jpg");
  tag_everything(photo);
  const fs::path picture = png("screen.png", quarters(64, 48, Mode::RGBA));
  tag_everything(picture);
  // The sources really carry all of it.
  const std::string jpeg_source = file_bytes(photo);
  // The length is given so that the NUL after "Exif" takes part. These are assertions that stop
  // the test: if the source lacked a record, its absence from the copy would prove nothing.
  ASSERT_TRUE(has_segment(jpeg_source, 0xE1, std::string("Exif\0", 5)));
  ASSERT_TRUE(has_segment(jpeg_source, 0xE1, "http://ns.adobe.com/xap/1.0/"));
  ASSERT_TRUE(has_segment(jpeg_source, 0xE2, "ICC_PROFILE"));
  ASSERT_TRUE(has_segment(jpeg_source, 0xFE, "a private note"));
  const std::set<std::string> source_chunks = png_chunks(file_bytes(picture));
  ASSERT_TRUE(source_chunks.count("iCCP"));
  // Which kind of text chunk holds the records is exiv2's choice, so one of the three is enough.
  ASSERT_TRUE(source_chunks.count("zTXt") || source_chunks.count("iTXt") || source_chunks.count("tEXt"));
  const std::string jpeg_hash = testing::sha256_hex(photo), png_hash = testing::sha256_hex(picture);

  // The return value is the path of the last copy only, as UTF-8 text; the JPEG's copy has to be
  // looked up by name.
  EXPECT_EQ(tools::clean_photos({s(photo), s(picture)}), s(root() / u8("screen" + CLEAN + ".png")));

  const fs::path jpeg_copy = root() / u8("phone photo" + CLEAN + ".jpg");
  const std::string jpeg_bytes = file_bytes(jpeg_copy);
  for (const auto& [marker, payload] : jpeg_segments(jpeg_bytes)) {
    // 0xE0 is left out, because the JFIF header the encoder may write there says nothing about the
    // photo. The profile in 0xE2 is dropped on this path, unlike in copies that keep their
    // quality.
    EXPECT_FALSE(marker >= 0xE1 && marker <= 0xEF) << std::hex << marker;  // APP1 to APP15
    EXPECT_NE(marker, 0xFE);                                               // comment
  }
  // Searches the raw bytes, so that text behind the start of scan, where jpeg_segments stops, is
  // found as well.
  for (const char* record : {"Exif", "http://ns.adobe.com/xap", "ICC_PROFILE", "a private note", "Canon"})
    EXPECT_EQ(jpeg_bytes.find(record), std::string::npos) << record;
  EXPECT_FALSE(any_record(jpeg_copy));

  const fs::path png_copy = root() / u8("screen" + CLEAN + ".png");
  // Compared as a complete set, so a chunk nobody thought of fails too.
  EXPECT_EQ(png_chunks(file_bytes(png_copy)), (std::set<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_FALSE(any_record(png_copy));
  // The profile is dropped but its colours are not converted: the stored pixel values are the same
  // as before.
  EXPECT_EQ(cv::norm(imaging::open_image(png_copy).pixels, quarters(64, 48, Mode::RGBA).pixels, cv::NORM_INF),
            0);

  EXPECT_EQ(testing::sha256_hex(photo), jpeg_hash);
  EXPECT_EQ(testing::sha256_hex(picture), png_hash);
}

TEST_F(ExifRemoverTest, HeicIsCleanedLikeAnyPhoto) {
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Apple";
  // Orientation 1 means "as stored", so the corners checked below are where quarters() painted
  // them.
  exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  const fs::path heic = root() / "IMG_0002.heic";
  core::write_file_atomic(heic, make_heic(quarters(64, 48), std::string(blob.begin(), blob.end())));
  const fs::path copy = tools::clean_photo(heic);
  EXPECT_EQ(copy, root() / u8("IMG_0002" + CLEAN + ".jpg"));
  EXPECT_FALSE(any_record(copy));
  const Image im = imaging::open_image(copy);
  // A wider tolerance than for JPEG sources, since the pixels went through two lossy codecs, HEVC
  // and then JPEG.
  EXPECT_TRUE(near(rgb_at(im, 10, 10), {220, 30, 30}, 20));
  EXPECT_TRUE(near(rgb_at(im, 54, 38), {250, 250, 250}, 20));
}

TEST_F(ExifRemoverTest, AFailureEndsTheRunAndKeepsWhatWasWritten) {
  // The order matters: one photo before the broken one, to show its copy stays, and one after it,
  // to show it is never reached.
  const fs::path good = jpeg("good.jpg"), never = jpeg("never.jpg");
  // An older copy is replaced.
  core::write_file_atomic(root() / u8("good" + CLEAN + ".jpg"), "old");
  const fs::path broken = not_a_photo("broken.jpg");
  EXPECT_THROW(tools::clean_photos({s(good), s(broken), s(never)}), imaging::ImageError);
  // A width of 64 proves that the text "old" was replaced by a real picture, not merely left in
  // place.
  EXPECT_EQ(imaging::open_image(root() / u8("good" + CLEAN + ".jpg")).width(), 64);
  EXPECT_FALSE(fs::exists(root() / u8("broken" + CLEAN + ".jpg")));
  EXPECT_FALSE(fs::exists(root() / u8("never" + CLEAN + ".jpg")));
  // With nothing to clean there is no last copy, so the path is empty and nothing is thrown.
  EXPECT_EQ(tools::clean_photos({}), "");
}

// ---------------------------------------------------------------- keeping quality

// The decoded pixels of two files, equal to the last bit.
::testing::AssertionResult same_pixels(const fs::path& a, const fs::path& b) {
  const Image x = imaging::open_image(a), y = imaging::open_image(b);
  // Checked first because cv::norm throws when the shapes differ; this way the failure names both
  // sizes.
  if (x.pixels.size() != y.pixels.size() || x.mode != y.mode) {
    return ::testing::AssertionFailure() << x.width() << "x" << x.height() << " against " << y.width() << "x"
                                         << y.height();
  }
  const double diff = cv::norm(x.pixels, y.pixels, cv::NORM_INF);
  if (diff == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differ by up to " << diff;
}

TEST_F(ExifRemoverTest, KeepingQualityDropsTheRecordsAndKeepsEveryPixel) {
  const fs::path photo = jpeg("phone photo.jpg");
  tag_everything(photo);
  // IPTC lands in a segment of its own kind, 0xED, which the common tagging does not produce.
  tag(photo, [](Exiv2::Image& f) { f.iptcData()["Iptc.Application2.City"] = "Alexandria"; });
  // A maker's trailer after the picture goes too.
  std::ofstream(photo, std::ios::binary | std::ios::app) << "SAMSUNG trailer: 30.04442, 31.23571";
  const fs::path picture = png("screen.png", quarters(64, 48, Mode::RGBA));
  tag_everything(picture);
  // Orientation 1 asks for no turn, so the PNG can still keep its pixels as they are. The value 6
  // on a PNG leads to re-encoding, as a later test shows.
  tag(picture, [](Exiv2::Image& f) { f.exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(1); });
  const std::string jpeg_source = file_bytes(photo);
  ASSERT_TRUE(has_segment(jpeg_source, 0xED, "Photoshop 3.0"));
  // Taken after all the tagging and the trailer, so the comparison at the end covers exactly what
  // cleaning was given.
  const std::string jpeg_hash = testing::sha256_hex(photo), png_hash = testing::sha256_hex(picture);

  // The flag asks for kept quality. There is one result per source, in the order given, which is
  // why done[0] is the JPEG and done[1] the PNG.
  const std::vector<tools::CleanedPhoto> done = tools::clean_each({s(photo), s(picture)}, true);
  ASSERT_EQ(done.size(), 2u);
  for (const auto& cleaned : done) {
    EXPECT_TRUE(cleaned.kept_quality);
    EXPECT_EQ(cleaned.trimmed_columns + cleaned.trimmed_rows, 0);
  }
  EXPECT_EQ(done[0].output, root() / u8("phone photo" + CLEAN + ".jpg"));
  EXPECT_EQ(done[1].output, root() / u8("screen" + CLEAN + ".png"));

  const std::string jpeg_bytes = file_bytes(done[0].output);
  std::set<int> markers;
  for (const auto& [marker, payload] : jpeg_segments(jpeg_bytes)) markers.insert(marker);
  for (int dropped : {0xE1, 0xED, 0xFE}) EXPECT_FALSE(markers.count(dropped)) << std::hex << dropped;
  // The profile stays: the pixels are the source's, and so must be their colours.
  EXPECT_TRUE(has_segment(jpeg_bytes, 0xE2, "ICC_PROFILE"));
  for (const char* record : {"Exif", "http://ns.adobe.com/xap", "a private note", "Canon", "Alexandria", "SAMSUNG"})
    EXPECT_EQ(jpeg_bytes.find(record), std::string::npos) << record;
  EXPECT_TRUE(same_pixels(photo, done[0].output));
  // The coded picture itself is the source's, byte for byte.
  EXPECT_EQ(jpeg_bytes.substr(jpeg_bytes.find("\xFF\xDA")),
            jpeg_source.substr(jpeg_source.find("\xFF\xDA"), jpeg_bytes.size() - jpeg_bytes.find("\xFF\xDA")));

  // One chunk more than a re-encoded copy has: iCCP stays here for the same reason as the JPEG's
  // profile.
  EXPECT_EQ(png_chunks(file_bytes(done[1].output)), (std::set<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
  EXPECT_TRUE(same_pixels(picture, done[1].output));

  for (const auto& cleaned : done) {
    auto file = Exiv2::ImageFactory::open(cleaned.output.string());
    file->readMetadata();
    // any_record() would answer yes because of the kept profile, so the other records are asked
    // for singly, IPTC included.
    EXPECT_TRUE(file->exifData().empty() && file->xmpPacket().empty() && file->iptcData().empty() &&
                file->comment().empty());
    EXPECT_EQ(tools::photo_info(s(cleaned.output)), PhotoInfo{});
  }
  EXPECT_EQ(testing::sha256_hex(photo), jpeg_hash);
  EXPECT_EQ(testing::sha256_hex(picture), png_hash);
}

// libjpeg-turbo's lossless transform of a JPEG file, and its pixels as
// stored (no orientation applied).
std::string tj_turn(const std::string& jpeg, int op) {
  tjhandle h = tjInitTransform();
  // With a null pointer and size zero TurboJPEG allocates the result itself; it belongs to the
  // caller and is released with tjFree once it has been copied into the string.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjtransform t{};
  t.op = op;
  // The transform fails, rather than leaving partial blocks unturned at an edge, when the size
  // does not fit the blocks. The result is then an empty string, so this is only for pictures of
  // whole blocks.
  t.options = TJXOPT_PERFECT;
  const int failed = tjTransform(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), 1, &out,
                                 &size, &t, 0);
  std::string bytes = failed ? std::string() : std::string(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

cv::Mat tj_pixels(const std::string& jpeg) {
  tjhandle h = tjInitDecompress();
  int w = 0, hgt = 0, sub = 0, cs = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  // The header has to be read first, since the matrix is allocated from its width and height.
  tjDecompressHeader3(h, data, jpeg.size(), &w, &hgt, &sub, &cs);
  cv::Mat out(hgt, w, CV_8UC3);
  // Passes the matrix's real row stride. EXIF is ignored, so a source with an orientation tag
  // comes out as its pixels are stored, unlike with open_image.
  tjDecompress2(h, data, jpeg.size(), out.data, w, static_cast<int>(out.step), hgt, TJPF_RGB, TJFLAG_ACCURATEDCT);
  tjDestroy(h);
  return out;
}

// Every orientation is applied on the coded blocks. Decoders round the
// inverse DCT and the chroma smoothing in one direction, so a turned picture
// decodes within a level or two of the source's pixels turned; turned back,
// the copy decodes to the source's pixels exactly. A size that is no
// multiple of the block loses the partial blocks that the turn would bring
// to the top or left, and the report says so.
TEST_F(ExifRemoverTest, KeepingQualityTurnsJpegsUprightLosslessly) {
  // What undoes each orientation's turn.
  const int undo[9] = {0, TJXOP_HFLIP, TJXOP_HFLIP, TJXOP_ROT180, TJXOP_VFLIP, TJXOP_TRANSPOSE, TJXOP_ROT270,
                       TJXOP_TRANSVERSE, TJXOP_ROT90};
  // The second size leaves 6 columns and 2 rows over, whether blocks are 8 or 16 pixels long; the
  // first leaves none.
  for (const imaging::Size size : {imaging::Size{64, 48}, imaging::Size{70, 50}}) {
    // Orientation 1 needs no turn, so the first two entries of the table above are never used.
    for (int orientation = 2; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " orientation " +
                   std::to_string(orientation));
      // The same name every round: the file is written anew, so the previous orientation is gone
      // before the next one is added.
      const fs::path source = jpeg("turned.jpg", quarters(size.width, size.height));
      tag(source, [&](Exiv2::Image& f) {
        f.exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
        f.exifData()["Exif.Image.Make"] = "Canon";
      });
      const tools::CleanedPhoto cleaned = tools::clean_one(source, true);
      ASSERT_TRUE(cleaned.kept_quality);
      const std::string copy_bytes = file_bytes(cleaned.output);
      EXPECT_FALSE(has_segment(copy_bytes, 0xE1, "Exif"));
      // The reference: open_image applies the source's orientation, so its size and pixels are
      // those of the upright picture before any trimming.
      const Image upright = imaging::open_image(source);
      const Image copy = imaging::open_image(cleaned.output);
      // For orientation 3, a half turn, at 70x50, a trim of 6 columns and 2 rows would leave
      // 64x48. The report and the real size must agree whichever edge is lost.
      ASSERT_EQ(copy.width(), upright.width() - cleaned.trimmed_columns);
      ASSERT_EQ(copy.height(), upright.height() - cleaned.trimmed_rows);
      const bool whole = size.width == 64;
      // Transposing moves no block edge to the top or left: nothing to trim.
      const bool untrimmed = whole || orientation == 5;
      // An equality of two truths, so it fails both when an edge is lost without need and when a
      // needed trim goes unreported.
      EXPECT_EQ(cleaned.trimmed_columns + cleaned.trimmed_rows == 0, untrimmed);
      // The line shown to the user mentions a removal exactly when something was cut.
      EXPECT_EQ(tools::clean_line(source, cleaned).find("اتشال") == std::string::npos, untrimmed);
      // The trimmed edge is the one the turn brought to the left or the top.
      const cv::Rect kept(upright.width() - copy.width(), upright.height() - copy.height(), copy.width(),
                          copy.height());
      // Beside a trimmed edge the chroma smoothing misses its old neighbours.
      EXPECT_LE(cv::norm(copy.pixels, upright.pixels(kept), cv::NORM_INF), untrimmed ? 2 : 3);
      if (whole) {
        // The undone copy is compared with the source as stored, without orientation. A quarter
        // turn is undone by the opposite one: orientation 6 by 270 degrees, 8 by 90. Trimmed
        // copies are left out, as they no longer hold all of the source's pixels.
        EXPECT_EQ(cv::norm(tj_pixels(tj_turn(copy_bytes, undo[orientation])), tj_pixels(file_bytes(source)),
                           cv::NORM_INF),
                  0);
      }
    }
  }
}

TEST_F(ExifRemoverTest, KeepingQualityReencodesWhatItCannotKeep) {
  const fs::path webp = root() / "photo.webp";
  imaging::save_image(quarters(64, 48), webp);
  const fs::path turned_png = png("turned.png");
  tag(turned_png, [](Exiv2::Image& f) { f.exifData()["Exif.Image.Orientation"] = static_cast<uint16_t>(6); });
  // A JPEG named as a PNG is no JPEG copy under a PNG name.
  const fs::path misnamed = root() / "misnamed.png";
  core::write_file_atomic(misnamed, imaging::encode_jpeg(quarters(64, 48), {95}));
  // Three different reasons: WebP is copied as a JPEG, so its data cannot be carried over; this
  // PNG needs its pixels turned; and the third holds JPEG data while its copy is named .png.
  for (const fs::path& source : {webp, turned_png, misnamed}) {
    SCOPED_TRACE(s(source));
    const tools::CleanedPhoto cleaned = tools::clean_one(source, true);
    // Asking to keep quality is a wish, not a condition: the copy is still made, and the flag
    // reports that it was encoded anew.
    EXPECT_FALSE(cleaned.kept_quality);
    EXPECT_EQ(cleaned.output, tools::clean_copy_path(source));
    EXPECT_FALSE(any_record(cleaned.output));
    EXPECT_EQ(tools::clean_line(source, cleaned), s(source.filename()) + " ← " + s(cleaned.output.filename()) +
                                                      ": اتعملت من جديد");
  }
  // The 64x48 picture is 48 wide once turned, so re-encoding applied the orientation before
  // dropping the tag.
  EXPECT_EQ(imaging::open_image(tools::clean_copy_path(turned_png)).width(), 48);
}

// ---------------------------------------------------------------- the page

class ExifRemoverPage : public testing::ToolPageTest<tools::ExifRemover> {
 protected:
  // Saves real pictures in the page's folder, in the format the name's extension stands for.
  fs::path photo(const std::string& name) {
    const fs::path path = dir() / u8(name);
    imaging::save_image(quarters(64, 48), path);
    return path;
  }
  void choose(const std::vector<fs::path>& paths) {
    std::vector<std::string> answer;
    for (const auto& p : paths) answer.push_back(core::utf8_string(p));
    // Prepares the file dialog's answer and goes through the page's own file list, so photos enter
    // as they would for a user; each such call also leaves an entry in dialogs_->asked.
    choose_in(*tool_.files, answer);
  }
  // Each row's cells as Tk shows them, left to right.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    // The empty item name stands for the root of the tree, so this lists the top-level rows in
    // display order.
    for (const auto& item : tool_.tv.tree.call({"children", ""}).as_list()) {
      std::vector<std::string> cells;
      for (const auto& cell : tool_.tv.tree.call({"item", item.str(), "-values"}).as_list())
        cells.push_back(cell.str());
      out.push_back(cells);
    }
    return out;
  }
  // A row as it should look: date, device, place, file from the left.
  static std::vector<std::string> row(const std::string& file, const std::string& place,
                                      const std::string& device, const std::string& date) {
    // Reversed against the parameters: the table reads from right to left, so the file is the last
    // column. The order must match tv.keys, and each text goes through display_text because that
    // is the form the widget holds.
    return {tk::display_text(date), tk::display_text(device), tk::display_text(place),
            tk::display_text(file)};
  }
  // The status as the program set it, checked against what Tk draws.
  std::string status() { return label_text(tool_.status); }
};

TEST_F(ExifRemoverPage, LaysOutButtonsTableAndStatus) {
  EXPECT_EQ(tool_.inspect_button.cget("-text"), "اعرض البيانات");
  EXPECT_EQ(tool_.clean_button.cget("-text"), "امسح البيانات");
  EXPECT_EQ(tool_.clean_button.cget("-style"), "Accent.TButton");
  EXPECT_EQ(tool_.files->add_button.cget("-text"), "اختار صور");
  // This is the left-to-right order that row() relies on; moving a column means changing both.
  EXPECT_EQ(tool_.tv.keys, (std::vector<std::string>{"date", "device", "gps", "file"}));
  EXPECT_EQ(tool_.tv.tree.cget("-height"), "9");
  const std::vector<std::pair<std::string, std::string>> headings = {
      {"file", "الصورة"}, {"gps", "المكان (GPS)"}, {"device", "الموبايل/الكاميرا"}, {"date", "وقت التصوير"}};
  for (const auto& [key, heading] : headings) {
    EXPECT_EQ(tool_.tv.tree.call({"heading", key, "-text"}).str(), tk::display_text(heading));
    EXPECT_EQ(tool_.tv.tree.call({"column", key, "-width"}).as_int(),
              key == "file" || key == "gps" ? 200 : 110)
        << key;
  }
  EXPECT_EQ(status(), "");
}

TEST_F(ExifRemoverPage, InspectFillsTheTableAndReplacesItsRows) {
  const fs::path placed = photo("بحر.jpg");
  tag(placed, [](Exiv2::Image& f) {
    Exiv2::ExifData& e = f.exifData();
    e["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    rationals(e, "Exif.GPSInfo.GPSLatitude", "33/1 51/1 3540/100");
    e["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    rationals(e, "Exif.GPSInfo.GPSLongitude", "151/1 12/1 40/1");
    e["Exif.Image.Make"] = std::string("Canon\0\0", 7);
    e["Exif.Image.Model"] = "Canon EOS 80D";
    e["Exif.Photo.DateTimeOriginal"] = "2021:07:08 09:10:11";
  });
  const fs::path plain = photo("plain.png");
  // A picture when chosen, and no more when it is looked at.
  choose({placed, plain, photo("broken.jpg")});
  // Overwrites the picture after it was chosen. The stream is closed at the end of the statement,
  // so the button below finds the text already on disk.
  std::ofstream(dir() / "broken.jpg") << "not a photo";

  tool_.inspect_button.call({"invoke"});
  const std::vector<std::vector<std::string>> want = {
      row("بحر.jpg", "-33.85983, -151.21111 ⚠", "Canon Canon EOS 80D", "2021:07:08 09:10:11"),
      row("plain.png", "—", "—", "—"),
      row("broken.jpg", "?", "—", "—"),
  };
  EXPECT_EQ(rows(), want);
  // One photo with a place and one that cannot be read make 2, the same count as in the inspection
  // test.
  EXPECT_EQ(status(), "⚠ 2 صورة فيها مكانك بالظبط");
  // A second run over the same files has to give the same three rows, not six.
  tool_.inspect_button.call({"invoke"});
  EXPECT_EQ(rows(), want);

  // An empty list is inspected like any other: the old rows go, and the status is replaced rather
  // than left with its warning.
  tool_.files->clear_button.call({"invoke"});
  tool_.inspect_button.call({"invoke"});
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(status(), "✔ مفيش صور فيها مكان");
}

TEST_F(ExifRemoverPage, CleaningWithoutPhotosAsksForThem) {
  // The message box takes its reply from this queue, so an entry must be waiting before the button
  // is pressed; an empty one will do, as nothing is chosen.
  dialogs_->answers.push_back(std::nullopt);
  tool_.clean_button.call({"invoke"});
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>{"info تنبيه ضيف صور"});
  EXPECT_EQ(status(), "");
  // Gives the event loop time to run anything that was put off; checking at once could pass before
  // a late opening happened.
  pump(100);
  EXPECT_FALSE(opener_.any());
}

TEST_F(ExifRemoverPage, CleaningWritesEveryCopyAndShowsTheLast) {
  const fs::path a = photo("a.jpg"), b = photo("صورة.PNG");
  tag_everything(a);
  choose({a, b});
  tool_.inspect_button.call({"invoke"});
  tool_.clean_button.call({"invoke"});
  // Without the quality option the status is this single line, with no entry per photo.
  EXPECT_EQ(status(), "✔ اتعمل 2 صورة من غير أي بيانات (الأصل زي ما هو)");
  // Only the last copy is shown, not one per photo; its extension is lower case although the
  // source ends in .PNG.
  EXPECT_EQ(shown(), core::utf8_string(dir() / u8("صورة" + CLEAN + ".png")));
  EXPECT_TRUE(fs::exists(dir() / u8("a" + CLEAN + ".jpg")));
  // Cleaning leaves the table alone.
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ExifRemoverPage, KeepingQualityIsAChoiceAndTheStatusSaysWhichWayEachWent) {
  EXPECT_EQ(tool_.keep_quality_check.cget("-text"), "من غير ما أغيّر الجودة");
  // Off unless asked for, so the invoke below switches it on.
  EXPECT_FALSE(tool_.keep_quality->get());
  const fs::path a = photo("a.jpg"), b = photo("b.webp");
  choose({a, b});
  tool_.keep_quality_check.call({"invoke"});
  tool_.clean_button.call({"invoke"});
  // After the summary comes one line per photo in the order chosen. The JPEG keeps its coded data,
  // while the WebP has to be encoded again, so one run shows both wordings.
  EXPECT_EQ(status(), "✔ اتعمل 2 صورة من غير أي بيانات (الأصل زي ما هو)\n"
                      "a.jpg ← a" + CLEAN + ".jpg: بنفس الجودة\n"
                      "b.webp ← b" + CLEAN + ".jpg: اتعملت من جديد");
  EXPECT_TRUE(same_pixels(a, dir() / u8("a" + CLEAN + ".jpg")));
  EXPECT_EQ(shown(), core::utf8_string(dir() / u8("b" + CLEAN + ".jpg")));
}

TEST_F(ExifRemoverPage, AFailedPhotoStopsTheRunQuietly) {
  const fs::path good = photo("good.jpg"), never = photo("never.jpg");
  // A picture when chosen, and no more when its turn comes.
  choose({good, photo("broken.jpg"), never});
  std::ofstream(dir() / "broken.jpg") << "not a photo";
  tool_.inspect_button.call({"invoke"});
  // Kept from the inspection, so an unchanged status means that the failed run neither claimed
  // success nor wiped what was there.
  const std::string before = status();
  tool_.clean_button.call({"invoke"});  // the failure ends at the callback boundary
  EXPECT_EQ(status(), before);
  EXPECT_TRUE(fs::exists(dir() / u8("good" + CLEAN + ".jpg")));
  EXPECT_FALSE(fs::exists(dir() / u8("never" + CLEAN + ".jpg")));
  // The single entry comes from choosing the photos, so no error box was put up.
  EXPECT_TRUE(dialogs_->asked.size() == 1u);  // only the file dialog
  // Waits so that an opening scheduled for later would be caught too; the finished copy of
  // good.jpg must not be shown after a failed run.
  pump(200);
  EXPECT_FALSE(opener_.any());
}

}  // namespace
}  // namespace kelvaro

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
