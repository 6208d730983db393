/*
 * Keeps a page's ordered list of photo paths, with its buttons and count. Picked files go through
 * sort_incoming() first, while dropped and pasted ones arrive through take_photos(); both end in
 * add_paths(), which skips repeats. Refused files go to note, which the page may replace. The
 * callbacks hold this, so the object must stay alive while they can run.
 */
#include "ui/file_list.h"

#include <algorithm>

#include "ui/blocks.h"
#include "ui/incoming.h"
#include "ui/take_photos.h"

namespace kelvaro::ui {

const tk::FileTypes& IMG_TYPES() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const tk::FileTypes types = {
      {"صور", "*.jpg *.jpeg *.png *.webp *.bmp *.heic *.heif *.tif *.tiff *.avif"},
      {"كل الملفات", "*.*"}};
  return types;
}

const tk::FileTypes& IMAGES() {
  static const tk::FileTypes types = {{"صور", "*.jpg *.jpeg *.png *.webp *.bmp *.heic *.tif *.tiff"}};
  return types;
}

FileList::FileList(const tk::Widget& parent, std::string_view label) {
  tk::Widget r = row(parent, 4);
  auto& app = tk::App::current();
  add_button = tk::Widget::create(
      "ttk::button", r, {{"-text", label}, {"-command", app.command([this](const auto&) { add(); }, "add")}});
  add_button.pack({{"-side", "right"}});
  clear_button = tk::Widget::create(
      "ttk::button", r,
      {{"-text", "امسح القائمة"}, {"-command", app.command([this](const auto&) { clear(); }, "clear")}});
  clear_button.pack({{"-side", "right"}, {"-padx", 6}});
  count = tk::Widget::create("ttk::label", r, {{"-text", ""}, {"-style", "Desc.TLabel"}});
  count.pack({{"-side", "right"}, {"-padx", 8}});
  note = [button = add_button](const std::string& text) { tk::dialogs().warning(button, "تنبيه", text); };
  // Looks note up at the time of the call, so a page that sets its own after construction is
  // respected.
  take_photos(parent, {[this](const std::vector<std::string>& paths) { add_paths(paths); },
                       [this](const std::string& text) { note(text); }});
}

void FileList::add() {
  // Picked files are looked at as dropped ones are: under "all files" a
  // document is as easily picked as a photo, and is named at once rather
  // than failing later with the batch.
  const Incoming picked = sort_incoming(tk::dialogs().open_files(add_button, "", IMG_TYPES()));
  add_paths(picked.images);
  if (!picked.refused.empty()) note(refusal_message(picked.refused));
}

void FileList::add_paths(const std::vector<std::string>& paths) {
  // The search also sees paths appended by this same call, so a repeat within the input is dropped
  // too.
  for (const auto& path : paths)
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  show_count();
}

void FileList::clear() {
  files.clear();
  show_count();
}

void FileList::show_count() {
  count.configure({{"-text", files.empty() ? std::string() : std::to_string(files.size()) + " صورة"}});
}

}  // namespace kelvaro::ui
