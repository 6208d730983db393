/*
 * Passes the window's platform and theme set-up on to those layers, and picks the icon file and Tk
 * command by asking Tk which window system is running.
 */
#include "shell/resources.h"

#include <filesystem>
#include <string>

#include "core/packaged.h"
#include "core/utf8_path.h"
#include "platform/platform.h"
#include "theme/theme.h"

namespace kelvaro::shell {

namespace fs = std::filesystem;

void dpi_aware() { platform::dpi_aware(); }

void set_window_icon(const tk::Widget& root) {
  try {
    bool windows = tk::call({"tk", "windowingsystem"}).str() == "win32";
    fs::path icon = core::resource({windows ? "app.ico" : "app.png"});
    std::error_code ec;
    // With the error code, a file system failure counts as no icon; the throwing form would escape
    // the handler below.
    if (!fs::is_regular_file(icon, ec)) return;
    std::string file = core::utf8_string(icon);
    if (windows) {
      tk::call({"wm", "iconbitmap", root.path(), "-default", file});
    } else {
      // Given no name, Tk makes one up and returns it for the next call.
      std::string image = tk::call({"image", "create", "photo", "-file", file}).str();
      tk::call({"wm", "iconphoto", root.path(), "-default", image});
    }
  } catch (const tk::Error&) {
    // Keep the toolkit's icon.
  }
}

void apply_style(const tk::Widget& root) { theme::style(root); }

}  // namespace kelvaro::shell
