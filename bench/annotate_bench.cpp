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

#include "edit_page.h"
#include "jobs/annotate.h"

using namespace kelvaro;

namespace {

// The page with an 8000 x 6000 picture, half of it noise, made once.
bench::EditPage& page() {
  static const std::unique_ptr<bench::EditPage> p = [] {
    imaging::Image picture = imaging::Image::blank(8000, 6000, imaging::Mode::RGB, cv::Scalar(30, 120, 200));
    cv::randu(picture.pixels(cv::Rect(0, 0, 8000, 3000)), 0, 255);
    return bench::open_edit_page("kelvaro-bench-annotate", std::move(picture));
  }();
  return *p;
}

const tools::Annotation ARROW{tools::AnnotationKind::arrow, {2000, 1500}, {3200, 2400}, {0xef, 0x44, 0x44}, ""};
const tools::Annotation NOTE{tools::AnnotationKind::text, {4000, 3000}, {4000, 3000}, {0xef, 0x44, 0x44}, "اضغط هنا الأول"};

void stroke(benchmark::State& state, const tools::Annotation& mark) {
  bench::EditPage& p = page();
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
  bench::EditPage& p = page();
  for (auto _ : state) {
    const auto region = tools::annotate(p.view->picture, ARROW, p.history);
    const auto start = std::chrono::steady_clock::now();
    p.history.undo(p.view->picture);
    p.view->refresh(*region);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_show(benchmark::State& state) {
  bench::EditPage& p = page();
  for (auto _ : state) p.view->show();
}

}  // namespace

BENCHMARK(BM_arrow_refresh)->Name("annotate/arrow_refresh")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_undo_refresh)->Name("annotate/undo_refresh")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_note_refresh)->Name("annotate/note_refresh")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_show)->Name("annotate/show")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
