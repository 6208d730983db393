// The small blocks every tool page is made of. Pages run right to left:
// headings and lines hang on the right edge, a label stands right of its field.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tk/dialogs.h"
#include "tk/tk.h"

namespace kelvaro::ui {

// Title (Title.TLabel) and a wrapped description (Desc.TLabel) below it.
void header(const tk::Widget& parent, std::string_view title, std::string_view description);

// A themed frame across the page with pady above and below.
tk::Widget row(const tk::Widget& parent, int pady = 4);

// A label at the right, its entry to the left of it; returns the entry.
// A "-justify" in more replaces the centred default.
tk::Widget labeled(const tk::Widget& parent, std::string_view label, const tk::Var& variable,
                   int width = 14, tk::Options more = {});

// A row with a label, an entry and a button "اختار" that picks a folder.
tk::StringVar pick_folder_row(const tk::Widget& parent, std::string_view label);

// The same for a file: the open dialog, or the save dialog in save mode.
tk::StringVar pick_file_row(const tk::Widget& parent, std::string_view label,
                            const tk::FileTypes& types, bool save = false,
                            std::string_view default_extension = "");

// Shows a colour on a plain Tk colour button: the colour as its background,
// and near-black or near-white text, whichever stands out more on it.
void show_colour(const tk::Widget& button, std::string_view colour);

// Contrast ratio of two colours Tk knows, from 1 (the same) to 21 (black on
// white), by their relative luminance.
double contrast(std::string_view a, std::string_view b);

// A text widget for results, every line right-justified (tag "r"). It is
// read-only: the user selects and copies from it but cannot type into it.
tk::Widget result_box(const tk::Widget& parent, int height = 14);

// Replaces everything in a result box; the box stays read-only.
void set_text(const tk::Widget& box, std::string_view text);

// An empty right-justified line that tools fill in later.
tk::Widget status_line(const tk::Widget& parent);

// Puts text on the clipboard of the widget's display.
void copy_text(const tk::Widget& widget, std::string_view text);

// Opens a file or folder in the program the desktop associates with it.
// Throws when that fails; the callback boundary reports it.
void open_path(const std::filesystem::path& path);

// Shows the file manager with the item selected. Checks nothing.
void show_in_folder(const std::filesystem::path& path);

// The standard yes/no question; true for yes.
bool ask(std::string_view title, std::string_view message);

// A Tk variable read as a number: "," dropped, blanks trimmed; empty text,
// text that is not a number or an unreadable variable gives fallback.
double num(const tk::Var& variable, double fallback = 0.0);

}  // namespace kelvaro::ui
