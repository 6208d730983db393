/*
 * Shows a photo's main colours as clickable swatches and saves them as a palette. Opening a photo
 * stores an RGB copy, shows its preview and calls extract, which the spin box's arrows call again
 * with the new count. extract replaces both the stored colours and the swatches, so save writes
 * the palette that is on the page without computing it again. Errors and copy notices share the
 * status line. build must run before anything else, as it creates the widgets and the count
 * variable.
 */
#include "tools/colour_extractor.h"

#include <string>

#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "theme/theme.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/file_list.h"
#include "ui/photo.h"
#include "ui/take_photos.h"

namespace kelvaro::tools {

namespace {

constexpr imaging::Size PREVIEW = {260, 260};

}  // namespace

void ColorExtractor::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  n.emplace(COLOURS_DEFAULT);
  tk::Widget r = ui::row(parent);
  open_button = tk::Widget::create("ttk::button", r,
                                   {{"-text", "افتح صورة"},
                                    {"-style", "Accent.TButton"},
                                    {"-command", app.command([this](const auto&) { open(); }, "open")}});
  open_button.pack({{"-side", "right"}});
  tk::Widget::create("ttk::label", r, {{"-text", "عدد الألوان:"}})
      .pack({{"-side", "right"}, {"-padx", std::vector<std::string>{"16", "0"}}});
  // The command fires on the arrows and not on typing; a typed count is read at the next
  // extraction.
  spin = tk::Widget::create("ttk::spinbox", r,
                            {{"-from", COLOURS_LEAST},
                             {"-to", COLOURS_MOST},
                             {"-increment", 1},
                             {"-width", 4},
                             {"-textvariable", n->name()},
                             {"-command", app.command([this](const auto&) { extract(); }, "extract")}});
  spin.pack({{"-side", "right"}, {"-padx", 6}});
  save_button = tk::Widget::create("ttk::button", r,
                                   {{"-text", "احفظ لوحة الألوان"},
                                    {"-command", app.command([this](const auto&) { save(); }, "save")}});
  save_button.pack({{"-side", "left"}});

  tk::Widget body = tk::Widget::create("ttk::frame", parent);
  body.pack({{"-fill", "both"}, {"-expand", 1}, {"-pady", 8}});
  preview = tk::Widget::create("ttk::label", body);
  preview.pack({{"-side", "right"}, {"-padx", 10}});
  swatches = tk::Widget::create("ttk::frame", body);
  swatches.pack({{"-side", "right"}, {"-fill", "both"}, {"-expand", 1}});
  // The swatches show the picture's own colours, and the black or white of
  // their text must stay as chosen: the dark theme's translation keeps out.
  theme::set_raw_colors(swatches, true);
  status = tk::Widget::create("ttk::label", parent, {{"-text", ""}});
  status.pack({{"-anchor", "e"}});
  // A picture dropped, pasted or given on the command line is opened as if
  // chosen; of several, the first.
  ui::take_photos(parent, {[this](const std::vector<std::string>& images) { open_path(images.front()); },
                           ui::note_in(status)});
}

void ColorExtractor::open() {
  const std::optional<std::string> path = tk::dialogs().open_file(status, "اختار صورة", ui::IMG_TYPES());
  if (path) open_path(*path);
}

// Also the way in for dropped and pasted pictures, so a failure goes to the status line instead of
// a message box.
void ColorExtractor::open_path(const std::string& path) {
  // Decoded into a local: when this fails, the earlier photo, its preview and its swatches stay
  // usable.
  imaging::Image picture;
  try {
    picture = imaging::open_image(core::utf8_path(path));
  } catch (const imaging::ImageError& e) {
    status.configure({{"-text", "✖ " + std::string(e.what())}});
    return;
  }
  // Kept in RGB because extract reads it again whenever the count changes; a picture already in
  // that mode skips the conversion.
  img = picture.mode == imaging::Mode::RGB ? picture : imaging::convert(picture, imaging::Mode::RGB);
  ui::Shown shown = ui::photo_of(*img, PREVIEW);
  // The label is pointed at the new image before shown_ lets go of the previous one, and shown_
  // then keeps the new image for as long as the label shows it.
  preview.configure({{"-image", shown.photo->name()}});
  shown_ = std::move(shown.photo);
  // Removes an error or a copy notice left from the photo before.
  status.configure({{"-text", ""}});
  extract();
}

void ColorExtractor::extract() {
  // The spin box's arrows can get here before any photo has been opened.
  if (!img) return;
  // Stored in the member, not a local, because save writes this list later.
  colors = extract_colours(*img, static_cast<int>(n->get()));
  // Without this, each extraction would add its swatches below the earlier ones.
  for (const tk::Widget& old : swatches.children()) old.destroy();
  for (const PaletteColour& colour : colors) {
    // The same text colours the swatch and goes to the clipboard, so what is copied is the colour
    // shown.
    const std::string code = hex_code(colour.rgb);
    tk::Widget swatch = tk::Widget::create("label", swatches,
                                           {{"-bg", code},
                                            {"-fg", text_colour(colour.rgb)},
                                            {"-font", std::vector<std::string>{"Consolas", "11"}},
                                            {"-pady", 6},
                                            {"-cursor", "hand2"},
                                            {"-text", swatch_text(colour)}});
    swatch.pack({{"-fill", "x"}, {"-pady", 2}});
    // A member can't be captured by name in a lambda, so the handle is copied into a local; the
    // handler then holds its own copies of the handle and the code, which outlive this loop.
    tk::Widget line = status;
    swatch.bind("<Button-1>", [line, code](const tk::Event&) {
      ui::copy_text(line, code);
      line.configure({{"-text", "اتنسخ " + code + " ✔"}});
    });
  }
}

void ColorExtractor::save() {
  // Nothing has been extracted yet, so the dialog isn't opened.
  if (colors.empty()) return;
  tk::SaveRequest request;
  request.title = "احفظ الألوان";
  request.default_extension = ".png";
  request.types = {{"PNG", "*.png"}, {"GIMP", "*.gpl"}, {"CSS", "*.css"}, {"JSON", "*.json"}};
  const std::optional<std::string> path = tk::dialogs().save_file(status, request);
  // A cancelled dialog gives no path, and no file is written.
  if (!path) return;
  save_palette(colors, core::utf8_path(*path));
  ui::show_in_folder(core::utf8_path(*path));
}

}  // namespace kelvaro::tools
