// The social-sizes page's batch without a window: every photo for every one
// of the six presets, in the blurred mode unless told otherwise, written into
// OUTPUT (which takes the place of "مقاسات سوشيال" beside the first photo).
//
//   kelvaro-bench-social [--mode N] OUTPUT PHOTO...
//
// N is the mode's index (0 blurred, 1 crop, 2 white). Prints nothing but errors.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/social_sizes.h"

using namespace kelvaro;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t mode = 0;
  if (args.size() >= 2 && args[0] == "--mode") {
    mode = std::stoul(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2 || mode >= tools::SOCIAL_MODES.size()) {
    std::fprintf(stderr, "usage: kelvaro-bench-social [--mode 0|1|2] OUTPUT PHOTO...\n");
    return 2;
  }
  const std::vector<std::string> photos(args.begin() + 1, args.end());
  const std::vector<tools::SocialPreset> presets(tools::SOCIAL_PRESETS.begin(),
                                                 tools::SOCIAL_PRESETS.end());
  try {
    const int written = tools::write_social_sizes(photos, presets, tools::SOCIAL_MODES[mode], args[0]);
    if (written != static_cast<int>(photos.size() * presets.size())) {
      std::fprintf(stderr, "kelvaro-bench-social: wrote %d files\n", written);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvaro-bench-social: %s\n", e.what());
    return 1;
  }
  return 0;
}
