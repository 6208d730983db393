// The cut-out's own work on a 12-megapixel photo, against numpy and Pillow
// doing the same steps (bench/cutout_numpy.py), and a batch of ten photos
// through the background remover. The tiny test model stands in for the real
// one, so what is measured is everything around the model's run: the
// squeeze to 320 x 320, the normalisation, the mask and its stretch back.
//
//   cut_out/kelvaro            in this process, the photo decoded once
//   cut_out/numpy_pillow       the Python program's own timing of each run
//   remover/session_create_ms  the first get_session: loading the runtime and
//                              the model, once per process
//   remover/ten_photos         remove_backgrounds on the ten photos, on white
//                              (decode, cut-out, flatten, JPEG 93); the session
//                              made above is reused, never made again
//
// Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos (bench/make_photos.py).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/folders.h"
#include "imaging/decode.h"
#include "model/background_model.h"
#include "tools/bg_remover.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using kelvaro::bench::photo_dir;
using kelvaro::bench::photos;

namespace {

// Runs the Python program once and returns the seconds of each repetition.
std::vector<double> python_times(const std::string& photo, int repetitions) {
  const std::string command = "/usr/bin/python3 '" KELVARO_BENCH_DIR "/cutout_numpy.py' '" + photo +
                              "' " + std::to_string(repetitions) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<double> times;
  if (!pipe) return times;
  double seconds = 0;
  while (std::fscanf(pipe.get(), "%lf", &seconds) == 1) times.push_back(seconds);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  // A home of its own, with the tiny model in its data folder.
  char home[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_DATA_HOME", home, 1);
  fs::copy_file(KELVARO_TINY_MODEL, core::data_path(model::MODEL_NAME));

  const std::vector<std::string> all = photos();
  const std::string missing = all.empty() ? "no photos in " + photo_dir().string() + " (run bench/make_photos.py)" : "";
  const int reps = 7;

  imaging::Image photo;
  if (!all.empty()) photo = imaging::open_image(all.front());
  benchmark::RegisterBenchmark("cut_out/kelvaro", [&](benchmark::State& state) {
    if (!missing.empty()) return state.SkipWithError(missing.c_str());
    model::get_session();
    for (auto _ : state) benchmark::DoNotOptimize(model::cut_out(photo).pixels.data);
    state.SetLabel(std::to_string(photo.width()) + "x" + std::to_string(photo.height()));
  })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(reps)->ReportAggregatesOnly(true);

  std::vector<double> pillow = all.empty() ? std::vector<double>{} : python_times(all.front(), reps);
  size_t next = 0;
  benchmark::RegisterBenchmark("cut_out/numpy_pillow", [&](benchmark::State& state) {
    if (next >= pillow.size()) return state.SkipWithError(missing.empty() ? "numpy/Pillow missing" : missing.c_str());
    for (auto _ : state) state.SetIterationTime(pillow[next++]);
  })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(pillow.empty() ? 1 : reps)
    ->ReportAggregatesOnly(true);

  benchmark::RegisterBenchmark("remover/ten_photos", [&](benchmark::State& state) {
    if (!missing.empty()) return state.SkipWithError(missing.c_str());
    double create_ms = -1;
    if (!model::session_exists()) {
      const auto start = std::chrono::steady_clock::now();
      model::get_session();
      create_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    for (auto _ : state) {
      const auto batch = tools::remove_backgrounds(all, tools::BACKGROUNDS[1], "#ffffff", [](double) {});
      state.PauseTiming();
      fs::remove_all(batch.folder);
      state.ResumeTiming();
    }
    if (create_ms >= 0) state.counters["session_create_ms"] = create_ms;
  })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stderr, "peak memory of the in-process runs: %.1f MB\n", bench::in_process_peak_mb());
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
