// Photos a page takes without its dialog: files dropped on it from a file
// manager (when Tk has the tkdnd package) and what Ctrl+V finds on the
// clipboard, files or a picture.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::ui {

// What a page does with photos that arrive: add takes the image paths in
// order (never empty), tell shows a short Arabic note, the names of what
// was refused or why a pasted picture could not be kept.
struct PhotoSink {
  std::function<void(const std::vector<std::string>& images)> add;
  std::function<void(const std::string& note)> tell;
};

// Makes target a drop target for files and binds Ctrl+V on its toplevel:
// dropped and pasted files pass sort_incoming, a pasted picture is kept by
// save_pasted, off the UI thread. The paste leaves entries and text boxes
// their own paste of text. tkdnd is loaded only once the window is shown,
// so the first frame never waits for it; without it only drops are missing.
void take_photos(const tk::Widget& target, PhotoSink sink);

// Gives items (paths or file:// addresses, as a drop would) to the first
// page within window's toplevel that takes photos, after sort_incoming, as if
// they were dropped on it. False when no page there takes photos.
bool give_photos(const tk::Widget& window, const std::vector<std::string>& items);

// A tell for pages with a status line: the note there, after "⚠ ".
std::function<void(const std::string& note)> note_in(const tk::Widget& status_line);

// Whether tkdnd is loaded in this window's interpreter.
bool drops_available();

}  // namespace kelvaro::ui
