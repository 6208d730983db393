// Social-media sizes: every chosen photo written as a JPEG for every ticked
// preset (square post, portrait post, story, cover, video thumbnail, profile
// picture), fitted into the preset's frame in one of three ways, in one folder
// per preset under "مقاسات سوشيال" beside the first photo.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/outputs.h"
#include "imaging/geometry.h"
#include "imaging/image.h"

namespace kelvaro::tools {

struct SocialPreset {
  const char* label;
  int width, height;
  bool ticked;         // the check box's first state
  const char* folder;  // the output folder's name
};

// In the order of the page's grid: preset i sits in row i / 2, the even ones
// in the right-hand column. A folder is the label's first two words, except
// the story's, whose second word is a lone "/".
inline constexpr std::array<SocialPreset, 6> SOCIAL_PRESETS = {{
    {"بوست مربع 1080×1080", 1080, 1080, true, "بوست مربع"},
    {"بوست طولي إنستا 1080×1350", 1080, 1350, false, "بوست طولي"},
    {"ستوري / ريلز / تيكتوك 1080×1920", 1080, 1920, true, "ستوري وريلز وتيكتوك"},
    {"غلاف فيسبوك 1640×624", 1640, 624, false, "غلاف فيسبوك"},
    {"صورة يوتيوب 1280×720", 1280, 720, false, "صورة يوتيوب"},
    {"صورة بروفايل 640×640", 640, 640, false, "صورة بروفايل"},
}};

// The ways to fit a photo into a frame; the first is the page's default.
// Any text other than the last two means the first.
inline constexpr std::array<const char*, 3> SOCIAL_MODES = {
    "الصورة كاملة + خلفية مموّهة",  // whole, over a blurred and darkened cover-crop
    "قص من النص (يملا المقاس)",     // cover-crop about the centre
    "الصورة كاملة + خلفية بيضا",    // whole, on white
};

inline constexpr const char* SOCIAL_FOLDER = "مقاسات سوشيال";
inline constexpr double SOCIAL_BLUR_SIGMA = 40;
inline constexpr int SOCIAL_JPEG_QUALITY = 92;

// Where the photo lands in a frame when it is fitted inside it whole: scaled
// to the frame's width (a relatively wider photo) or height, the other side
// rounded half to even, at the centre rounded down.
struct SocialPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SocialPlacement&) const = default;
};
SocialPlacement social_placement(imaging::Size photo, imaging::Size frame);

// A new RGB picture of exactly size made from image by the mode whose label
// is mode (alpha is dropped without compositing); image is left alone.
imaging::Image social_fit(const imaging::Image& image, imaging::Size size, const std::string& mode);

// One photo file fitted into a frame, as the batch makes it: opened upright
// and made with social_fit. A JPEG is decoded at 1/2, 1/4 or 1/8 of its
// size when that still leaves at least as many pixels as the frame takes from
// it (it still covers the frame, or for the white mode holds the fitted
// photo), so every output is a reduction, never an enlargement of a reduced
// decoding. Throws ImageError.
imaging::Image social_frame(const std::filesystem::path& photo, imaging::Size frame,
                            const std::string& mode);

// "مقاسات سوشيال" in the folder of the first photo, as a full path.
std::filesystem::path social_root(const std::string& first_photo);

// The batch: each photo in list order is opened once (reduced as far as the
// largest frame allows) and written into every preset's folder under root,
// made when first needed, as "<name without extension>.jpg", JPEG quality
// 92, replacing a file of that name unless that file is one of the photos
// (then the next free name, see core::Sources). Returns how many were
// written. The first failure ends the batch and is thrown; what was written
// stays, and the photos are never changed. Photos are made on the worker
// pool while their decoded sizes stay within core::picture_budget(); the
// files still come in this order.
int write_social_sizes(const std::vector<std::string>& photos,
                       const std::vector<SocialPreset>& presets, const std::string& mode,
                       const std::filesystem::path& root);

// Told of each photo of write_social_each in list order: the files written
// for it (one per preset, in preset order), or why it failed.
using SocialDone = std::function<void(std::size_t index, const std::vector<std::filesystem::path>& written,
                                      const std::exception_ptr& failure)>;

// write_social_sizes with the outputs written through sources (see
// core::Sources::write) and done told of every photo. When go_on, a photo
// that fails is reported and the batch goes on; otherwise the first failure
// ends it and is thrown, before done hears of it.
void write_social_each(const std::vector<std::string>& photos, const std::vector<SocialPreset>& presets,
                       const std::string& mode, const std::filesystem::path& root, const core::Sources& sources,
                       const SocialDone& done, bool go_on);

}  // namespace kelvaro::tools
