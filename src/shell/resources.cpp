#include "shell/resources.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/utf8_path.h"
#include "platform/platform.h"
#include "theme/theme.h"

namespace kelvaro::shell {

namespace fs = std::filesystem;

const fs::path& packaged_dir() {
  // KELVARO_RESOURCES names another folder (tests, trying out new pictures).
  if (const char* other = std::getenv("KELVARO_RESOURCES"); other != nullptr && *other != '\0') {
    thread_local fs::path dir;
    dir = other;
    return dir;
  }
  static const fs::path dir = [] {
    std::error_code ec;
    fs::path exe_dir = platform::executable_path().parent_path();
    // A build tree leaves a note beside its programs naming the source
    // tree's resources folder; an installed program has none.
    std::ifstream note(exe_dir / "resources-dir");
    std::string line;
    if (note && std::getline(note, line) && !line.empty()) return fs::path(line);
    return exe_dir;
  }();
  return dir;
}

fs::path resource(std::initializer_list<std::string_view> parts) {
  fs::path p = packaged_dir();
  for (auto part : parts) p /= core::utf8_path(part);
  return p;
}

void dpi_aware() { platform::dpi_aware(); }

void set_window_icon(const tk::Widget& root) {
  try {
    bool windows = tk::call({"tk", "windowingsystem"}).str() == "win32";
    fs::path icon = resource({windows ? "app.ico" : "app.png"});
    std::error_code ec;
    if (!fs::is_regular_file(icon, ec)) return;
    std::string file = icon.string();
    if (windows) {
      tk::call({"wm", "iconbitmap", root.path(), "-default", file});
    } else {
      std::string image = tk::call({"image", "create", "photo", "-file", file}).str();
      tk::call({"wm", "iconphoto", root.path(), "-default", image});
    }
  } catch (const tk::Error&) {
    // Keep the toolkit's icon.
  }
}

void apply_style(const tk::Widget& root) { theme::style(root); }

}  // namespace kelvaro::shell
