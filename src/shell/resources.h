// The window's packaged looks: the icon, the style sheet, DPI awareness.
// (The packaged-files folder itself is core::packaged_dir().)
#pragma once

#include "tk/tk.h"

namespace kelvaro::shell {

// Process DPI awareness on Windows; failures ignored.
void dpi_aware();

// The program's icon on the root and every later top-level window: app.ico on
// Windows, the same picture as PNG through wm iconphoto on X11. Without the
// file, or on a Tk error, nothing happens.
void set_window_icon(const tk::Widget& root);

// The style sheet and dark title bar, applied once more.
void apply_style(const tk::Widget& root);

}  // namespace kelvaro::shell
