/*
 * Offers a batch page that writes the listed photos in each ticked size. run() copies the files,
 * presets, mode and output folder out of the controls and hands them to a worker, whose callback
 * reports the number written and opens the folder. checks runs parallel to PRESETS, and run()
 * pairs the two by index.
 */
#include "tools/social_sizes.h"

#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/run_bg.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

void SocialSizes::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  list = std::make_unique<ui::FileList>(parent);

  tk::Widget::create("ttk::label", parent, {{"-text", "المقاسات:"}})
      .pack({{"-anchor", "e"}, {"-pady", std::vector<std::string>{"8", "0"}}});
  tk::Widget grid = tk::Widget::create("ttk::frame", parent);
  grid.pack({{"-anchor", "e"}});
  // Emptied so that building again does not append a second set and break the index match with
  // PRESETS.
  checks.clear();
  for (size_t i = 0; i < PRESETS.size(); ++i) {
    const SocialPreset& preset = PRESETS[i];
    tk::BoolVar ticked(preset.ticked);
    // Two columns, filled from the right: preset 0 goes to row 0, column 1, preset 1 to row 0,
    // column 0, and preset 2 to row 1, column 1.
    tk::Widget::create("ttk::checkbutton", grid, {{"-text", preset.label}, {"-variable", ticked.name()}})
        .grid({{"-row", static_cast<int>(i / 2)},
               {"-column", static_cast<int>(1 - i % 2)},
               {"-sticky", "e"},
               {"-padx", 10},
               {"-pady", 2}});
    checks.emplace_back(preset.label, ticked);
  }

  tk::Widget r = ui::row(parent);
  tk::Widget::create("ttk::label", r, {{"-text", "الطريقة:"}}).pack({{"-side", "right"}});
  // Starts on the first mode. The readonly box limits the choice to MODES, and the label itself is
  // what the job receives.
  mode.emplace(MODES[0]);
  mode_box = tk::Widget::create("ttk::combobox", r,
                                {{"-textvariable", mode->name()},
                                 {"-values", std::vector<std::string>(MODES.begin(), MODES.end())},
                                 {"-state", "readonly"},
                                 {"-width", 30},
                                 {"-justify", "right"}});
  mode_box.pack({{"-side", "right"}, {"-padx", 6}});

  tk::Widget actions = ui::row(parent);
  button = tk::Widget::create("ttk::button", actions,
                              {{"-text", "اعمل المقاسات"},
                               {"-style", "Accent.TButton"},
                               {"-command", app.command([this](const auto&) { run(); }, "run")}});
  button.pack({{"-side", "right"}});

  out = ui::result_box(parent, 5);
}

void SocialSizes::run() {
  std::vector<SocialPreset> presets;
  for (size_t i = 0; i < PRESETS.size(); ++i)
    if (checks[i].second.get()) presets.push_back(PRESETS[i]);
  // A copy, so changes to the list while the worker runs do not reach the batch.
  const std::vector<std::string> files = list->files;
  // Must come before files.front(), which needs at least one file.
  if (files.empty() || presets.empty()) {
    tk::dialogs().warning(out, "تنبيه", "اختار صور ومقاس واحد على الأقل");
    return;
  }
  const std::string how = mode->get();
  // One folder for the whole batch, derived from the first file even when the others lie
  // elsewhere.
  const fs::path root = social_root(files.front());
  ui::set_text(out, "شغالين...");

  // The callback captures this handle and root instead of the page object, so it reads no member
  // when the batch ends.
  tk::Widget box = out;
  ui::run_bg<int>(
      out, [files, presets, how, root] { return write_social_sizes(files, presets, how, root); },
      [box, root](ui::Outcome<int> outcome) {
        if (!outcome.ok()) {
          ui::set_text(box, "حصل خطأ: " + outcome.error);
          return;
        }
        ui::set_text(box, "خلصنا ✔ " + std::to_string(*outcome.value) + " صورة في:\n" +
                              core::utf8_string(root));
        ui::open_path(root);
      });
}

}  // namespace kelvaro::tools
