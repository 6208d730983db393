// One annotation stroke on a 48-megapixel picture (8000 x 6000) in the
// screenshot page's view (a real Tk canvas; needs an X display):
//
//   annotate/arrow_refresh   an arrow 1500 pixels long drawn on the full
//                            picture, its region recorded for undo, and the
//                            view redrawn over that region only; then undone
//                            and redrawn the same way (not timed) so every
//                            iteration starts from the same picture
//   annotate/undo_refresh    the undo of such an arrow and its redraw
//   annotate/note_refresh    an Arabic note at the picture's note size
//   annotate/show            the whole view made again from the full picture,
//                            what every stroke cost when each one redrew all
//
// history_kB is what the undo history holds for one stroke.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

#include "imaging/edit_history.h"
#include "jobs/annotate.h"
#include "theme/theme.h"
#include "tk/tk.h"
#include "ui/edit_view.h"

using namespace kelvaro;

namespace {

struct Page {
  std::unique_ptr<tk::App> app;
  std::optional<ui::EditView> view;
  imaging::EditHistory history;
};

Page& page() {
  static Page p = [] {
    Page made;
    theme::install();
    made.app = std::make_unique<tk::App>("kelvaro-bench-annotate");
    tk::call({"wm", "geometry", ".", "1100x800+0+0"});
    made.view.emplace(made.app->root(), tk::Options{{"-bg", "#e5e7eb"}, {"-highlightthickness", 0}});
    made.view->canvas().pack({{"-fill", "both"}, {"-expand", 1}});
    made.view->picture = imaging::Image::blank(8000, 6000, imaging::Mode::RGB, cv::Scalar(30, 120, 200));
    cv::randu(made.view->picture.pixels(cv::Rect(0, 0, 8000, 3000)), 0, 255);
    made.app->pump(100);
    made.view->show();
    return made;
  }();
  return p;
}

const tools::Annotation ARROW{tools::AnnotationKind::arrow, {2000, 1500}, {3200, 2400}, {0xef, 0x44, 0x44}, ""};
const tools::Annotation NOTE{tools::AnnotationKind::text, {4000, 3000}, {4000, 3000}, {0xef, 0x44, 0x44}, "اضغط هنا الأول"};

void stroke(benchmark::State& state, const tools::Annotation& mark) {
  Page& p = page();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto region = tools::annotate(p.view->picture, mark, p.history);
    p.view->refresh(*region);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["history_kB"] = static_cast<double>(p.history.bytes()) / 1024;
    p.history.undo(p.view->picture);
    p.view->refresh(*region);
  }
}

void BM_arrow_refresh(benchmark::State& state) { stroke(state, ARROW); }
void BM_note_refresh(benchmark::State& state) { stroke(state, NOTE); }

void BM_undo_refresh(benchmark::State& state) {
  Page& p = page();
  for (auto _ : state) {
    const auto region = tools::annotate(p.view->picture, ARROW, p.history);
    const auto start = std::chrono::steady_clock::now();
    p.history.undo(p.view->picture);
    p.view->refresh(*region);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_show(benchmark::State& state) {
  Page& p = page();
  for (auto _ : state) p.view->show();
}

}  // namespace

BENCHMARK(BM_arrow_refresh)->Name("annotate/arrow_refresh")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_undo_refresh)->Name("annotate/undo_refresh")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_note_refresh)->Name("annotate/note_refresh")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_show)->Name("annotate/show")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
