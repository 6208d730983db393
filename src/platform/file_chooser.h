// The desktop's own file chooser on Linux and other freedesktop systems: the
// XDG desktop portal's FileChooser over D-Bus, else zenity or kdialog. What
// to ask is described once; each route turns it into its own call. Nothing
// here waits: the caller polls while its window goes on drawing.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kelvaro::platform {

enum class ChooserRoute { portal, zenity, kdialog, tk };

// The route of this process, chosen on the first call and kept. The
// environment variable KELVARO_FILE_DIALOG ("portal", "zenity", "kdialog" or
// "tk") forces one, so tests do not depend on what the machine has
// installed. Otherwise: the portal when it answers on the session bus, else
// kdialog on KDE, else zenity, else kdialog, whichever is on PATH, else tk.
// Asking the portal connects to the bus, so this is first called when the
// first dialog opens, never at window start.
ChooserRoute chooser_route();

// "portal" -> ChooserRoute::portal; anything unknown is tk.
ChooserRoute route_named(const std::string& name);

struct ChooserFilter {
  std::string name;                // shown in the type list
  std::vector<std::string> globs;  // "*.jpg", ...
};

struct ChooserRequest {
  enum class Mode { open, open_many, save, folder };
  Mode mode = Mode::open;
  std::string title;
  std::vector<ChooserFilter> filters;
  std::string folder;        // where it starts, or empty
  std::string name;          // save: the suggested file name, or empty
  unsigned long parent = 0;  // the X window the dialog belongs to, or 0
};

enum class ChooserState { waiting, chosen, cancelled, failed };

// One outside dialog while it is open.
class Chooser {
 public:
  virtual ~Chooser() = default;
  // Becomes readable when there may be news for poll().
  virtual int fd() const = 0;
  // Takes the news without waiting.
  virtual ChooserState poll() = 0;
  // The chosen paths, once poll() said chosen: never empty then.
  const std::vector<std::string>& paths() const { return paths_; }

 protected:
  std::vector<std::string> paths_;
};

// Opens the dialog on that route (not tk); nullptr, with the reason in
// error, when it cannot be opened.
std::unique_ptr<Chooser> open_chooser(ChooserRoute route, const ChooserRequest& request,
                                      std::string& error);

}  // namespace kelvaro::platform
