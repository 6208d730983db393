/*
 * Lays out the background removal page and drives its job. The controls hold the choices until run
 * copies them, with the list of photos, into closures for ui::run_bg, so the work doesn't read
 * widgets. The work stores its progress in a shared atomic, a periodic callback moves that number
 * to the bar, and a final callback writes the result and opens the folder. build must come first,
 * since it creates the list and the variable that run and pick use.
 */
#include "tools/bg_remover.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/utf8_path.h"
#include "model/background_model.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/run_bg.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

void BackgroundRemover::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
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
    // Choosing a colour also switches the background choice to the entry that goes with it; a
    // cancelled dialog leaves both as they were.
    bg->set(BACKGROUNDS[2]);
  }
}

void BackgroundRemover::run() {
  const std::vector<std::string> files = list->files;
  if (files.empty()) {
    tk::dialogs().warning(out, "تنبيه", "اختار صور الأول");
    return;
  }
  // This overload of exists reports a failure through ec instead of throwing, and the answer is
  // then false, as for an absent file. It decides only which waiting text is shown.
  std::error_code ec;
  const bool first_use = !model::session_exists() && !fs::exists(core::utf8_path(model::model_path()), ec);
  ui::set_text(out, first_use ? "بنحمّل الموديل لأول مرة (محتاج نت)..." : "شغالين...");
  // Disabled until the final callback, because a second run would reset and write the same
  // progress counter.
  btn.configure({{"-state", "disabled"}});
  *progress = 0;

  auto shared = progress;
  const std::string mode = bg->get(), colour = color;
  // Copied handles, so that the callbacks below need not capture the page itself.
  tk::Widget button = btn, bar = prog, box = out;
  ui::run_bg<RemovedBatch>(
      out,
      [files, mode, colour, shared] {
        return remove_backgrounds(files, mode, colour, [&](double p) { shared->store(p); });
      },
      [button, bar, box](ui::Outcome<RemovedBatch> outcome) {
        // Restored before the outcome is looked at, so a failed run can be tried again.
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
