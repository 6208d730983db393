/*
 * Shows what metadata the listed photos carry and writes copies without it, as two separate
 * actions over one file list. inspect() fills the table from inspect_photos, while clean() passes
 * the list and the checkbox to clean_each and reports in the status line. Neither needs the other
 * to have run, but both need build(), which creates the list, table and status they use.
 */
#include "tools/exif_remover.h"

#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/take_photos.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

void ExifRemover::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  files = std::make_unique<ui::FileList>(parent);

  tk::Widget actions = ui::row(parent);
  inspect_button = tk::Widget::create(
      "ttk::button", actions,
      {{"-text", "اعرض البيانات"}, {"-command", app.command([this](const auto&) { inspect(); }, "inspect")}});
  inspect_button.pack({{"-side", "right"}});
  clean_button = tk::Widget::create("ttk::button", actions,
                                    {{"-text", "امسح البيانات"},
                                     {"-style", "Accent.TButton"},
                                     {"-command", app.command([this](const auto&) { clean(); }, "clean")}});
  clean_button.pack({{"-side", "right"}, {"-padx", 6}});
  // Created before the checkbutton, which is tied to it by name.
  keep_quality.emplace(false);
  keep_quality_check = tk::Widget::create("ttk::checkbutton", actions,
                                          {{"-text", "من غير ما أغيّر الجودة"}, {"-variable", keep_quality->name()}});
  keep_quality_check.pack({{"-side", "right"}, {"-padx", 6}});

  tv = ui::table(
      parent,
      {{"file", "الصورة"}, {"gps", "المكان (GPS)"}, {"device", "الموبايل/الكاميرا"}, {"date", "وقت التصوير"}},
      9, {{"file", 200}, {"gps", 200}});
  status = ui::status_line(parent);
  files->note = ui::note_in(status);
}

void ExifRemover::inspect() {
  // Old rows go first, or a second press would list the same photos twice. An empty list brings no
  // message box here, unlike in clean().
  tv.tree.call({"delete", tv.tree.call({"children", ""})});
  const Inspection found = inspect_photos(files->files);
  for (const auto& row : found.rows) {
    ui::tv_insert(tv,
                  {{"file", row.file}, {"gps", row.location}, {"device", row.device}, {"date", row.date}});
  }
  status.configure({{"-text", inspection_status(found.with_location)}});
}

void ExifRemover::clean() {
  const std::vector<std::string> paths = files->files;
  if (paths.empty()) {
    tk::dialogs().info(status, "تنبيه", "ضيف صور");
    return;
  }
  const bool keep = keep_quality && keep_quality->get();
  const std::vector<CleanedPhoto> done = clean_each(paths, keep);
  std::string text = "✔ اتعمل " + std::to_string(paths.size()) + " صورة من غير أي بيانات (الأصل زي ما هو)";
  // Which way each copy went, when the choice may have sent them different ways.
  if (keep) {
    // Results are matched to sources by position: done[i] describes the copy of paths[i].
    for (size_t i = 0; i < done.size(); ++i) text += "\n" + clean_line(core::utf8_path(paths[i]), done[i]);
  }
  status.configure({{"-text", text}});
  // back() needs at least one result, which is why an empty list returned early above.
  ui::show_in_folder(done.back().output);
}

}  // namespace kelvaro::tools
