// Packaged files: the icon, brand images, built-in settings, models.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "tk/tk.h"

namespace kelvaro::shell {

// The folder that holds the packaged files: the folder beside the installed
// program, or the source tree's resources folder for a program in a build tree.
// The KELVARO_RESOURCES environment variable, when set, names another folder.
const std::filesystem::path& packaged_dir();

// packaged_dir() joined with the parts; the file need not exist.
std::filesystem::path resource(std::initializer_list<std::string_view> parts);

// Process DPI awareness on Windows; failures ignored.
void dpi_aware();

// The program's icon on the root and every later top-level window: app.ico on
// Windows, the same picture as PNG through wm iconphoto on X11. Without the
// file, or on a Tk error, nothing happens.
void set_window_icon(const tk::Widget& root);

// The style sheet and dark title bar, applied once more.
void apply_style(const tk::Widget& root);

}  // namespace kelvaro::shell
