/*
 * Runs the page on which boxes dragged over a photo are hidden in the picture itself. open_picture
 * puts a decoded photo into the view; a press, its motion and the release then give two canvas
 * points, which are turned into a box of picture pixels. The box is recorded in the history before
 * its pixels are changed, and undo puts the newest one back. save writes the edited picture and
 * steers the output away from the opened file. build creates the view and the variables, so it has
 * to run before the other methods.
 */
#include "tools/blur_areas.h"

#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/file_list.h"
#include "ui/take_photos.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

void BlurAreas::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);

  file.emplace();
  kind.emplace(HIDING_BLUR);
  tk::Widget r = ui::row(parent);
  // The command copies this and fn, because it runs long after this helper's arguments are gone. A
  // null style leaves the -style option out.
  auto button = [&](const char* text, const char* style, void (BlurAreas::*fn)(), const char* side) {
    tk::Options opts{{"-text", text}, {"-command", app.command([this, fn](const auto&) { (this->*fn)(); }, "blur")}};
    if (style) opts.push_back({"-style", style});
    tk::Widget b = tk::Widget::create("ttk::button", r, std::move(opts));
    b.pack({{"-side", side}, {"-padx", 3}});
    return b;
  };
  choose_button = button("اختار صورة", nullptr, &BlurAreas::choose, "right");
  tk::Widget::create("ttk::label", r, {{"-text", "النوع:"}})
      .pack({{"-side", "right"}, {"-padx", std::vector<std::string>{"12", "0"}}});
  kind_box = tk::Widget::create(
      "ttk::combobox", r,
      {{"-textvariable", kind->name()},
       {"-values", std::vector<std::string>{HIDING_BLUR, HIDING_PIXELATE, HIDING_BLACK}},
       {"-state", "readonly"},
       {"-width", 12}});
  kind_box.pack({{"-side", "right"}});
  save_button = button("احفظ", "Accent.TButton", &BlurAreas::save, "left");
  undo_button = button("↶ رجوع", nullptr, &BlurAreas::undo, "left");

  view.emplace(parent, tk::Options{{"-background", "#e5e7eb"},
                                   {"-height", 480},
                                   {"-highlightthickness", 0},
                                   {"-cursor", "crosshair"}});
  const tk::Widget& c = view->canvas();
  c.pack({{"-fill", "both"}, {"-expand", 1}});
  c.bind("<ButtonPress-1>", [this](const tk::Event& e) { down(e); });
  c.bind("<B1-Motion>", [this](const tk::Event& e) { drag(e); });
  c.bind("<ButtonRelease-1>", [this](const tk::Event& e) { up(e); });
  // Beside whatever the window already does with the key; the binding goes
  // with the page's canvas when the page is gone.
  tk::Widget(c.winfo("toplevel")).bind("<Control-z>", [this, c](const tk::Event&) {
    // The canvas handle is held by copy and asked first, so a key press that arrives after the
    // canvas is destroyed doesn't reach undo, which uses the page's view and history.
    if (c.exists()) undo();
  });

  // A picture dropped, pasted or given on the command line is opened as if
  // chosen; of several, the first.
  ui::take_photos(parent, {[this](const std::vector<std::string>& images) { open_picture(images.front()); },
                           [this](const std::string& note) {
                             tk::dialogs().warning(view->canvas(), "تنبيه", note);
                           }});
}

void BlurAreas::choose() {
  const std::optional<std::string> path = tk::dialogs().open_file(view->canvas(), "", ui::IMAGES());
  if (path) open_picture(*path);
}

bool BlurAreas::open_picture(const std::string& path) {
  // Decoded into a local, so a failure returns before the file name, the picture or the history
  // has been touched.
  imaging::Image picture;
  try {
    // Flattened over white: a transparent area becomes white before any box is drawn.
    picture = imaging::flatten(imaging::open_image(core::utf8_path(path)), cv::Scalar::all(255));
  } catch (const imaging::ImageError& e) {
    tk::dialogs().warning(view->canvas(), "تنبيه", e.what());
    return false;
  }
  // Kept for save, which derives the suggested name from it and protects that file from being
  // overwritten.
  file->set(path);
  view->picture = std::move(picture);
  // The recorded boxes belong to the previous picture; undoing one now would put its pixels into
  // the new picture.
  history.clear();
  view->show();
  return true;
}

void BlurAreas::down(const tk::Event& e) {
  if (view->picture.empty()) return;
  start_ = cv::Point2d(e.x, e.y);
  // The band starts with no size, both corners at the press; drag moves the second corner of this
  // same canvas item.
  rect_ = view->canvas().canvas_create("rectangle", {start_->x, start_->y, start_->x, start_->y},
                                       {{"-outline", "#ef4444"},
                                        {"-width", 2},
                                        {"-dash", std::vector<std::string>{"4", "2"}}});
}

void BlurAreas::drag(const tk::Event& e) {
  // Motion can arrive without a start, for example when the button went down before a picture was
  // open.
  if (view->picture.empty() || !start_) return;
  view->canvas().call({"coords", rect_, start_->x, start_->y, double(e.x), double(e.y)});
}

void BlurAreas::up(const tk::Event& e) {
  if (view->picture.empty() || !start_) return;
  // The band lives in canvas points, but hiding works on the full picture, so both corners are
  // converted first.
  const cv::Point2d a = view->to_picture(start_->x, start_->y);
  const cv::Point2d b = view->to_picture(e.x, e.y);
  // Cleared before either way out, so the drag is over even when its box is dropped.
  start_.reset();
  const std::optional<cv::Rect> box =
      box_between(a, b, {view->picture.width(), view->picture.height()});
  // A click without motion gives two equal corners, hence a box below the minimum size: nothing is
  // recorded or hidden, and the view is drawn again.
  if (!box) return view->show();
  // Must come before hide_box, which overwrites the pixels that undo needs. The kind is read at
  // the release, so changing it affects later boxes and not those already hidden.
  history.record(view->picture, *box);
  hide_box(view->picture, *box, hiding_of(kind->get()));
  // Only the box changed: the view mends that patch instead of drawing the
  // whole picture again, and the rubber band goes.
  view->canvas().call({"delete", rect_});
  view->refresh(*box);
}

void BlurAreas::undo() {
  // Read before the undo, which takes this entry off the history; it is used only if something was
  // undone.
  const cv::Rect region = history.newest();
  if (history.undo(view->picture)) view->refresh(region);
}

void BlurAreas::save() {
  if (view->picture.empty()) return;
  const std::optional<std::string> chosen = tk::dialogs().save_file(
      view->canvas(),
      {"", {{"JPG", "*.jpg"}, {"PNG", "*.png"}}, ".jpg", blurred_name(core::utf8_path(file->get()))});
  if (!chosen) return;
  fs::path path = core::utf8_path(*chosen);
  // Added before the comparison with the source: for an opened photo.jpg, a typed "photo" matches
  // it only once it has become "photo.jpg".
  if (!path.has_extension()) path += ".jpg";
  // The dialog may have been pointed at the photo itself: that one stays.
  path = core::Sources::from_utf8({file->get()}).output_for(path);
  try {
    imaging::save_image(view->picture, path, 95);
  } catch (const std::exception& e) {
    // ImageError (a name of no format we write) or WriteError, both Arabic.
    tk::dialogs().warning(view->canvas(), "تنبيه", e.what());
    return;
  }
  ui::show_in_folder(path);
}

}  // namespace kelvaro::tools
