/*
 * Builds the per-user paths, creating folders on the way, so callers can open a file there
 * straight away.
 */
#include "core/folders.h"

#include <string>

#include "core/utf8_path.h"
#include "platform/platform.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

fs::path app_dir() {
  // Names pass through utf8_path() because they are held as UTF-8 text.
  fs::path dir = platform::app_data_base() / utf8_path(APP_FOLDER);
  fs::create_directories(dir);
  return dir;
}

fs::path data_path(std::string_view name) {
  fs::path dir = app_dir() / "data";
  fs::create_directories(dir);
  return dir / utf8_path(name);
}

}  // namespace kelvaro::core
