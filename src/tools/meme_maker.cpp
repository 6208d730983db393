#include "tools/meme_maker.h"

#include <cmath>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/format.h"
#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/encode.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/file_list.h"
#include "ui/take_photos.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

// A caption entry with, under it, the caption as it will read.
tk::Widget caption_row(const tk::Widget& parent, const char* label, const tk::StringVar& caption) {
  ui::labeled(ui::row(parent), label, caption, 30);
  tk::Widget reads = tk::Widget::create("ttk::label", parent,
                                        {{"-text", caption.get()}, {"-style", "Desc.TLabel"}, {"-anchor", "e"}});
  reads.pack({{"-fill", "x"}});
  caption.trace_write([reads, caption] {
    if (reads.exists()) reads.configure({{"-text", caption.get()}});
  });
  return reads;
}

}  // namespace

void MemeMaker::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);

  tk::Widget body = tk::Widget::create("ttk::frame", parent);
  body.pack({{"-fill", "both"}, {"-expand", 1}});
  tk::Widget controls = tk::Widget::create("ttk::frame", body);
  controls.pack({{"-side", "right"}, {"-fill", "both"}, {"-expand", 1}});
  prev = tk::Widget::create("label", body, {{"-bg", "#e5e7eb"}});
  prev.pack({{"-side", "left"}, {"-padx", 8}});

  file = ui::pick_file_row(controls, "الصورة:", ui::IMAGES());
  top.emplace(MEME_TOP);
  bottom.emplace(MEME_BOTTOM);
  top_reads = caption_row(controls, "فوق:", *top);
  bottom_reads = caption_row(controls, "تحت:", *bottom);

  size.emplace("9");
  band.emplace(false);
  tk::Widget r = ui::row(controls);
  tk::Widget::create("ttk::label", r, {{"-text", "حجم الخط:"}}).pack({{"-side", "right"}});
  tk::Widget::create("ttk::spinbox", r,
                     {{"-from", 4}, {"-to", 16}, {"-width", 4}, {"-textvariable", size->name()}})
      .pack({{"-side", "right"}, {"-padx", 4}});
  tk::Widget::create("ttk::checkbutton", r,
                     {{"-text", "  الكلام في شريط أبيض (ستايل تويتر)"}, {"-variable", band->name()}})
      .pack({{"-side", "right"}, {"-padx", 8}});

  tk::Widget actions = ui::row(controls, 8);
  auto button = [&](const char* text, const char* style, std::function<void()> fn, const char* name) {
    tk::Options opts{{"-text", text}, {"-command", app.command([fn](const auto&) { fn(); }, name)}};
    if (style) opts.push_back({"-style", style});
    tk::Widget b = tk::Widget::create("ttk::button", actions, opts);
    b.pack({{"-side", "right"}, {"-padx", 3}});
    return b;
  };
  preview_button = button("معاينة", nullptr, [this] { preview(); }, "preview");
  save_button = button("احفظ", "Accent.TButton", [this] { save(); }, "save");
  copy_button = button("انسخ للحافظة", nullptr, [this] { copy(); }, "copy");

  // A picture dropped, pasted or given on the command line becomes the
  // picture, as if chosen; of several, the first.
  ui::take_photos(parent, {[this](const std::vector<std::string>& images) { file->set(images.front()); },
                           [this](const std::string& note) { tk::dialogs().warning(prev, "تنبيه", note); }});

  // Every change draws its own preview a moment later, from the state of
  // that moment; the timer dies with the label.
  for (const tk::Var* v : std::initializer_list<const tk::Var*>{&*top, &*bottom, &*file, &*size, &*band}) {
    v->trace_write([this, label = prev] { tk::after(label, PREVIEW_DELAY_MS, [this] { preview(); }); });
  }
}

std::optional<MemeSettings> MemeMaker::settings() const {
  const std::optional<double> percent = core::parse_number(size->get());
  if (!percent || !std::isfinite(*percent) || std::fabs(*percent) > 1000) return std::nullopt;
  return MemeSettings{top->get(), bottom->get(), static_cast<int>(std::trunc(*percent)), band->get()};
}

imaging::Image MemeMaker::render() {
  const fs::path path = core::utf8_path(file->get());
  std::error_code ec;
  const bool exists = !path.empty() && fs::is_regular_file(path, ec);
  const auto modified = exists ? fs::last_write_time(path, ec) : fs::file_time_type{};
  const std::uintmax_t bytes = exists ? fs::file_size(path, ec) : 0;
  if (!picture_ || picture_->path != path || picture_->modified != modified || picture_->bytes != bytes) {
    picture_.reset();
    // Only no path at all draws on the stand-in: a path that names no file
    // is refused as a photo that cannot be read is.
    picture_ = Picture{path, modified, bytes, path.empty() ? meme_placeholder() : meme_picture(path)};
  }
  const std::optional<MemeSettings> s = settings();
  if (!s) throw imaging::ImageError("اكتب حجم الخط رقم");
  return render_meme(picture_->image, *s);
}

bool MemeMaker::with_render(bool quiet_repeat, const std::function<void(const imaging::Image&)>& what) {
  imaging::Image meme;
  try {
    meme = render();
  } catch (const imaging::ImageError& e) {
    // A path still being typed names no file yet: the preview waits for it
    // without a word, saving and copying say why they do nothing.
    std::error_code ec;
    if (quiet_repeat && !fs::exists(core::utf8_path(file->get()), ec)) return false;
    const std::string key = file->get() + "\n" + e.what();
    if (!(quiet_repeat && key == refused_)) {
      refused_ = key;
      tk::dialogs().warning(prev, "تنبيه", e.what());
    }
    return false;
  }
  refused_.clear();
  what(meme);
  return true;
}

void MemeMaker::preview() {
  if (!prev.exists()) return;
  with_render(true, [this](const imaging::Image& meme) {
    ui::Shown shown = ui::photo_of(meme, PREVIEW_BOX);
    prev.configure({{"-image", shown.photo->name()}});
    photo = std::move(shown);
  });
}

void MemeMaker::save() {
  auto chosen = tk::dialogs().save_file(prev, {"", {{"JPG", "*.jpg"}, {"PNG", "*.png"}}, ".jpg", "ميم.jpg"});
  if (!chosen) return;
  fs::path path = core::utf8_path(*chosen);
  if (!path.has_extension()) path += ".jpg";
  // The dialog may have been pointed at the photo itself: that one stays.
  std::vector<std::string> photos;
  if (!file->get().empty()) photos.push_back(file->get());
  path = core::Sources::from_utf8(photos).output_for(path);
  bool written = false;
  with_render(false, [&](const imaging::Image& meme) {
    try {
      imaging::save_image(meme, path, 95);
      written = true;
    } catch (const std::exception& e) {
      // ImageError (a name of no format we write) or WriteError, both Arabic.
      tk::dialogs().warning(prev, "تنبيه", e.what());
    }
  });
  if (written) ui::open_path(path);
}

void MemeMaker::copy() {
  with_render(false, [](const imaging::Image& meme) { ui::copy_image_to_clipboard(meme); });
}

}  // namespace kelvaro::tools
