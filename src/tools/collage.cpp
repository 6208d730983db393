/*
 * Lays out the collage page and turns its controls into one composed picture. Preview and save
 * both go through render, which reads the file list and the settings afresh, so a saved collage
 * follows the controls as they stand then, not the last preview. The combo boxes hold labels, and
 * settings looks these up in the job's tables to get the dimensions and the grid. build has to run
 * first, because it creates the list and the variables that the other methods read.
 */
#include "tools/collage.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "imaging/encode.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

void Collage::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  files = std::make_unique<ui::FileList>(parent);

  std::vector<std::string> layouts, sizes;
  for (const auto& l : COLLAGE_LAYOUTS) layouts.emplace_back(l.label);
  for (const auto& s : COLLAGE_SIZES) sizes.emplace_back(s.label);
  // These starting texts are looked up like any chosen entry, so they have to stay equal to labels
  // in COLLAGE_LAYOUTS and COLLAGE_SIZES.
  layout.emplace("4 (2×2)");
  size.emplace("مربع 1080");
  gap.emplace(12);

  tk::Widget r = ui::row(parent);
  auto label = [&](const char* text) {
    tk::Widget::create("ttk::label", r, {{"-text", text}}).pack({{"-side", "right"}});
  };
  label("الشكل:");
  tk::Widget::create("ttk::combobox", r,
                     {{"-textvariable", layout->name()},
                      {"-values", layouts},
                      {"-state", "readonly"},
                      {"-width", 12}})
      .pack({{"-side", "right"}, {"-padx", 6}});
  label("المقاس:");
  tk::Widget::create("ttk::combobox", r,
                     {{"-textvariable", size->name()},
                      {"-values", sizes},
                      {"-state", "readonly"},
                      {"-width", 14}})
      .pack({{"-side", "right"}, {"-padx", 6}});
  label("المسافة:");
  tk::Widget::create("ttk::spinbox", r,
                     {{"-from", 0}, {"-to", 60}, {"-width", 4}, {"-textvariable", gap->name()}})
      .pack({{"-side", "right"}, {"-padx", 4}});
  // A classic Tk button rather than a ttk one, since ttk::button has no -bg option to show the
  // colour with.
  cbtn = tk::Widget::create("button", r,
                            {{"-text", " لون الخلفية "},
                             {"-bg", color},
                             {"-relief", "solid"},
                             {"-bd", 1},
                             {"-command", app.command([this](const auto&) { pick(); }, "pick")}});
  ui::show_colour(cbtn, color);
  cbtn.pack({{"-side", "right"}, {"-padx", 6}});

  tk::Widget actions = ui::row(parent, 8);
  preview_button = tk::Widget::create(
      "ttk::button", actions,
      {{"-text", "معاينة"}, {"-command", app.command([this](const auto&) { preview(); }, "preview")}});
  preview_button.pack({{"-side", "right"}});
  save_button = tk::Widget::create("ttk::button", actions,
                                   {{"-text", "احفظ"},
                                    {"-style", "Accent.TButton"},
                                    {"-command", app.command([this](const auto&) { save(); }, "save")}});
  save_button.pack({{"-side", "right"}, {"-padx", 6}});

  prev = tk::Widget::create("label", parent, {{"-bg", "#e5e7eb"}});
  prev.pack({{"-pady", 4}});
}

CollageSettings Collage::settings() const {
  // The label shown in the box is the key, so renaming a table entry changes what has to be
  // matched here.
  const CollageLayout& l = layout_named(layout->get());
  const CollageSize& s = size_named(size->get());
  return {s.width, s.height, l.columns, l.rows, static_cast<int>(gap->get()), color};
}

void Collage::pick() {
  if (auto chosen = tk::dialogs().choose_colour(cbtn, color, "")) {
    // Changes the button and the next render; a preview already on the page keeps its old colour
    // until it is asked for again.
    color = *chosen;
    ui::show_colour(cbtn, color);
  }
}

imaging::Image Collage::render() const { return render_collage(files->files, settings()); }

void Collage::preview() {
  if (files->files.empty()) {
    tk::dialogs().info(prev, "تنبيه", "ضيف صور");
    return;
  }
  // The collage is composed at the chosen output size, and the 420 by 420 limit is given to the
  // preview photo alone.
  ui::Shown shown = ui::photo_of(render(), {420, 420});
  // The name is read before shown is moved from. The label also switches to the new image before
  // photo gives up the old one, and photo then holds the new image while the label uses it.
  prev.configure({{"-image", shown.photo->name()}});
  photo = std::move(shown);
}

void Collage::save() {
  if (files->files.empty()) return;
  auto chosen = tk::dialogs().save_file(
      prev, {"", {{"JPG", "*.jpg"}, {"PNG", "*.png"}}, ".jpg", "كولاج.jpg"});
  if (!chosen) return;
  std::filesystem::path path = core::utf8_path(*chosen);
  // Has to precede output_for: with photo.jpg in the list, a typed "photo" becomes that same name
  // only after the extension is added.
  if (!path.has_extension()) path += ".jpg";
  // The dialog may have been pointed at one of the photos: that one stays.
  path = core::Sources::from_utf8(files->files).output_for(path);
  // Rendered after the dialog, so cancelling it costs no composition.
  imaging::save_image(render(), path, 95);
  ui::open_path(path);
}

}  // namespace kelvaro::tools
