/*
 * Shows a picture on a canvas and turns mouse drags into annotations on its own pixels. A picture
 * arrives from a file through open_path() or from the screen through capture(), grab_and_select()
 * and the selector's release handler; both end in set_image(), which starts a fresh history. On
 * the view, down(), drag() and up() share the start point a_ and the rubber band tmp_, and only
 * the final points are converted to picture coordinates for draw(). draw() passes the history to
 * annotate(), and undo() takes the newest step back from it. source_ is set after set_image() and
 * tells save() which file to protect.
 */
#include "tools/screenshot_annotate.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <vector>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "platform/screen.h"
#include "theme/theme.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/file_list.h"
#include "ui/photo.h"
#include "ui/take_photos.h"

namespace kelvaro::tools {

namespace {

constexpr const char* HINT = "اسحب على الجزء اللي عايزه — Esc للإلغاء";
constexpr const char* COPIED = "✔ اتنسخت — الصقها (Ctrl+V) في الواتساب أو أي مكان";
constexpr const char* SELECTION_COLOUR = "#ef4444";
constexpr int BAND_WIDTH = 3;  // the rubber band on the view, in screen pixels

// Narrows the first three channels of the parsed colour to bytes, in the order in which
// parse_colour gives them.
text::Colour colour_of(const std::string& code) {
  const cv::Scalar c = imaging::parse_colour(code);
  return {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2])};
}

}  // namespace

void ScreenshotAnnotate::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);

  tk::Widget r = ui::row(parent);
  // fn is captured by value because the command outlives this function's locals. Packing is left
  // to the caller, since the buttons go to different sides of the row.
  const auto button = [&](const char* text, std::function<void()> fn, const char* name, tk::Options more = {}) {
    tk::Options opts{{"-text", text}, {"-command", app.command([fn](const auto&) { fn(); }, name)}};
    opts.insert(opts.end(), more.begin(), more.end());
    return tk::Widget::create("ttk::button", r, opts);
  };
  capture_button = button("📸 خد لقطة (حدد الجزء)", [this] { capture(); }, "capture", {{"-style", "Accent.TButton"}});
  capture_button.pack({{"-side", "right"}});
  open_button = button("افتح صورة", [this] { open_file(); }, "open_file");
  open_button.pack({{"-side", "right"}, {"-padx", 4}});
  tk::Widget::create("ttk::label", r, {{"-text", "  الأداة:"}}).pack({{"-side", "right"}});
  // The labels are also the variable's values: down() and up() compare against these same
  // constants, so the caption and the tool it selects change together.
  tool.emplace(ARROW);
  for (const char* label : {ARROW, BOX, HIGHLIGHT, NOTE})
    tk::Widget::create("ttk::radiobutton", r, {{"-text", label}, {"-value", label}, {"-variable", tool->name()}})
        .pack({{"-side", "right"}, {"-padx", 2}});
  cbtn = tk::Widget::create("button", r,
                            {{"-text", "   "},
                             {"-bg", color},
                             {"-relief", "flat"},
                             {"-command", app.command([this](const auto&) { pick(); }, "pick")}});
  ui::show_colour(cbtn, color);
  cbtn.pack({{"-side", "right"}, {"-padx", 4}});
  copy_button = button("انسخ", [this] { copy(); }, "copy");
  copy_button.pack({{"-side", "left"}});
  save_button = button("احفظ", [this] { save(); }, "save");
  save_button.pack({{"-side", "left"}, {"-padx", 4}});
  undo_button = button("↶", [this] { undo(); }, "undo", {{"-width", 3}});
  undo_button.pack({{"-side", "left"}});

  // The status line goes in first, so a short window squeezes the canvas,
  // not the line.
  status = tk::Widget::create("ttk::label", parent, {{"-text", ""}});
  status.pack({{"-side", "bottom"}, {"-anchor", "e"}});
  view.emplace(parent, tk::Options{{"-bg", "#e5e7eb"},
                                   {"-height", 500},
                                   {"-highlightthickness", 0},
                                   {"-cursor", "crosshair"}});
  const tk::Widget& c = view->canvas();
  c.pack({{"-fill", "both"}, {"-expand", 1}, {"-pady", 4}});
  c.bind("<ButtonPress-1>", [this](const tk::Event& e) { down(e); });
  c.bind("<B1-Motion>", [this](const tk::Event& e) { drag(e); });
  c.bind("<ButtonRelease-1>", [this](const tk::Event& e) { up(e); });

  // A picture dropped, pasted or given on the command line is opened as if
  // chosen; of several, the first.
  ui::take_photos(parent, {[this](const std::vector<std::string>& images) { open_path(images.front()); },
                           ui::note_in(status)});
}

// Asks the toolkit which toplevel holds the canvas, so it needs view to be built.
tk::Widget ScreenshotAnnotate::window() const { return tk::Widget(view->canvas().winfo("toplevel")); }

void ScreenshotAnnotate::pick() {
  if (auto chosen = tk::dialogs().choose_colour(cbtn, color, "")) {
    color = *chosen;
    ui::show_colour(cbtn, color);
  }
}

void ScreenshotAnnotate::capture() {
  // A second press while the selector is open does nothing. The handle may be empty before the
  // first capture, so that is tested before asking whether the widget exists.
  if (!selector.empty() && selector.exists()) return;
  const tk::Widget top = window();
  // From here the window is hidden. It comes back through close_selector(), or through the failure
  // branch of grab_and_select().
  tk::call({"wm", "withdraw", top.path()});
  tk::after(top, CAPTURE_DELAY_MS, [this] { grab_and_select(); });
}

void ScreenshotAnnotate::grab_and_select() {
  const tk::Widget top = window();
  platform::ScreenPicture shot;
  try {
    shot = platform::grab_screen();
  } catch (const platform::ScreenCaptureError& e) {
    // The window is brought back before the warning, which would otherwise belong to a hidden
    // window.
    tk::call({"wm", "deiconify", top.path()});
    tk::dialogs().warning(top, "تنبيه", e.what());
    return;
  }
  // The inner Mat only borrows shot's buffer, which is gone when this function returns, so the
  // clone gives grab_ pixels of its own.
  grab_ = imaging::Image{cv::Mat(shot.height, shot.width, CV_8UC3, shot.rgb.data()).clone(), imaging::Mode::RGB, {}};

  selector = tk::Widget::create("toplevel", top);
  // The grab is shown as the screen had it, and the hint in white, whatever
  // the theme does to the colours of pages.
  theme::set_raw_colors(selector, true);
  // Over the whole screen from its corner even where no window manager
  // handles full-screen requests.
  const int screen_width = std::max(1, selector.winfo_int("screenwidth"));
  const int screen_height = std::max(1, selector.winfo_int("screenheight"));
  tk::call({"wm", "geometry", selector.path(),
            std::to_string(screen_width) + "x" + std::to_string(screen_height) + "+0+0"});
  tk::call({"wm", "attributes", selector.path(), "-fullscreen", 1, "-topmost", 1});
  tk::Widget c = tk::Widget::create("canvas", selector, {{"-highlightthickness", 0}, {"-bd", 0}, {"-cursor", "crosshair"}});
  c.pack({{"-fill", "both"}, {"-expand", 1}});
  // The canvas item refers to the photo by name only, so the photo is a member and must live as
  // long as the selector. The last two arguments are the channels per pixel and the bytes per row.
  grab_photo_ = std::make_unique<tk::Photo>(grab_.pixels.data, grab_.width(), grab_.height(), 3,
                                            static_cast<int>(grab_.pixels.step));
  c.canvas_create("image", {0, 0}, {{"-image", grab_photo_->name()}, {"-anchor", "nw"}});
  c.canvas_create("text", {screen_width / 2.0, 30},
                  {{"-text", HINT}, {"-fill", "white"}, {"-font", std::vector<std::string>{"Segoe UI Semibold", "14"}}});
  // Grabbed pixels per pixel the toolkit counts (a desktop that scales its
  // pixels reports fewer than the screen has).
  scale_ = static_cast<double>(grab_.width()) / screen_width;
  // These members outlast a capture, so they are cleared for each new one. Canvas item ids start
  // at 1, which leaves 0 to mean that no band has been drawn.
  press_ = {0, 0};
  band_ = 0;

  c.bind("<ButtonPress-1>", [this, c](const tk::Event& e) {
    press_ = {e.x, e.y};
    band_ = c.canvas_create("rectangle", {double(e.x), double(e.y), double(e.x), double(e.y)},
                            {{"-outline", SELECTION_COLOUR}, {"-width", 2}});
  });
  c.bind("<B1-Motion>", [this, c](const tk::Event& e) {
    // Without a press on this canvas there is no band to stretch.
    if (band_ != 0) c.call({"coords", band_, press_.x, press_.y, e.x, e.y});
  });
  c.bind("<ButtonRelease-1>", [this](const tk::Event& e) {
    // The box is worked out while grab_ still holds its pixels, as their size is needed. For a
    // grab 2880 pixels wide on a screen reported as 1440, scale_ is 2, so selector pixel 100
    // corresponds to grabbed pixel 200.
    const std::optional<cv::Rect> box = selection_box(press_, {e.x, e.y}, scale_, grab_.pixels.size());
    // Moved out first because close_selector() empties grab_, and the crop is made after it.
    imaging::Image grab = std::move(grab_);
    close_selector();
    if (box) {
      // The clone copies just the chosen region, so the crop does not keep the full-screen buffer
      // alive. When there is no box, the earlier picture stays.
      set_image(imaging::Image{grab.pixels(*box).clone(), imaging::Mode::RGB, {}});
      // A captured picture has no file behind it, so save() gets no source to protect.
      source_.clear();
    }
  });
  // Leaves without calling set_image(), so the current picture and its history are kept.
  selector.bind("<Escape>", [this](const tk::Event&) { close_selector(); });
  // The keyboard comes to the selector (for Escape) once it is on the
  // screen; asked for earlier, the request is lost.
  selector.bind("<Map>", [c](const tk::Event&) {
    if (c.exists()) tk::call({"focus", "-force", c.path()});
  });
}

void ScreenshotAnnotate::close_selector() {
  // The canvas goes before the photo it shows. A selector that is already gone is skipped, and the
  // rest of the state is still cleared and the window shown again.
  if (!selector.empty() && selector.exists()) selector.destroy();
  selector = {};
  grab_photo_.reset();
  grab_ = {};
  tk::call({"wm", "deiconify", window().path()});
}

void ScreenshotAnnotate::open_file() {
  if (const auto path = tk::dialogs().open_file(view->canvas(), "اختار صورة", ui::IMAGES())) open_path(*path);
}

void ScreenshotAnnotate::open_path(const std::string& path) {
  imaging::Image picture;
  try {
    // Decoded into a local, so a failure returns before the picture, the history or source_ is
    // touched.
    picture = imaging::open_image(core::utf8_path(path));
  } catch (const imaging::ImageError& e) {
    tk::dialogs().warning(view->canvas(), "تنبيه", e.what());
    return;
  }
  set_image(picture);
  source_ = path;
}

void ScreenshotAnnotate::set_image(const imaging::Image& image) {
  // Annotations are drawn into view->picture itself, and copying a Mat shares its pixels, so the
  // clone keeps them out of the caller's image.
  imaging::Image rgb = image.mode == imaging::Mode::RGB ? imaging::Image{image.pixels.clone(), imaging::Mode::RGB, {}}
                                                        : imaging::convert(image, imaging::Mode::RGB);
  rgb.meta = {};
  view->picture = std::move(rgb);
  // The stored steps belong to the previous picture and would put its pixels into this one.
  history.clear();
  show();
}

void ScreenshotAnnotate::show() {
  tmp_ = 0;  // the canvas is cleared
  view->show();
}

void ScreenshotAnnotate::down(const tk::Event& e) {
  if (view->picture.empty()) return;
  a_ = cv::Point(e.x, e.y);
  const std::string kind = tool->get();
  const tk::Widget& c = view->canvas();
  if (kind == NOTE) {
    // Cleared before the dialog opens, so the release belonging to this press finds no start
    // point. Otherwise up(), which treats anything but an arrow or a box as a highlight, would
    // draw one.
    a_.reset();
    const std::optional<std::string> note = tk::dialogs().ask_string(c, "كتابة", "اكتب الكلام:");
    // A cancelled dialog and an empty text both draw nothing.
    if (note && !note->empty()) {
      const cv::Point2d at = view->to_picture(e.x, e.y);
      // A note needs a single place, so both points are the same.
      draw(AnnotationKind::text, at, at, *note);
    }
    return;
  }
  const std::vector<double> coords{double(e.x), double(e.y), double(e.x), double(e.y)};
  // Removes a band left by an earlier press whose release never arrived.
  if (tmp_ != 0) c.call({"delete", tmp_});
  if (kind == ARROW) {
    tmp_ = c.canvas_create("line", coords, {{"-fill", color}, {"-width", BAND_WIDTH}, {"-arrow", "last"}});
  } else {
    // Boxes and highlights share this outline while dragging; the difference appears only in the
    // annotation drawn on release.
    tmp_ = c.canvas_create("rectangle", coords, {{"-outline", color}, {"-width", BAND_WIDTH}});
  }
}

void ScreenshotAnnotate::drag(const tk::Event& e) {
  if (view->picture.empty() || !a_ || tmp_ == 0) return;
  // The existing item is moved instead of drawn again, with its start fixed at a_.
  view->canvas().call({"coords", tmp_, a_->x, a_->y, e.x, e.y});
}

void ScreenshotAnnotate::up(const tk::Event& e) {
  if (view->picture.empty() || !a_) return;
  const std::string kind = tool->get();
  // Copied out before the reset, which ends the drag and makes a further release without a press
  // do nothing.
  const cv::Point start = *a_;
  a_.reset();
  if (tmp_ != 0) view->canvas().call({"delete", tmp_});
  tmp_ = 0;
  // Both ends are converted from view to picture coordinates here, so the annotation does not
  // depend on the size at which the picture is shown.
  draw(kind == ARROW ? AnnotationKind::arrow : kind == BOX ? AnnotationKind::rect : AnnotationKind::mark,
       view->to_picture(start.x, start.y), view->to_picture(e.x, e.y));
}

void ScreenshotAnnotate::draw(AnnotationKind kind, cv::Point2d a, cv::Point2d b, const std::string& note) {
  if (view->picture.empty()) return;
  // The picture is changed in place. With no region, or an empty one, there is nothing on the view
  // to repaint.
  const std::optional<cv::Rect> region = annotate(view->picture, {kind, a, b, colour_of(color), note}, history);
  if (region && !region->empty()) view->refresh(*region);
}

void ScreenshotAnnotate::undo() {
  if (view->picture.empty() || history.empty()) return;
  // Read before the undo, which takes this newest step off the history; the region is needed
  // afterwards to repaint that part of the view.
  const cv::Rect region = history.newest();
  history.undo(view->picture);
  if (!region.empty()) view->refresh(region);
}

void ScreenshotAnnotate::copy() {
  if (view->picture.empty()) return;
  ui::copy_image_to_clipboard(view->picture);
  status.configure({{"-text", COPIED}});
}

void ScreenshotAnnotate::save() {
  if (view->picture.empty()) return;
  const auto chosen = tk::dialogs().save_file(
      view->canvas(), {"", {{"PNG", "*.png"}, {"JPG", "*.jpg"}}, ".png", "لقطة شاشة.png"});
  if (!chosen) return;
  // Stays empty for a screen capture; otherwise it names the opened file, so that save_annotated()
  // knows the source.
  std::vector<std::string> sources;
  if (!source_.empty()) sources.push_back(source_);
  std::filesystem::path written;
  try {
    // The returned path is the one shown in the folder, as it can differ from the name chosen in
    // the dialog.
    written = save_annotated(view->picture, annotated_path(core::utf8_path(*chosen)),
                             core::Sources::from_utf8(sources));
  } catch (const std::exception& e) {
    // ImageError (a name of no format we write) or WriteError, both Arabic.
    tk::dialogs().warning(view->canvas(), "تنبيه", e.what());
    return;
  }
  ui::show_in_folder(written);
}

}  // namespace kelvaro::tools
