/*
 * Converts the listed pictures to a chosen format in the background and shows the result in a text
 * box. run() checks the controls and creates the output folder up front, then hands convert_images
 * to run_bg. The outcome callback replaces the waiting text with the error or the report, and
 * opens the folder only on success.
 */
#include "tools/image_convert.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/utf8_path.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/run_bg.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

void ImageConvert::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  list = std::make_unique<ui::FileList>(parent);

  std::vector<std::string> shown;
  // The box is readonly and filled from FORMATS, so a choice made in it is one of these names when
  // run() passes it to format_named.
  for (const auto& f : FORMATS) shown.emplace_back(f.shown);
  fmt.emplace("JPG");
  quality.emplace(90);

  tk::Widget r = ui::row(parent);
  tk::Widget::create("ttk::label", r, {{"-text", "حوّل لـ:"}}).pack({{"-side", "right"}});
  fmt_box = tk::Widget::create(
      "ttk::combobox", r,
      {{"-textvariable", fmt->name()}, {"-values", shown}, {"-state", "readonly"}, {"-width", 8}});
  fmt_box.pack({{"-side", "right"}, {"-padx", 6}});
  tk::Widget::create("ttk::label", r, {{"-text", "الجودة:"}})
      .pack({{"-side", "right"}, {"-padx", std::vector<std::string>{"16", "0"}}});
  quality_box = tk::Widget::create("ttk::spinbox", r,
                                   {{"-from", 40},
                                    {"-to", 100},
                                    {"-increment", 5},
                                    {"-width", 5},
                                    {"-textvariable", quality->name()}});
  quality_box.pack({{"-side", "right"}, {"-padx", 6}});

  tk::Widget actions = ui::row(parent);
  button = tk::Widget::create("ttk::button", actions,
                              {{"-text", "حوّل"},
                               {"-style", "Accent.TButton"},
                               {"-command", app.command([this](const auto&) { run(); }, "run")}});
  button.pack({{"-side", "right"}});

  out = ui::result_box(parent, 6);
}

void ImageConvert::run() {
  const std::vector<std::string> files = list->files;
  if (files.empty()) {
    tk::dialogs().warning(out, "تنبيه", "اختار صور الأول");
    return;
  }
  const ConvertFormat& format = format_named(fmt->get());
  // A whole number; a decimal part is dropped. Text that is not a number
  // ends the press here (the callback boundary reports it).
  const double typed = quality->get_obj().as_double();
  if (!std::isfinite(typed)) throw std::invalid_argument("quality is not a number");
  // Clamped before the cast, because a double outside int's range has no defined int value: 92.7
  // becomes 92, 5e12 becomes 1000000000.
  const int q = static_cast<int>(std::clamp(std::trunc(typed), -1e9, 1e9));

  // One folder serves the whole batch, beside the first file, even when others come from
  // elsewhere. absolute() comes first because a bare name such as a.jpg has an empty parent path.
  const fs::path folder = fs::absolute(core::utf8_path(files.front())).parent_path() /
                          core::utf8_path(CONVERTED_FOLDER);
  fs::create_directories(folder);
  ui::set_text(out, "شغالين...");

  tk::Widget box = out;
  // The work can outlast this call, so files, q and folder are copied in; format is captured by
  // reference and must name an entry that lives on.
  ui::run_bg<ConvertReport>(
      out, [files, &format, q, folder] { return convert_images(files, format, q, folder); },
      [box, folder](ui::Outcome<ConvertReport> outcome) {
        if (!outcome.ok()) {
          ui::set_text(box, "حصل خطأ: " + outcome.error);
          return;
        }
        ui::set_text(box, convert_message(*outcome.value, core::utf8_string(folder)));
        ui::open_path(folder);
      });
}

}  // namespace kelvaro::tools
