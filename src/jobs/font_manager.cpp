/*
 * Finds font files, draws a sample line in a font, and installs fonts by copying them into a
 * folder and registering each copy. Sampling and installing both rely on text::font_file opening
 * the file as proof that it is a font, whereas the folder search goes by platform::is_font_file.
 * Installing handles fonts one by one, so a bad one does not stop the rest.
 */
#include "jobs/font_manager.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/utf8.h"
#include "core/utf8_path.h"
#include "platform/fonts.h"
#include "text/image_text.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

std::vector<fs::path> font_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error midway ends the walk with the
  // files found so far.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // A separate code, so that a failed type check skips one entry without ending the walk.
    std::error_code type;
    if (platform::is_font_file(it->path()) && it->is_regular_file(type)) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the list repeatable.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

std::vector<fs::path> installed_fonts_to_list(bool only_arabic) {
  return only_arabic ? platform::installed_font_files_covering(text::ARABIC_TEST_LETTERS)
                     : platform::installed_font_files();
}

std::optional<FontSample> font_sample(const fs::path& path, const std::string& text, bool only_arabic) {
  // One opening of the file serves the Arabic test and the drawing.
  const std::optional<text::ImageFont> font = text::font_file(path, FONT_SAMPLE_SIZE);
  if (!font || (only_arabic && !text::has_arabic(*font))) return std::nullopt;
  FontSample sample{path, font->name(),
                    imaging::Image::blank(FONT_SAMPLE_WIDTH, FONT_SAMPLE_HEIGHT, imaging::Mode::RGB,
                                          cv::Scalar::all(255))};
  // Trimming only decides whether the text is blank; other text is drawn with its spaces.
  const std::string shown = core::utf8::trim(text).empty() ? std::string(FONT_SAMPLE_WHEN_EMPTY) : text;
  text::draw_text(sample.picture.pixels, {745, 31}, shown, *font, {0x11, 0x18, 0x27}, text::Anchor::right_middle);
  return sample;
}

FontInstall install_fonts(const std::vector<fs::path>& paths, const fs::path& folder) {
  // Throws if the folder cannot be made, unlike the errors below, which skip one font.
  fs::create_directories(folder);
  FontInstall done;
  for (const fs::path& source : paths) {
    // A file named like a font that is none would sit in the fonts folder
    // for good: it is looked at before it is copied.
    if (!text::font_file(source, 12)) {
      done.refused.push_back(core::utf8_string(source.filename()));
      continue;
    }
    const fs::path target = folder / source.filename();
    std::error_code ec;
    // A file already there is kept and registered as it is.
    if (!fs::exists(target, ec)) {
      if (!fs::copy_file(source, target, ec) || ec) continue;
      // The copy keeps the file's time, as a copy in the file manager would.
      fs::last_write_time(target, fs::last_write_time(source, ec), ec);
    }
    // The name comes from the target, which may be an older file than source.
    const std::optional<text::ImageFont> font = text::font_file(target, 12);
    if (!font) continue;
    std::string ext = core::utf8_string(target.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string value = font->name() + (ext == ".otf" ? " (OpenType)" : " (TrueType)");
    // A font that fails to copy or register is counted neither as installed nor as refused.
    if (!platform::register_user_font(target, value)) continue;
    ++done.installed;
  }
  platform::fonts_changed(folder);
  return done;
}

}  // namespace kelvaro::tools
