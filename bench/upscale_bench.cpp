// The upscaler on a 12-megapixel camera JPEG (bench/make_photos.py).
//
//   upscale/classical_x2  kelvaro upscale --scale 2 (denoising "خفيف", the
//                         default sharpness) against bench/upscale_opencv.py,
//                         the same OpenCV calls from Debian's python3-opencv;
//                         both decode the JPEG and write the PNG. The two run
//                         in turns, each as its own process, each first in
//                         every other round; reported: each one's wall time,
//                         processor time and peak resident memory (from
//                         wait4) and the ratios python / kelvaro (target: at
//                         least 1 for both time and memory).
//   upscale/model_tiles   the ×4 model path in this process on the tiny test
//                         model (nearest ×4), the photo decoded once: the
//                         whole tiled run, the time inside the model's runs,
//                         and the share of everything else, the tiling's own
//                         work (target: under 15 %); also the processor time
//                         of all threads.
//
// Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A contender whose
// program or photos are missing is reported as skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/decode.h"
#include "model/upscale_model.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using namespace kelvaro::bench;

namespace {

constexpr int ROUNDS = 3;

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string photo_of(const std::vector<std::string>& list) { return list.empty() ? std::string() : list.front(); }

void classical(benchmark::State& state, const std::string& photo) {
  const std::string python = "/usr/bin/python3";
  const std::vector<std::string> ours = {here() + "/kelvaro", "upscale", "--scale", "2", "--denoise", "light",
                                         "--out", (scratch / "kelvaro").string(), photo};
  const std::vector<std::string> theirs = {python, std::string(KELVARO_BENCH_DIR) + "/upscale_opencv.py", photo,
                                           (scratch / "python.png").string(), "2", "5", "60"};
  const auto probe = run({python, "-c", "import cv2"});
  if (!probe || probe->status != 0) {
    state.SkipWithError("OpenCV for Python missing (install python3-opencv)");
    return;
  }
  fs::create_directories(scratch / "kelvaro");
  double ours_s = 0, theirs_s = 0, ours_cpu = 0, theirs_cpu = 0, ours_peak = 0, theirs_peak = 0;
  bool ours_first = true;
  for (auto _ : state) {
    // Each goes first in every other round: a run of several minutes on a
    // shared machine meets changing load, which should not favour one side.
    std::optional<Finished> a, b;
    if (ours_first) {
      if (!(a = run_or_skip(state, ours)) || !(b = run_or_skip(state, theirs))) return;
    } else {
      if (!(b = run_or_skip(state, theirs)) || !(a = run_or_skip(state, ours))) return;
    }
    ours_first = !ours_first;
    state.SetIterationTime(a->seconds);
    ours_s += a->seconds;
    theirs_s += b->seconds;
    ours_cpu += a->cpu_ms / 1e3;
    theirs_cpu += b->cpu_ms / 1e3;
    ours_peak = std::max(ours_peak, a->peak_mb);
    theirs_peak = std::max(theirs_peak, b->peak_mb);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kelvaro_s"] = ours_s / n;
  state.counters["python_s"] = theirs_s / n;
  state.counters["time_ratio"] = theirs_s / ours_s;
  // Processor time (user and system, all threads) depends far less on what
  // else the machine runs than the wall time does.
  state.counters["kelvaro_cpu_s"] = ours_cpu / n;
  state.counters["python_cpu_s"] = theirs_cpu / n;
  state.counters["cpu_ratio"] = theirs_cpu / ours_cpu;
  state.counters["kelvaro_peak_MB"] = ours_peak;
  state.counters["python_peak_MB"] = theirs_peak;
  state.counters["memory_ratio"] = theirs_peak / ours_peak;
}

void model_tiles(benchmark::State& state, const std::string& photo) {
  const imaging::Image image = imaging::open_image(photo);
  const model::UpscaleModel model(KELVARO_TINY_UPSCALER);
  model.upscale_x4(image.pixels(cv::Rect(0, 0, 64, 64)).clone());  // the session, made before timing
  double whole = 0, inside = 0, processor = 0;
  for (auto _ : state) {
    double model_seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const cv::Mat out = model.upscale_x4(image.pixels, &model_seconds);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    processor += process_cpu_seconds() - cpu_start;
    benchmark::DoNotOptimize(out.data);
    state.SetIterationTime(seconds);
    whole += seconds;
    inside += model_seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["whole_s"] = whole / n;
  state.counters["model_s"] = inside / n;
  state.counters["tiling_pct"] = 100 * (whole - inside) / whole;
  // Every thread's processor time, the model's and the helpers' placing
  // included: the work that overlapping hides from the share is still here.
  state.counters["cpu_s"] = processor / n;
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_scratch()) return 1;
  const std::vector<std::string> list = ready_photos();
  const std::string photo = photo_of(list);
  const std::string missing = no_photos(list);
  auto add = [&](const char* name, void (*measure)(benchmark::State&, const std::string&)) {
    benchmark::RegisterBenchmark(name,
                                 [&, measure](benchmark::State& state) {
                                   if (!missing.empty()) return state.SkipWithError(missing.c_str());
                                   measure(state, photo);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(ROUNDS);
  };
  add("upscale/classical_x2", classical);
  add("upscale/model_tiles", model_tiles);
  const bool ok = run_benchmarks(argc, argv);
  const int status = finish();
  return ok ? status : 1;
}
