/*
 * Builds the page that enlarges photos and runs its two jobs: a batch on a background task and a
 * before/after preview on the UI thread. build() has to come first, because it creates the
 * variables, file list and widgets that the other methods use. A change to a control fires a trace
 * that copies the settings into the shared atomics of live_, where the batch reads them. Both jobs
 * use one model object, which stays null when no model file is found. The batch reports its
 * progress as a shared fraction, which a separate callback copies to the bar.
 */
#include "tools/upscaler.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/geometry.h"
#include "imaging/resample.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/photo.h"
#include "ui/run_bg.h"
#include "ui/take_photos.h"

namespace kelvaro::tools {

namespace fs = std::filesystem;

namespace {

// Pixel limits of the preview: the box the photo is reduced to, the white strip between the
// halves, and the box the result is shown in. Halves of 1200 × 1200 make a sheet 2410 × 1200,
// which is shown at about 1200 × 598.
constexpr int COMPARE_SIDE = 300;
constexpr int COMPARE_GAP = 10;
constexpr imaging::Size COMPARE_SHOWN = {1200, 700};

}  // namespace

void Upscaler::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME, ABOUT);
  files = std::make_unique<ui::FileList>(parent);

  // The variables must exist before the controls below, which are tied to them by name.
  scale.emplace(SCALES[0]);
  denoise.emplace(DENOISE[1]);
  sharp.emplace(SHARP_DEFAULT);
  tk::Widget r = ui::row(parent);
  // Packing from the right makes creation order the reading order: each label, then its box. The
  // readonly state limits the text to the listed values, which are what scale_of() and
  // denoise_of() are given.
  auto combobox = [&](const tk::StringVar& var, const auto& values, int width) {
    tk::Widget box = tk::Widget::create("ttk::combobox", r,
                                        {{"-textvariable", var.name()},
                                         {"-values", std::vector<std::string>(values.begin(), values.end())},
                                         {"-state", "readonly"},
                                         {"-width", width},
                                         {"-justify", "right"}});
    box.pack({{"-side", "right"}, {"-padx", 6}});
  };
  tk::Widget::create("ttk::label", r, {{"-text", "التكبير:"}}).pack({{"-side", "right"}});
  combobox(*scale, SCALES, 5);
  tk::Widget::create("ttk::label", r, {{"-text", "شيل التشويش:"}}).pack({{"-side", "right"}});
  combobox(*denoise, DENOISE, 6);
  tk::Widget::create("ttk::label", r, {{"-text", "الحدّة:"}}).pack({{"-side", "right"}});
  slider = tk::Widget::create("ttk::scale", r,
                              {{"-from", 0},
                               {"-to", SHARP_MAX},
                               {"-orient", "horizontal"},
                               {"-length", 140},
                               {"-variable", sharp->name()}});
  slider.pack({{"-side", "right"}, {"-padx", 6}});

  // The worker's copy follows every change, made on this thread.
  auto live = live_;
  // Goes through settings(), so the batch and the preview turn the controls into numbers in the
  // same way.
  auto publish = [this, live] {
    const UpscaleSettings now = settings();
    live->scale = now.scale;
    live->denoise = now.denoise;
    live->sharp = now.sharp;
  };
  scale->trace_write(publish);
  denoise->trace_write(publish);
  sharp->trace_write(publish);
  // The traces fire only on later changes, so this first call replaces the initial values of Live
  // with the page's defaults.
  publish();

  tk::Widget actions = ui::row(parent, 8);
  run_button = tk::Widget::create("ttk::button", actions,
                                  {{"-text", "كبّر"},
                                   {"-style", "Accent.TButton"},
                                   {"-command", app.command([this](const auto&) { run(); }, "run")}});
  run_button.pack({{"-side", "right"}});
  compare_button = tk::Widget::create("ttk::button", actions,
                                      {{"-text", "معاينة قبل/بعد"},
                                       {"-command", app.command([this](const auto&) { compare(); }, "compare")}});
  compare_button.pack({{"-side", "right"}, {"-padx", 6}});
  prog = tk::Widget::create("ttk::progressbar", actions, {{"-maximum", 100}});
  prog.pack({{"-side", "right"}, {"-fill", "x"}, {"-expand", 1}, {"-padx", 8}});

  status = ui::status_line(parent);
  // From here on refused files are named in the status line instead of the warning box that the
  // list sets up for itself.
  files->note = ui::note_in(status);

  // Looked up once per page: a model file that appears later is not noticed until a page is built
  // again.
  ai = model_file();
  if (ai) {
    model = std::make_shared<const model::UpscaleModel>(*ai);
    status.configure({{"-text", "✔ وضع الذكاء الاصطناعي شغال (لقيت ملف النموذج)"}, {"-foreground", "#16a34a"}});
  }
}

// Reads Tk variables, so it belongs to the UI thread.
UpscaleSettings Upscaler::settings() const {
  UpscaleSettings now;
  now.scale = scale_of(scale->get());
  now.denoise = denoise_of(denoise->get());
  now.sharp = static_cast<int>(sharp->get());  // the slider's position, truncated
  return now;
}

void Upscaler::run() {
  // A copy, so adding photos or clearing the list during the batch does not change what it works
  // on. The settings, in contrast, stay live.
  const std::vector<std::string> paths = files->files;
  if (paths.empty()) {
    tk::dialogs().info(status, "تنبيه", "ضيف صور الأول");
    return;
  }
  // upscale_photos() takes the counter by reference; the shared pointer held by the worker keeps
  // it alive for the whole call.
  auto done = std::make_shared<std::atomic<int>>(0);
  // The batch's share done, band by band: a photo can take a minute.
  auto share = std::make_shared<std::atomic<double>>(0.0);
  // Copies for the callbacks below. None of them captures this, so the settings, the model and the
  // widget handles stay usable for the task independently of the page object.
  auto live = live_;
  auto shared_model = model;
  tk::Widget bar = prog, line = status;
  // The last run's line and bar go as this one starts.
  line.configure({{"-text", ""}});
  bar.configure({{"-value", 0}});
  ui::run_bg<std::vector<fs::path>>(
      prog,
      [paths, live, shared_model, done, share] {
        return upscale_photos(
            paths, [live] { return UpscaleSettings{live->scale.load(), live->denoise.load(), live->sharp.load()}; },
            shared_model.get(), *done, [share](double f) { share->store(f); });
      },
      [line](ui::Outcome<std::vector<fs::path>> outcome) {
        if (!outcome.ok()) {
          line.configure({{"-text", "✖ " + outcome.error}});
          return;
        }
        line.configure({{"-text", "✔ اتكبّر " + std::to_string(outcome.value->size()) + " صورة"}});
        // Only the last result is selected, so a batch opens one view and not one per photo.
        // back() needs a result with at least one path.
        ui::show_in_folder(outcome.value->back());
      },
      [bar, share] { bar.configure({{"-value", 100.0 * share->load()}}); });
}

void Upscaler::compare() {
  const std::vector<std::string> paths = files->files;
  if (paths.empty()) return;
  imaging::Image photo = imaging::open_image(core::utf8_path(paths.front()));
  // The sheet below is RGB, and both halves need its three channels to be copied into it.
  if (photo.mode != imaging::Mode::RGB) photo = imaging::convert(photo, imaging::Mode::RGB);
  const imaging::Size small = imaging::fit_within({photo.width(), photo.height()}, {COMPARE_SIDE, COMPARE_SIDE});
  // A photo whose fitted size equals its own skips the filter and keeps its pixels as decoded.
  if (small.width != photo.width() || small.height != photo.height())
    photo = imaging::resize(photo, small.width, small.height, imaging::Filter::bicubic);

  const imaging::Image after = enhance(photo, settings(), model.get());
  // Nearest repeats the original pixels as blocks, so the old detail is shown without smoothing,
  // at the same size as the new half. With a 300 × 200 copy at ×2 each half is 600 × 400, the
  // sheet is 1210 wide and this half starts at x = 610.
  const imaging::Image before = imaging::resize(photo, after.width(), after.height(), imaging::Filter::nearest);
  imaging::Image both = imaging::Image::blank(2 * after.width() + COMPARE_GAP, after.height(), imaging::Mode::RGB,
                                              cv::Scalar::all(255));
  after.pixels.copyTo(both.pixels(cv::Rect(0, 0, after.width(), after.height())));
  before.pixels.copyTo(both.pixels(cv::Rect(after.width() + COMPARE_GAP, 0, before.width(), before.height())));

  const tk::Widget owner(status.winfo("toplevel"));
  tk::Widget window = tk::Widget::create("toplevel", owner);
  tk::call({"wm", "title", window.path(), "قبل ← → بعد"});
  ui::Shown shown = ui::photo_of(both, COMPARE_SHOWN);
  tk::Widget::create("label", window, {{"-image", shown.photo->name()}}).pack();
  tk::Widget::create("ttk::label", window, {{"-text", "يمين: الأصلية — شمال: بعد التكبير"}}).pack({{"-pady", 4}});
  // The label refers to the photo only by name, so cmp owns the object for as long as the window
  // is open.
  const std::string path = window.path();
  (*cmp)[path] = std::move(shown.photo);
  // In Tk a toplevel's bindings also receive the events of the widgets inside it. The path test
  // ignores the destruction of the two labels and erases the picture only for the window itself.
  window.bind("<Destroy>", [pictures = cmp, path](const tk::Event& e) {
    if (e.widget == path) pictures->erase(path);
  });
}

}  // namespace kelvaro::tools
