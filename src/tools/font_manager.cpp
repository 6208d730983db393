#include "tools/font_manager.h"

#include <string>

#include "core/utf8_path.h"
#include "platform/fonts.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

// The binding tag of the rows' font names, whose one handler wraps each name
// to the width its label is given.
constexpr const char* NAME_TAG = "KelvaroFontName";

}  // namespace

void FontManager::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  sample.emplace(FONT_SAMPLE);
  only_ar.emplace(true);

  tk::Widget r = ui::row(parent);
  ui::labeled(r, "الكلام:", *sample, 30);
  auto button = [&](const char* text, const char* side, const char* style, void (FontManager::*fn)(),
                    const char* name) {
    tk::Options opts{{"-text", text}, {"-command", app.command([this, fn](const auto&) { (this->*fn)(); }, name)}};
    if (style) opts.push_back({"-style", style});
    tk::Widget::create("ttk::button", r, opts).pack({{"-side", side}, {"-padx", 3}});
  };
  button("الخطوط المتسطبة", "right", nullptr, &FontManager::installed, "installed");
  button("خطوط من فولدر", "right", nullptr, &FontManager::from_folder, "from_folder");
  button("سطّب الخطوط دي", "left", "Accent.TButton", &FontManager::install, "install");
  tk::Widget::create("ttk::checkbutton", r,
                     {{"-text", "  العربي بس"},
                      {"-variable", only_ar->name()},
                      {"-command", app.command([this](const auto&) { render(); }, "render")}})
      .pack({{"-side", "left"}, {"-padx", 8}});
  // A changed list is a new list, shown from its top; so is a changed box.
  only_ar->trace_write([this] { sf->to_top(); });

  status = ui::status_line(parent);
  sf = std::make_unique<ui::ScrollFrame>(parent);
  sf->frame.pack({{"-fill", "both"}, {"-expand", 1}});
  // A name takes the room beside its sample, on more lines when it is long.
  tk::Widget(NAME_TAG).bind("<Configure>", [](const tk::Event& e) {
    const tk::Widget name(e.widget);
    if (e.width > 1 && name.exists() && name.cget("-wraplength") != std::to_string(e.width))
      name.configure({{"-wraplength", e.width}});
  });

  // Every edit redraws on its own a moment later, with the text of then.
  sample->trace_write([this, panel = sf->frame] { tk::after(panel, REDRAW_DELAY_MS, [this] { render(); }); });
}

void FontManager::installed() {
  paths = installed_fonts_to_list(false);
  arabic_paths = installed_fonts_to_list(true);
  folder_mode = false;
  render();
  sf->to_top();
}

void FontManager::from_folder() {
  const std::optional<std::string> folder = tk::dialogs().choose_folder(status, "");
  if (!folder) return;
  paths = font_files_in(core::utf8_path(*folder));
  folder_mode = true;
  render();
  sf->to_top();
}

void FontManager::render() {
  for (const tk::Widget& row : sf->inner.children()) row.destroy();
  photos.clear();
  const std::string text = sample->get();
  const bool arabic = only_ar->get();
  int shown = 0;
  // A folder's files are each tested; of the installed ones, only those
  // that can pass the Arabic test.
  for (const fs::path& path : arabic && !folder_mode ? arabic_paths : paths) {
    if (shown >= FONT_ROWS) break;
    const std::optional<FontSample> s = font_sample(path, text, arabic);
    if (!s) continue;
    const imaging::Image& p = s->picture;
    auto photo = std::make_unique<tk::Photo>(p.pixels.data, p.width(), p.height(), 3, static_cast<int>(p.pixels.step));
    tk::Widget row = tk::Widget::create("ttk::frame", sf->inner);
    row.pack({{"-fill", "x"}, {"-pady", 2}});
    tk::Widget::create("label", row, {{"-image", photo->name()}, {"-bg", "#ffffff"}}).pack({{"-side", "right"}});
    // The whole name: two fonts whose names begin alike must not look alike.
    tk::Widget name = tk::Widget::create("ttk::label", row,
                                         {{"-text", s->name},
                                          {"-style", "Desc.TLabel"},
                                          {"-anchor", "e"},
                                          {"-justify", "right"},
                                          {"-wraplength", 200}});
    name.pack({{"-side", "right"}, {"-padx", 8}, {"-fill", "x"}, {"-expand", 1}});
    std::vector<std::string> tags{name.path(), NAME_TAG};
    for (const tk::Obj& tag : tk::call({"bindtags", name.path()}).as_list())
      if (tag.str() != name.path()) tags.push_back(tag.str());
    tk::call({"bindtags", name.path(), tk::Value(std::move(tags))});
    photos.push_back(std::move(photo));
    ++shown;
  }
  std::string line = "معروض " + std::to_string(shown) + " خط";
  if (shown >= FONT_ROWS) line += " (أول 150)";
  status.configure({{"-text", line}});
}

void FontManager::install() {
  if (!folder_mode || paths.empty()) {
    tk::dialogs().info(status, "تنبيه", "دوس «خطوط من فولدر» واختار فولدر الخطوط الأول");
    return;
  }
  const fs::path folder = platform::user_fonts_dir();
  if (folder.empty()) {
    // Without a per-user folder there is nowhere the system would look.
    tk::dialogs().warning(status, "تنبيه", "مش لاقيين فولدر الخطوط بتاع المستخدم");
    return;
  }
  const FontInstall done = install_fonts(paths, folder);
  std::string line = "✔ اتسطب " + std::to_string(done.installed) + " خط — اقفل وافتح برامج التصميم عشان تشوفها";
  if (!done.refused.empty()) {
    line += done.refused.size() == 1 ? "\nالملف ده مش خط ومتسطبش: " : "\nالملفات دي مش خطوط ومتسطبتش: ";
    for (size_t i = 0; i < done.refused.size(); ++i) line += (i ? "، " : "") + done.refused[i];
  }
  status.configure({{"-text", line}});
}

}  // namespace kelvaro::tools
