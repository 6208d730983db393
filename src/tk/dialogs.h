// The standard dialogs behind one small interface. The program uses
// DesktopDialogs: the desktop's own file chooser on X11 when there is one,
// Tk's dialogs for the rest; tests install a Dialogs of their own that
// answers without a person.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::tk {

// One line of a file dialog's type list: ("صور", "*.jpg *.png").
struct FileType {
  std::string description;
  std::string patterns;  // blank-separated globs
};
using FileTypes = std::vector<FileType>;

struct SaveRequest {
  std::string title;
  FileTypes types;
  std::string default_extension;  // ".jpg", or empty
  std::string initial_name;       // or empty
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Each returns nothing (or an empty list) when the user cancels.
  virtual std::optional<std::string> open_file(const Widget& parent, const std::string& title,
                                               const FileTypes& types) = 0;
  virtual std::vector<std::string> open_files(const Widget& parent, const std::string& title,
                                              const FileTypes& types) = 0;
  virtual std::optional<std::string> save_file(const Widget& parent, const SaveRequest& request) = 0;
  virtual std::optional<std::string> choose_folder(const Widget& parent,
                                                   const std::string& title) = 0;
  // The colour as "#rrggbb".
  virtual std::optional<std::string> choose_colour(const Widget& parent,
                                                   const std::string& initial,
                                                   const std::string& title) = 0;
  virtual void info(const Widget& parent, const std::string& title, const std::string& message,
                    const std::string& detail = "") = 0;
  virtual void warning(const Widget& parent, const std::string& title,
                       const std::string& message, const std::string& detail = "") = 0;
  virtual bool yes_no(const Widget& parent, const std::string& title,
                      const std::string& message, const std::string& detail = "") = 0;
  // A one-line text prompt with OK and cancel.
  virtual std::optional<std::string> ask_string(const Widget& parent, const std::string& title,
                                                const std::string& prompt,
                                                const std::string& initial = "") = 0;
};

// Tk's own dialogs. The first one to open gives Tk's message catalogue
// Arabic texts for the words its file, colour and message dialogs use, and
// its file list the colours the option database holds for it.
class TkDialogs : public Dialogs {
 public:
  std::optional<std::string> open_file(const Widget& parent, const std::string& title,
                                       const FileTypes& types) override;
  std::vector<std::string> open_files(const Widget& parent, const std::string& title,
                                      const FileTypes& types) override;
  std::optional<std::string> save_file(const Widget& parent, const SaveRequest& request) override;
  std::optional<std::string> choose_folder(const Widget& parent,
                                           const std::string& title) override;
  std::optional<std::string> choose_colour(const Widget& parent, const std::string& initial,
                                           const std::string& title) override;
  void info(const Widget& parent, const std::string& title, const std::string& message,
            const std::string& detail = "") override;
  void warning(const Widget& parent, const std::string& title, const std::string& message,
               const std::string& detail = "") override;
  bool yes_no(const Widget& parent, const std::string& title, const std::string& message,
              const std::string& detail = "") override;
  std::optional<std::string> ask_string(const Widget& parent, const std::string& title,
                                        const std::string& prompt,
                                        const std::string& initial = "") override;
};

// On X11 the four file dialogs are the desktop's chooser: the XDG portal,
// else zenity, else kdialog, as platform::chooser_route() picks once per
// process (KELVARO_FILE_DIALOG forces one). The window goes on drawing and
// takes no input while the chooser is open. Tk's dialog stands in where
// there is none, or when it fails to open. Everything else is Tk's.
class DesktopDialogs : public TkDialogs {
 public:
  // route: "" for the process's own choice, or "portal", "zenity",
  // "kdialog", "tk" for that one.
  explicit DesktopDialogs(std::string route = "") : route_(std::move(route)) {}
  std::optional<std::string> open_file(const Widget& parent, const std::string& title,
                                       const FileTypes& types) override;
  std::vector<std::string> open_files(const Widget& parent, const std::string& title,
                                      const FileTypes& types) override;
  std::optional<std::string> save_file(const Widget& parent, const SaveRequest& request) override;
  std::optional<std::string> choose_folder(const Widget& parent,
                                           const std::string& title) override;

 private:
  std::string route_;
};

// The dialogs in use: DesktopDialogs unless something else was installed.
Dialogs& dialogs();
// Installs other dialogs (tests); returns the previous ones. Null restores
// the program's own.
std::unique_ptr<Dialogs> set_dialogs(std::unique_ptr<Dialogs> d);

}  // namespace kelvaro::tk
