/*
 * Prepares a Tk application without a visible main window, and the small widgets that go with
 * unattended work. background_root comes first in a job, since toast needs a root to hang its
 * window on. A toast then runs on its own through a click binding and a timer, whichever fires
 * first. autostart_box reads the system's start-up state once when built, and afterwards writes it
 * on each click.
 */
#include "shell/helpers.h"

#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "shell/resources.h"
#include "theme/theme.h"

namespace kelvaro::shell {

std::unique_ptr<tk::App> background_root() {
  // A job starts without the window's start-up: the dark palette goes in
  // before its root is made, as for every window of the family.
  theme::install();
  // Awareness has to be set before the process makes its first window, and Tk takes the screen's
  // scaling when the root is made.
  dpi_aware();
  const std::string exe = core::utf8_string(platform::executable_path());
  auto app = std::make_unique<tk::App>(exe.c_str());
  const tk::Widget root = app->root();
  // Tk shows a new root only when it next handles idle work, so withdrawing it before the styling
  // keeps it from flashing up.
  tk::call({"wm", "withdraw", root.path()});
  apply_style(root);
  set_window_icon(root);
  return app;
}

tk::Widget toast(const tk::Widget& root, std::string_view title, std::string_view message, double seconds,
                 std::string_view colour) {
  const tk::Widget window = tk::Widget::create("toplevel", root, {{"-background", colour}});
  tk::call({"wm", "overrideredirect", window.path(), true});
  tk::call({"wm", "attributes", window.path(), "-topmost", true});
  tk::Widget::create("label", window,
                     {{"-text", title},
                      {"-background", colour},
                      {"-foreground", "white"},
                      {"-font", std::vector<std::string>{"Segoe UI Semibold", "12"}},
                      {"-justify", "right"}})
      .pack({{"-anchor", "e"}, {"-padx", 14}, {"-pady", std::vector<std::string>{"10", "2"}}});
  tk::Widget::create("label", window,
                     {{"-text", message},
                      {"-background", colour},
                      {"-foreground", "#e5e7eb"},
                      {"-font", std::vector<std::string>{"Segoe UI", "10"}},
                      {"-justify", "right"},
                      {"-wraplength", 320}})
      .pack({{"-anchor", "e"}, {"-padx", 14}, {"-pady", std::vector<std::string>{"0", "12"}}});
  // Its size is known once Tk has laid it out.
  tk::call({"update", "idletasks"});
  // On a 1920 by 1080 screen a notice of 340 by 90 goes to x = 1560 and y = 930. A notice larger
  // than the screen gives a negative number, and Tk reads "+-5" as 5 pixels beyond the edge.
  const int x = window.winfo_int("screenwidth") - window.winfo_int("reqwidth") - 20;
  const int y = window.winfo_int("screenheight") - window.winfo_int("reqheight") - 60;
  tk::call({"wm", "geometry", window.path(), "+" + std::to_string(x) + "+" + std::to_string(y)});
  // The labels carry the window's name among their bindings, so a click on
  // them closes it too.
  window.bind("<Button-1>", [window](const tk::Event&) {
    if (window.exists()) window.destroy();
  });
  // The click may have closed the window already, so the timer checks first. The delay is cut to
  // whole milliseconds: 2.5 seconds gives 2500.
  tk::after(window, static_cast<int>(seconds * 1000), [window] {
    if (window.exists()) window.destroy();
  });
  platform::message_beep();
  return window;
}

tk::BoolVar autostart_box(const tk::Widget& parent, std::string_view tool_class, std::string_view text) {
  tk::BoolVar on(platform::is_autostart(tool_class));
  // The command runs long after this function has returned, so it owns a copy of the tool's name;
  // the view's text may be gone by then.
  const std::string command =
      tk::App::current().command([on, tool = std::string(tool_class)](const auto&) {
        // A ttk check button changes its variable before it runs its command, so this is the state
        // after the click.
        const bool now = on.get();
        platform::set_autostart(tool, now);
        if (now) platform::start_background_now(tool);
      }, "autostart");
  tk::Widget::create("ttk::checkbutton", parent, {{"-text", text}, {"-variable", on.name()}, {"-command", command}})
      .pack({{"-anchor", "e"}, {"-pady", 4}});
  return on;
}

}  // namespace kelvaro::shell
