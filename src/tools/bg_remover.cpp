#include "tools/bg_remover.h"

#include <filesystem>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "model/background_model.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/run_bg.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

RemovedBatch remove_backgrounds(const std::vector<std::string>& files, const std::string& bg_mode,
                                const std::string& colour, const std::function<void(double)>& progress) {
  if (files.empty()) return {};
  const fs::path folder =
      fs::absolute(core::utf8_path(files.front())).parent_path() / core::utf8_path(NO_BACKGROUND_FOLDER);
  fs::create_directories(folder);
  model::get_session([&](double share) { progress(share * 30); });

  const bool transparent = starts_with(bg_mode, "شفافة");
  cv::Scalar canvas(255, 255, 255);
  if (!transparent && !starts_with(bg_mode, "بيضا")) canvas = imaging::parse_colour(colour);
  const core::Sources sources = core::Sources::from_utf8(files);
  const int n = static_cast<int>(files.size());
  for (int i = 1; i <= n; ++i) {
    const fs::path source = core::utf8_path(files[i - 1]);
    const imaging::Image cut = model::cut_out(imaging::open_image(source));
    fs::path base = folder / source.stem();
    if (transparent) {
      core::write_file_atomic(sources.output_for(base += ".png"), imaging::encode_png(cut));
    } else {
      imaging::JpegOptions options;
      options.quality = 93;
      core::write_file_atomic(sources.output_for(base += ".jpg"),
                              imaging::encode_jpeg(imaging::flatten(cut, canvas), options));
    }
    progress(30 + 70.0 * i / n);
  }
  return {n, core::utf8_string(folder)};
}

void BackgroundRemover::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME,
             "بيشيل خلفية صور المنتجات أو الأشخاص بالذكاء الاصطناعي، وتختار تخليها شفافة أو بيضا أو أي "
             "لون. أول مرة بس بيحمّل الموديل (43 ميجا) وبعد كده بيشتغل من غير نت.");
  list = std::make_unique<ui::FileList>(parent);

  tk::Widget r = ui::row(parent);
  tk::Widget::create("ttk::label", r, {{"-text", "الخلفية الجديدة:"}}).pack({{"-side", "right"}});
  bg.emplace(BACKGROUNDS[1]);
  bg_box = tk::Widget::create("ttk::combobox", r,
                              {{"-textvariable", bg->name()},
                               {"-values", std::vector<std::string>(BACKGROUNDS.begin(), BACKGROUNDS.end())},
                               {"-state", "readonly"},
                               {"-width", 16},
                               {"-justify", "right"}});
  bg_box.pack({{"-side", "right"}, {"-padx", 6}});
  color_btn = tk::Widget::create("button", r,
                                 {{"-text", "  اختار اللون  "},
                                  {"-bg", color},
                                  {"-relief", "groove"},
                                  {"-command", app.command([this](const auto&) { pick(); }, "pick")}});
  ui::show_colour(color_btn, color);
  color_btn.pack({{"-side", "right"}, {"-padx", 6}});

  tk::Widget actions = ui::row(parent);
  btn = tk::Widget::create("ttk::button", actions,
                           {{"-text", "شيل الخلفية"},
                            {"-style", "Accent.TButton"},
                            {"-command", app.command([this](const auto&) { run(); }, "run")}});
  btn.pack({{"-side", "right"}});
  prog = tk::Widget::create("ttk::progressbar", actions, {{"-maximum", 100}});
  prog.pack({{"-side", "right"}, {"-fill", "x"}, {"-expand", 1}, {"-padx", 8}});

  out = ui::result_box(parent, 6);
  *progress = 0;
}

void BackgroundRemover::pick() {
  if (auto chosen = tk::dialogs().choose_colour(color_btn, color, "")) {
    color = *chosen;
    ui::show_colour(color_btn, color);
    bg->set(BACKGROUNDS[2]);
  }
}

void BackgroundRemover::run() {
  const std::vector<std::string> files = list->files;
  if (files.empty()) {
    tk::dialogs().warning(out, "تنبيه", "اختار صور الأول");
    return;
  }
  std::error_code ec;
  const bool first_use = !model::session_exists() && !fs::exists(core::utf8_path(model::model_path()), ec);
  ui::set_text(out, first_use ? "بنحمّل الموديل لأول مرة (محتاج نت)..." : "شغالين...");
  btn.configure({{"-state", "disabled"}});
  *progress = 0;

  auto shared = progress;
  const std::string mode = bg->get(), colour = color;
  tk::Widget button = btn, bar = prog, box = out;
  ui::run_bg<RemovedBatch>(
      out,
      [files, mode, colour, shared] {
        return remove_backgrounds(files, mode, colour, [&](double p) { shared->store(p); });
      },
      [button, bar, box](ui::Outcome<RemovedBatch> outcome) {
        button.configure({{"-state", "normal"}});
        bar.configure({{"-value", 100}});
        if (!outcome.ok()) {
          ui::set_text(box, "حصل خطأ: " + outcome.error + "\n\nلو أول مرة، اتأكد إن النت شغال.");
          return;
        }
        ui::set_text(box, "خلصنا ✔ " + std::to_string(outcome.value->count) + " صورة في:\n" +
                              outcome.value->folder);
        ui::open_path(core::utf8_path(outcome.value->folder));
      },
      [bar, shared] { bar.configure({{"-value", shared->load()}}); });
}

}  // namespace kelvaro::tools
