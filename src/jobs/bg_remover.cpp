/*
 * Turns photos into cut-outs, written as PNG with transparency or as JPEG laid on a flat colour.
 * The batch function makes the folder and the model session first, then passes the photos one at a
 * time to the single-photo function. All writes share one Sources object built from the whole
 * list, so photos still waiting their turn are known to it from the first write.
 */
#include "jobs/bg_remover.h"

#include <filesystem>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "model/background_model.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

fs::path no_background_folder(const fs::path& first_photo) {
  return fs::absolute(first_photo).parent_path() / core::utf8_path(NO_BACKGROUND_FOLDER);
}

fs::path remove_background(const fs::path& source, const std::string& bg_mode, const std::string& colour,
                           const fs::path& folder, const core::Sources& sources) {
  const bool transparent = starts_with(bg_mode, "شفافة");
  cv::Scalar canvas(255, 255, 255);
  // The colour text is parsed only when neither prefix matches, and before the costly cut-out.
  if (!transparent && !starts_with(bg_mode, "بيضا")) canvas = imaging::parse_colour(colour);
  const imaging::Image cut = model::cut_out(imaging::open_image(source));
  fs::path base = folder / source.stem();
  // Appending keeps dots inside the name: "a.b.jpg" has the stem "a.b" and becomes "a.b.png".
  if (transparent) return sources.write(base += ".png", imaging::encode_png(cut));
  imaging::JpegOptions options;
  options.quality = 93;
  return sources.write(base += ".jpg", imaging::encode_jpeg(imaging::flatten(cut, canvas), options));
}

RemovedBatch remove_backgrounds(const std::vector<std::string>& files, const std::string& bg_mode,
                                const std::string& colour, const std::function<void(double)>& progress) {
  if (files.empty()) return {};
  const fs::path folder = no_background_folder(core::utf8_path(files.front()));
  fs::create_directories(folder);
  model::get_session([&](double share) { progress(share * 30); });

  const core::Sources sources = core::Sources::from_utf8(files);
  const int n = static_cast<int>(files.size());
  for (int i = 1; i <= n; ++i) {
    remove_background(core::utf8_path(files[i - 1]), bg_mode, colour, folder, sources);
    // Counting from 1 makes the last photo report exactly 100; the first of four reports 47.5.
    progress(30 + 70.0 * i / n);
  }
  return {n, core::utf8_string(folder)};
}

}  // namespace kelvaro::tools
