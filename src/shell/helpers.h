// The windows of a tool that runs unattended: the hidden root of its
// background job, the small notice that closes itself, and the check box
// that starts the job with the user's session.
#pragma once

#include <memory>
#include <string_view>

#include "tk/tk.h"

namespace kelvaro::shell {

// The check box's text; the two leading blanks part it from its box.
inline constexpr const char* AUTOSTART_TEXT = "  شغّلها في الخلفية مع فتح الويندوز (حتى لو البرنامج مقفول)";

// For a background job: DPI awareness, then the Tk root, withdrawn at once
// (no window, no taskbar button; dialogs and notices still show), styled
// and given the program's icon. The root lives as long as the App.
std::unique_ptr<tk::App> background_root();

// A small notice in the bottom-right corner of the screen, 20 pixels from
// its right edge and 60 from its bottom: no window-manager frame, above
// other windows, the title over the message on the colour given. A click
// anywhere on it closes it, and it closes itself after the seconds given.
// Plays the system's message sound on Windows. Returns its window.
tk::Widget toast(const tk::Widget& root, std::string_view title, std::string_view message, double seconds = 8,
                 std::string_view colour = "#1e3a8a");

// A themed check button packed at the right of parent, ticked while the
// tool's background job starts with the user's session (is_autostart).
// Each click writes or removes that start-up entry and, when it is now on,
// starts the job at once; switching it off leaves a running job running.
tk::BoolVar autostart_box(const tk::Widget& parent, std::string_view tool_class,
                          std::string_view text = AUTOSTART_TEXT);

}  // namespace kelvaro::shell
