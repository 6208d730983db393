// The chosen-photo list of a tool page, and the file types of its dialogs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/dialogs.h"
#include "tk/tk.h"

namespace kelvaro::ui {

// Every picture the program opens, then all files: for photo lists.
const tk::FileTypes& IMG_TYPES();
// The pictures of the single-file pickers (no HEIF/AVIF names, no all-files).
const tk::FileTypes& IMAGES();

// A row of two buttons and a count: "اختار صور" adds photos from the open
// dialog (no path twice, by exact text), "امسح القائمة" empties the list.
// Photos dropped on the page (parent) or pasted with Ctrl+V are added the
// same way; picked, dropped or pasted, what is no picture is named through
// note and not added.
class FileList {
 public:
  explicit FileList(const tk::Widget& parent, std::string_view label = "اختار صور");
  FileList(const FileList&) = delete;
  FileList& operator=(const FileList&) = delete;

  void add();
  // Appends each path not held yet, in order, and shows the count.
  void add_paths(const std::vector<std::string>& paths);
  void clear();

  // Shows a note about photos that came in (refused files); a warning box
  // titled "تنبيه" unless the page sets a place of its own, its status line.
  std::function<void(const std::string& note)> note;

  std::vector<std::string> files;  // in the order they were added
  tk::Widget count;                // "{n} صورة", or empty
  tk::Widget add_button, clear_button;

 private:
  void show_count();
};

}  // namespace kelvaro::ui
