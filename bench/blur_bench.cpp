// One box dragged over a 48-megapixel picture on the blurring page, against
// a Pillow program doing the same crop, blur and paste.
//
//   box/hide          the 1000 x 1000 box blurred in place (radius 125)
//   box/apply_shown   what the page does on the mouse's release: the box's
//                     pixels kept for undo, blurred, and the view over it
//                     mended in the photo on screen (the target: one frame,
//                     about 16 ms)
//   box/undo_shown    the undo of that step and the view mended again
//   box/pillow        bench/blur_pillow.py: the median of its own rounds,
//                     timed inside Python, so its start-up is not counted
//
// The view is a real Tk canvas of 1200 x 800 (it needs an X display; `bash
// scripts/dev.sh bench` starts Xvfb when there is none). At the end, the
// ratio of Pillow's median to ours, for the blur alone and for the whole
// release.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "edit_page.h"
#include "jobs/blur_areas.h"

using namespace kelvaro;

namespace {

const cv::Rect BOX(3000, 2000, 1000, 1000);

// The page with the picture, made once: 8000 x 6000 of photo-like detail.
bench::EditPage& page() {
  static const std::unique_ptr<bench::EditPage> p = [] {
    imaging::Image picture = imaging::Image::blank(8000, 6000, imaging::Mode::RGB);
    cv::Mat& px = picture.pixels;
    cv::randu(px, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(px, px, {0, 0}, 1.5);
    return bench::open_edit_page("kelvaro-bench-blur", std::move(picture));
  }();
  return *p;
}

// Wall time and the processor time of the whole process (the workers' too)
// over one timed stretch. On a busy machine the wall time is stretched by
// whatever else runs; the processor time is what the work itself costs.
struct Stretch {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpu_ms();
  static double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
};

struct Times {
  std::vector<double> wall, cpu;
  // Ends a stretch: its wall time is the iteration's time.
  void end(benchmark::State& state, const Stretch& s) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.wall).count();
    wall.push_back(ms);
    cpu.push_back(Stretch::cpu_ms() - s.cpu);
    state.SetIterationTime(ms / 1e3);
  }
};

Times hide_t, refresh_t, record_t, apply_t, undo_t;
std::vector<double> pillow_ms;

void hide(benchmark::State& state) {
  bench::EditPage& p = page();
  for (auto _ : state) {
    const Stretch s;
    tools::hide_box(p.view->picture, BOX, tools::Hiding::blur);
    hide_t.end(state, s);
  }
}

void refresh(benchmark::State& state) {
  bench::EditPage& p = page();
  for (auto _ : state) {
    const Stretch s;
    p.view->refresh(BOX);
    refresh_t.end(state, s);
    p.app->update();
  }
}

void record(benchmark::State& state) {
  bench::EditPage& p = page();
  for (auto _ : state) {
    const Stretch s;
    p.history.record(p.view->picture, BOX);
    record_t.end(state, s);
    p.history.clear();
  }
}

void apply_shown(benchmark::State& state) {
  bench::EditPage& p = page();
  for (auto _ : state) {
    const Stretch s;
    p.history.record(p.view->picture, BOX);
    tools::hide_box(p.view->picture, BOX, tools::Hiding::blur);
    p.view->refresh(BOX);
    apply_t.end(state, s);
    p.history.undo(p.view->picture);  // untimed: the next round starts alike
    p.app->update();                  // Tk draws the patch, as between two events
  }
}

void undo_shown(benchmark::State& state) {
  bench::EditPage& p = page();
  for (auto _ : state) {
    p.history.record(p.view->picture, BOX);
    tools::hide_box(p.view->picture, BOX, tools::Hiding::blur);
    p.view->refresh(BOX);
    p.app->update();
    const Stretch s;
    const cv::Rect region = p.history.newest();
    p.history.undo(p.view->picture);
    p.view->refresh(region);
    undo_t.end(state, s);
  }
}

void pillow(benchmark::State& state) {
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import PIL' 2>/dev/null").c_str()) != 0) {
    state.SkipWithError("no Pillow for /usr/bin/python3 (python3-pil)");
    return;
  }
  for (auto _ : state) {
    FILE* out = ::popen((python + " " KELVARO_BENCH_DIR "/blur_pillow.py 7").c_str(), "r");
    double ms = 0;
    if (!out || std::fscanf(out, "%lf", &ms) != 1 || ::pclose(out) != 0 || ms <= 0) {
      state.SkipWithError("bench/blur_pillow.py failed");
      return;
    }
    pillow_ms.push_back(ms);
    state.SetIterationTime(ms / 1e3);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

BENCHMARK(hide)->Name("box/hide")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(refresh)->Name("box/refresh")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(record)->Name("box/record")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(apply_shown)->Name("box/apply_shown")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(undo_shown)->Name("box/undo_shown")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(pillow)->Name("box/pillow")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double theirs = median(pillow_ms);
  std::fprintf(stderr, "medians, wall ms / processor ms of the whole process:\n");
  for (const auto& [what, t] : {std::pair<const char*, const Times&>{"blur box", hide_t},
                                {"view mended", refresh_t},
                                {"undo copy kept", record_t},
                                {"release (all three)", apply_t},
                                {"undo with the view mended", undo_t}}) {
    if (t.wall.empty()) continue;
    std::fprintf(stderr, "  %-26s %7.2f / %6.2f", what, median(t.wall), median(t.cpu));
    if (theirs > 0 && (&t == &hide_t || &t == &apply_t))
      std::fprintf(stderr, "   pillow %.2f ms wall: ratio %.1f", theirs, theirs / median(t.wall));
    std::fprintf(stderr, "\n");
  }
  return 0;
}
