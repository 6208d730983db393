/*
 * Makes one ID photo, or a sheet of them for printing, from an ordinary picture. A write to the
 * file variable starts load(), which hands the cutting out to run_bg; its callback stores the
 * result in cut, has guess() derive head from it and shows a preview. After that the sliders, the
 * size and the background colour lead to preview(), which renders afresh from cut, head and the
 * current control values. save() goes through the same render(), so preview and file come from the
 * same settings. While cut is empty, preview() does nothing and save() asks for a photo.
 */
#include "tools/passport_photo.h"

#include <optional>
#include <system_error>
#include <vector>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/take_photos.h"
#include "ui/file_list.h"
#include "ui/run_bg.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;
using imaging::Image;

namespace {

// The preview fits in this box.
constexpr imaging::Size PREVIEW_BOX = {260, 340};

using Pair = std::vector<std::string>;

}  // namespace

void PassportPhoto::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);

  tk::Widget body = tk::Widget::create("ttk::frame", parent);
  body.pack({{"-fill", "both"}, {"-expand", 1}});
  tk::Widget column = tk::Widget::create("ttk::frame", body);
  column.pack({{"-side", "right"}, {"-fill", "both"}, {"-expand", 1}});

  file.emplace(ui::pick_file_row(column, "الصورة:", ui::IMAGES()));
  // Whoever writes the variable, be it the file row or a dropped picture below, starts the cutting
  // out through this trace and need not call load().
  file->trace_write([this] { load(); });

  std::vector<std::string> sizes, papers;
  for (const auto& s : SIZES) sizes.emplace_back(s.label);
  for (const auto& p : PAPERS) papers.emplace_back(p.label);
  // The first label is the default, so SIZES must not be empty. The label text is also the key
  // that render() passes to passport_size().
  size.emplace(sizes.front());

  tk::Widget r = ui::row(column);
  tk::Widget::create("ttk::label", r, {{"-text", "المقاس:"}}).pack({{"-side", "right"}});
  tk::Widget::create(
      "ttk::combobox", r,
      {{"-textvariable", size->name()}, {"-values", sizes}, {"-state", "readonly"}, {"-width", 22}})
      .pack({{"-side", "right"}, {"-padx", 6}});
  tk::Widget::create("ttk::label", r, {{"-text", "الخلفية:"}}).pack({{"-side", "right"}});
  bg_btn = tk::Widget::create(
      "button", r,
      {{"-text", "   "},
       {"-bg", bg},
       {"-relief", "solid"},
       {"-bd", 1},
       {"-command", app.command([this](const auto&) { pick_bg(); }, "pick_bg")}});
  bg_btn.pack({{"-side", "right"}, {"-padx", 4}});

  tk::Widget::create("ttk::label", column,
                     {{"-text", "ظبّط القص لو محتاج:"}, {"-style", "Desc.TLabel"}})
      .pack({{"-anchor", "e"}, {"-pady", Pair{"8", "0"}}});

  zoom.emplace(1.0);
  dx.emplace(0.0);
  dy.emplace(0.0);
  // One command serves all three sliders. The scale appends its new value as an argument, which is
  // ignored because render() reads the variables themselves.
  const std::string moved = app.command([this](const auto&) { preview(); }, "preview");
  auto slider = [&](const char* label, const tk::DoubleVar& variable, double from, double to) {
    tk::Widget line = ui::row(column, 2);
    tk::Widget::create("ttk::label", line, {{"-text", label}, {"-width", 12}})
        .pack({{"-side", "right"}});
    tk::Widget scale = tk::Widget::create("ttk::scale", line,
                                          {{"-from", from},
                                           {"-to", to},
                                           {"-orient", "horizontal"},
                                           {"-length", 220},
                                           {"-variable", variable.name()},
                                           {"-command", moved}});
    scale.pack({{"-side", "right"}});
    return scale;
  };
  zoom_scale = slider("تقريب", *zoom, 0.6, 1.6);
  dy_scale = slider("لفوق/لتحت", *dy, -0.3, 0.3);
  dx_scale = slider("يمين/شمال", *dx, -0.3, 0.3);

  // The paper has no trace: it affects only the print sheet, never the preview, and is read when
  // save() needs it.
  sheet.emplace(papers.front());
  tk::Widget paper_row = ui::row(column);
  tk::Widget::create("ttk::label", paper_row, {{"-text", "ورقة الطباعة:"}})
      .pack({{"-side", "right"}});
  tk::Widget::create("ttk::combobox", paper_row,
                     {{"-textvariable", sheet->name()},
                      {"-values", papers},
                      {"-state", "readonly"},
                      {"-width", 16}})
      .pack({{"-side", "right"}, {"-padx", 6}});

  tk::Widget actions = ui::row(column, 8);
  save_one_button = tk::Widget::create(
      "ttk::button", actions,
      {{"-text", "احفظ صورة واحدة"},
       {"-command", app.command([this](const auto&) { save(false); }, "save_one")}});
  save_one_button.pack({{"-side", "right"}});
  save_sheet_button = tk::Widget::create(
      "ttk::button", actions,
      {{"-text", "احفظ ورقة الطباعة"},
       {"-style", "Accent.TButton"},
       {"-command", app.command([this](const auto&) { save(true); }, "save_sheet")}});
  save_sheet_button.pack({{"-side", "right"}, {"-padx", 6}});

  status = ui::status_line(column);
  // One photo: of several dropped or pasted, the first is taken.
  ui::take_photos(parent, {[this](const std::vector<std::string>& images) { file->set(images.front()); },
                           ui::note_in(status)});

  // Without an image, a Tk label counts width in characters and height in text lines, so this
  // reserves room for the preview.
  prev = tk::Widget::create("label", body, {{"-bg", "#e5e7eb"}, {"-width", 30}, {"-height", 16}});
  prev.pack({{"-side", "left"}, {"-padx", 8}});

  size->trace_write([this] { preview(); });
  // A page built again starts without a photo, so preview() and save() wait for the next load().
  cut.reset();
}

void PassportPhoto::pick_bg() {
  // A cancelled dialog yields nothing and the old colour stays. The same string colours the button
  // and goes to render_passport().
  if (auto chosen = tk::dialogs().choose_colour(bg_btn, bg, "")) {
    bg = *chosen;
    bg_btn.configure({{"-bg", bg}});
    preview();
  }
}

void PassportPhoto::load() {
  const std::string path = file->get();
  std::error_code ec;
  // The trace fires on each write, so an empty or missing path is ordinary input and leaves the
  // earlier cut in place. With ec, a failed lookup counts as missing instead of throwing.
  if (path.empty() || !fs::exists(core::utf8_path(path), ec)) return;
  status.configure({{"-text", "بيشيل الخلفية... (أول مرة بتاخد وقت)"}});
  // The job holds its own copy of the path and touches no member. State changes only in the
  // callback, and a failed outcome leaves the previous cut and head as they were.
  ui::run_bg<Image>(
      prev, [path] { return passport_cut_out(core::utf8_path(path)); },
      [this](ui::Outcome<Image> outcome) {
        if (!outcome.ok()) {
          status.configure({{"-text", "✖ " + outcome.error}});
          return;
        }
        // The order matters: guess() dereferences cut, and preview() needs the head that guess()
        // sets.
        cut = std::move(*outcome.value);
        guess();
        status.configure({{"-text", "✔ جاهز — لو القص محتاج تظبيط استخدم الأشرطة"}});
        preview();
      });
}

void PassportPhoto::guess() { head = guess_head(*cut); }

// Dereferences cut and head unchecked. Callers test cut alone, which is enough because load() sets
// head right after it.
Image PassportPhoto::render() const {
  return render_passport(*cut, *head, passport_size(size->get()), zoom->get(), dx->get(), dy->get(),
                         bg);
}

void PassportPhoto::preview() {
  if (!cut) return;
  ui::Shown shown = ui::photo_of(render(), PREVIEW_BOX);
  // Once a label shows an image, Tk reads its width and height as pixels, so the 30 by 16 set in
  // build() would crop the preview. Zero lets the label take the image's own size.
  prev.configure({{"-image", shown.photo->name()}, {"-width", 0}, {"-height", 0}});
  // Replaced only after the label names the new image, so the label does not refer to one whose
  // holder has just been overwritten.
  photo = std::move(shown);
}

void PassportPhoto::save(bool sheet_wanted) {
  if (!cut) {
    tk::dialogs().info(prev, "تنبيه", "اختار الصورة الأول");
    return;
  }
  // Rendered before any dialog opens, so the file gets the settings as they were when the button
  // was pressed.
  const Image one = render();
  const tk::FileTypes types = {{"JPG", "*.jpg"}};

  auto ask = [&](const char* initial_name) -> std::optional<fs::path> {
    auto chosen = tk::dialogs().save_file(prev, {"", types, ".jpg", initial_name});
    if (!chosen) return std::nullopt;
    fs::path path = core::utf8_path(*chosen);
    // The suffix is added only where there is none: "me" becomes "me.jpg", while "me.png" keeps
    // its name.
    if (!path.has_extension()) path += ".jpg";
    // The dialog may have been pointed at the photo itself: that one stays.
    return core::Sources::from_utf8({file->get()}).output_for(path);
  };

  if (!sheet_wanted) {
    auto path = ask("صورة شخصية.jpg");
    if (!path) return;
    save_for_print(one, *path);
    ui::open_path(*path);
    return;
  }

  // The page repeats the same rendered photo, and its columns and rows give the count reported
  // below: 4 columns by 2 rows would read as 8 photos. The message asks for printing at 100%
  // because fitting to the page would change the photos' physical size.
  const PrintSheet page = print_sheet(one, paper_size(sheet->get()));
  auto path = ask("ورقة صور للطباعة.jpg");
  if (!path) return;
  save_for_print(page.image, *path);
  status.configure(
      {{"-text", "✔ " + std::to_string(page.columns * page.rows) +
                     " صورة في الورقة — اطبعها بالمقاس الحقيقي (100%) من غير «ملء الصفحة»"}});
  ui::open_path(*path);
}

}  // namespace kelvaro::tools
