// The standard dialogs behind one small interface. The program uses Tk's own
// dialogs; tests install a Dialogs of their own that answers without a person.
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

// Tk's own dialogs.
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

// The dialogs in use: Tk's unless something else was installed.
Dialogs& dialogs();
// Installs other dialogs (tests); returns the previous ones. Null restores Tk's.
std::unique_ptr<Dialogs> set_dialogs(std::unique_ptr<Dialogs> d);

}  // namespace kelvaro::tk
