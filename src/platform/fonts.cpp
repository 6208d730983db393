#include "platform/fonts.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kelvaro::platform {

bool is_font_file(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".ttf" || ext == ".otf";
}

}  // namespace kelvaro::platform
