// The background remover: cuts a batch of photos out with the model and
// writes them, transparent or on white or on a picked colour, into one folder
// beside the first photo.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/outputs.h"

namespace kelvaro::tools {

// The background choices, in the order of the page's list.
inline constexpr std::array<const char*, 3> BACKGROUNDS = {"شفافة (PNG)", "بيضا (JPG)",
                                                           "لون تختاره (JPG)"};
inline constexpr const char* NO_BACKGROUND_FOLDER = "بدون خلفية";

struct RemovedBatch {
  int count = 0;
  std::string folder;  // full path
};

// "بدون خلفية" in the folder of the first photo, as a full path.
std::filesystem::path no_background_folder(const std::filesystem::path& first_photo);

// Cuts one photo out into folder (which must exist) as remove_backgrounds
// does, written through sources (core::Sources::write), and returns the file
// written. The model's session must be made already, or is made here
// (downloading when needed). Throws.
std::filesystem::path remove_background(const std::filesystem::path& source, const std::string& bg_mode,
                                        const std::string& colour, const std::filesystem::path& folder,
                                        const core::Sources& sources);

// Cuts every photo out, in order, into "بدون خلفية" beside the first one:
// "<name>.png" with its transparency when bg_mode begins with "شفافة",
// "<name>.jpg" on white when it begins with "بيضا", on colour otherwise.
// progress (0 to 100) is told 0 to 30 while the model downloads (the first
// time only), then 30 + 70 × i / n after photo i. An output that would be
// one of the photos takes the next free name (core::Sources). The first
// failure ends the batch; what was written stays. Throws.
RemovedBatch remove_backgrounds(const std::vector<std::string>& files, const std::string& bg_mode,
                                const std::string& colour, const std::function<void(double)>& progress);

}  // namespace kelvaro::tools
