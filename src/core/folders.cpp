#include "core/folders.h"

#include <string>

#include "platform/platform.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

fs::path app_dir() {
  fs::path dir = platform::app_data_base() / fs::path(std::u8string(APP_FOLDER.begin(), APP_FOLDER.end()));
  fs::create_directories(dir);
  return dir;
}

fs::path data_path(std::string_view name) {
  fs::path dir = app_dir() / "data";
  fs::create_directories(dir);
  // Names are UTF-8; the u8 form keeps them intact where paths are UTF-16.
  return dir / fs::path(std::u8string(name.begin(), name.end()));
}

}  // namespace kelvaro::core
