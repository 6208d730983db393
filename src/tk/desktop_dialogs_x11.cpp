// The desktop's own file chooser on X11 and Wayland: the XDG portal, zenity or
// kdialog (platform/file_chooser.h), run while the window goes on drawing;
// Tk's dialog where there is none or it fails to open.
#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "platform/file_chooser.h"
#include "tk/dialog_parts.h"
#include "tk/dialogs.h"

namespace kelvaro::tk {

namespace {

using detail::both_cases;
using detail::parent_or_root;

// The folder the last outside dialog was left in; the next one starts there,
// as Tk's own do.
std::string& last_folder() {
  static std::string folder;
  return folder;
}

platform::ChooserRoute route_for(const std::string& forced) {
  if (!App::current().x11()) return platform::ChooserRoute::tk;
  return forced.empty() ? platform::chooser_route() : platform::route_named(forced);
}

std::vector<platform::ChooserFilter> filters_of(const FileTypes& types) {
  std::vector<platform::ChooserFilter> out;
  for (const auto& t : types) out.push_back({t.description, both_cases(t.patterns)});
  return out;
}

// The X window the window manager knows for parent's top-level: Tk's
// wrapper around the toplevel's own window.
unsigned long native_toplevel(const Widget& parent) {
  try {
    const std::string top = call({"winfo", "toplevel", parent_or_root(parent).path()}).str();
    Tcl_Interp* interp = App::current().interp();
    Tk_Window win = Tk_NameToWindow(interp, top.c_str(), Tk_MainWindow(interp));
    if (win == nullptr) return 0;
    Tk_MakeWindowExist(win);
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(Tk_Display(win), Tk_WindowId(win), &root, &up, &children, &n)) return 0;
    if (children != nullptr) XFree(children);
    return up != 0 && up != root ? up : Tk_WindowId(win);
  } catch (const Error&) {
    return 0;
  }
}

void wake(ClientData) {}
void readable(ClientData, int) {}

// Runs the outside dialog to its end. The window keeps drawing (Tk's events
// are served while waiting) but is held busy, so clicks and keys do not
// reach it. Nothing when it could not run: the caller shows Tk's instead.
std::optional<std::vector<std::string>> run_outside(platform::ChooserRoute route,
                                                   const Widget& parent,
                                                   platform::ChooserRequest request) {
  if (route == platform::ChooserRoute::tk) return std::nullopt;
  if (request.folder.empty()) {
    // The last folder, unless it has gone since; else where we are, as Tk does.
    std::error_code ec;
    request.folder = !last_folder().empty() && std::filesystem::is_directory(last_folder(), ec)
                         ? last_folder()
                         : core::utf8_string(std::filesystem::current_path(ec));
  }
  request.parent = native_toplevel(parent);
  std::string error;
  auto chooser = platform::open_chooser(route, request, error);
  if (!chooser) {
    std::fprintf(stderr, "kelvaro: the desktop's file dialog did not open (%s); Tk's instead\n",
                 error.c_str());
    return std::nullopt;
  }

  const std::string top = call({"winfo", "toplevel", parent_or_root(parent).path()}).str();
  const std::string had_focus = call({"focus"}).str();
  bool held = false;
  try {
    call({"tk", "busy", "hold", top});
    held = true;
    // Keys go to the focus, not the pointer: give it to the busy window,
    // which Tk makes inside a top-level window.
    call({"focus", top == "." ? "._Busy" : top + "._Busy"});
  } catch (const Error&) {
    // Without the busy window the dialog still works.
  }
  platform::ChooserState state;
  while ((state = chooser->poll()) == platform::ChooserState::waiting) {
    const int fd = chooser->fd();
    if (fd >= 0) Tcl_CreateFileHandler(fd, TCL_READABLE, readable, nullptr);
    // Some news comes with no output (a program ending): look again soon.
    Tcl_TimerToken timer = Tcl_CreateTimerHandler(100, wake, nullptr);
    Tcl_DoOneEvent(0);
    Tcl_DeleteTimerHandler(timer);
    if (fd >= 0) Tcl_DeleteFileHandler(fd);
  }
  if (held) {
    try {
      call({"tk", "busy", "forget", top});
      if (!had_focus.empty() && call({"winfo", "exists", had_focus}).as_bool())
        call({"focus", had_focus});
    } catch (const Error&) {
      // The window went away meanwhile.
    }
  }
  if (state == platform::ChooserState::failed) {
    std::fprintf(stderr, "kelvaro: the desktop's file dialog failed; Tk's instead\n");
    return std::nullopt;
  }
  if (state == platform::ChooserState::cancelled) return std::vector<std::string>{};
  const std::filesystem::path first(chooser->paths().front());
  last_folder() = request.mode == platform::ChooserRequest::Mode::folder
                      ? core::utf8_string(first)
                      : core::utf8_string(first.parent_path());
  return chooser->paths();
}

std::optional<std::string> first_of(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

using Mode = platform::ChooserRequest::Mode;

platform::ChooserRequest request_of(Mode mode, const std::string& title, const FileTypes& types) {
  platform::ChooserRequest r;
  r.mode = mode;
  r.title = title;
  r.filters = filters_of(types);
  return r;
}

}  // namespace

std::optional<std::string> DesktopDialogs::open_file(const Widget& parent, const std::string& title,
                                                     const FileTypes& types) {
  if (auto paths = run_outside(route_for(route_), parent, request_of(Mode::open, title, types)))
    return first_of(*paths);
  return TkDialogs::open_file(parent, title, types);
}

std::vector<std::string> DesktopDialogs::open_files(const Widget& parent, const std::string& title,
                                                    const FileTypes& types) {
  if (auto paths = run_outside(route_for(route_), parent, request_of(Mode::open_many, title, types)))
    return *paths;
  return TkDialogs::open_files(parent, title, types);
}

std::optional<std::string> DesktopDialogs::save_file(const Widget& parent, const SaveRequest& r) {
  platform::ChooserRequest request = request_of(Mode::save, r.title, r.types);
  request.name = r.initial_name;
  if (auto paths = run_outside(route_for(route_), parent, request)) {
    std::optional<std::string> path = first_of(*paths);
    // As Tk's dialog does: a name typed without an extension gets the
    // default one.
    if (path && !r.default_extension.empty() &&
        std::filesystem::path(*path).filename().extension().empty())
      *path += r.default_extension;
    return path;
  }
  return TkDialogs::save_file(parent, r);
}

std::optional<std::string> DesktopDialogs::choose_folder(const Widget& parent,
                                                         const std::string& title) {
  if (auto paths = run_outside(route_for(route_), parent, request_of(Mode::folder, title, {})))
    return first_of(*paths);
  return TkDialogs::choose_folder(parent, title);
}

}  // namespace kelvaro::tk
