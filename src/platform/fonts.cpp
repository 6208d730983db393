#include "platform/fonts.h"


namespace kelvaro::platform {

bool is_font_file(const std::filesystem::path& path) {
  // In the system's own characters (UTF-16 on Windows), ASCII letters folded.
  auto ext = path.extension().native();
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<std::filesystem::path::value_type>(c - 'A' + 'a');
  }
  return ext == std::filesystem::path(".ttf").native() || ext == std::filesystem::path(".otf").native();
}

}  // namespace kelvaro::platform
