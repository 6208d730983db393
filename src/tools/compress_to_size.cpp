/*
 * Lays out the photo list, two number boxes and a button, whose press hands the listed photos to
 * compress_photos with a callback that gathers the report. build() must come first, because it
 * creates the list and variables run() reads. run() writes the status only after the whole batch.
 */
#include "tools/compress_to_size.h"

#include <optional>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/take_photos.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

void CompressToSize::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  files = std::make_unique<ui::FileList>(parent);

  kb.emplace("200");
  maxw.emplace("");
  tk::Widget r = ui::row(parent);
  ui::labeled(r, "أقصى حجم (كيلوبايت):", *kb, 7);
  ui::labeled(r, "أقصى عرض بالبكسل (اختياري):", *maxw, 6);
  button = tk::Widget::create("ttk::button", r,
                              {{"-text", "اضغط"},
                               {"-style", "Accent.TButton"},
                               {"-command", app.command([this](const auto&) { run(); }, "run")}});
  button.pack({{"-side", "right"}});

  status = ui::status_line(parent);
  files->note = ui::note_in(status);
}

void CompressToSize::run() {
  const std::vector<std::string> paths = files->files;
  const std::optional<double> limit = limit_bytes(kb->get());
  // The size is checked before the list, so with both wrong the user hears about the size first.
  if (!limit) {
    tk::dialogs().info(status, "تنبيه", "اكتب الحجم رقم");
    return;
  }
  if (paths.empty()) {
    tk::dialogs().info(status, "تنبيه", "ضيف صور");
    return;
  }
  std::vector<fs::path> sources;
  for (const std::string& path : paths) sources.push_back(core::utf8_path(path));
  std::string report = "✔ خلص";
  std::size_t lines = 0;
  fs::path last;
  compress_photos(sources, *limit, max_width(maxw->get()), [&](const fs::path& source, const CompressedPhoto& done) {
    // lines counts every photo, but only the first REPORT_LINES add text, so a long batch cannot
    // stretch the status; last is still updated for the rest.
    if (lines++ < REPORT_LINES) report += "\n" + report_line(source, done);
    last = done.output;
  });
  status.configure({{"-text", report}});
  ui::show_in_folder(last);
}

}  // namespace kelvaro::tools
