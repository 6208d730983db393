// Windows keeps the system's own file dialogs, which Tk's are there.
#include <optional>
#include <string>
#include <vector>

#include "tk/dialogs.h"

namespace kelvaro::tk {

// Hands each request unchanged to the TkDialogs base, which sets up Tk's dialogs on first use and
// turns an empty answer into nullopt, or an empty list for open_files.
std::optional<std::string> DesktopDialogs::open_file(const Widget& parent, const std::string& title,
                                                     const FileTypes& types) {
  // The TkDialogs:: qualifier is needed: a bare open_file would call this method again without
  // end.
  return TkDialogs::open_file(parent, title, types);
}

std::vector<std::string> DesktopDialogs::open_files(const Widget& parent, const std::string& title,
                                                    const FileTypes& types) {
  return TkDialogs::open_files(parent, title, types);
}

std::optional<std::string> DesktopDialogs::save_file(const Widget& parent, const SaveRequest& r) {
  // Tk receives r.default_extension itself, so nothing is appended here.
  return TkDialogs::save_file(parent, r);
}

std::optional<std::string> DesktopDialogs::choose_folder(const Widget& parent,
                                                         const std::string& title) {
  return TkDialogs::choose_folder(parent, title);
}

}  // namespace kelvaro::tk
