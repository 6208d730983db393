// The social-sizes batch against a Pillow program doing the same job, on the
// ten 12-megapixel camera JPEGs made by bench/make_photos.py: all six presets
// in the blurred mode (the default), 60 JPEGs of quality 92. Each contender
// runs as its own process; the figures are its wall time from start to exit,
// its peak resident memory (peak_MB) and the processor time of all its
// threads (cpu_ms), both from the child's rusage. cpu_ms is the steadier
// figure on a busy machine.
//
//   social/kelvaro              kelvaro social with every preset: the page's batch
//   social/pillow               bench/social_pillow.py
//   social/psnr_kelvaro_pillow  the lowest PSNR between the two contenders' last outputs
//   social/psnr_reduced_full    the lowest PSNR between our frames made from the
//                               reduced JPEG decoding the batch uses and from the
//                               whole decoded photo (in this process, not timed)
//   blur/...                    in this process: the Gaussian blur of a 1080 x 1920
//                               frame at several sigmas, and OpenCV's GaussianBlur
//                               (a direct separable convolution) at the same sigma
//
// Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A contender whose
// program or photos are missing is reported as skipped, never as a failure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "imaging/blur.h"
#include "imaging/decode.h"
#include "tools/social_sizes.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using namespace kelvaro::bench;

namespace {

constexpr int FILES = PHOTO_COUNT * static_cast<int>(tools::SOCIAL_PRESETS.size());

int files_in(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

struct Contender {
  std::string name;     // also the folder its last output is kept in
  std::string missing;  // why it cannot run, or empty
  std::function<std::vector<std::string>(const fs::path& out)> command;
};

void run_contender(benchmark::State& state, const Contender& c) {
  const fs::path out = scratch / c.name;
  Usage usage;
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto argv = c.command(out);
    const auto f = run_or_skip(state, argv);
    if (!f) break;
    if (files_in(out) != FILES) {
      contender_wrong(state, argv[0] + " did not write every file");
      break;
    }
    state.SetIterationTime(f->seconds);
    usage.add(*f);
  }
  usage.report(state);
}

void add(const Contender& c, int repetitions) {
  add_contender("social/" + c.name, c.missing, repetitions,
                [c](benchmark::State& state) { run_contender(state, c); });
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() ? cv::PSNR(a, b) : 0.0;
}

// The lowest PSNR between the files the two contenders wrote last.
void add_output_psnr() {
  benchmark::RegisterBenchmark("social/psnr_kelvaro_pillow", [](benchmark::State& state) {
    const fs::path ours = scratch / "kelvaro", theirs = scratch / "pillow";
    if (!fs::exists(ours) || !fs::exists(theirs) || files_in(ours) != FILES ||
        files_in(theirs) != FILES) {
      state.SkipWithError("needs both contenders' output");
      return;
    }
    double lowest = 1e9;
    for (auto _ : state) {
      for (const auto& e : fs::recursive_directory_iterator(ours)) {
        if (!e.is_regular_file()) continue;
        const fs::path other = theirs / fs::relative(e.path(), ours);
        lowest = std::min(lowest, psnr(imaging::open_image(e.path()).pixels,
                                       imaging::open_image(other).pixels));
      }
    }
    state.counters["lowest_psnr_dB"] = lowest;
  })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

// How much the reduced decoding changes the frames: each photo for each
// preset made as the batch makes it and from the whole decoded photo.
void add_reduced_psnr(const std::vector<std::string>& list) {
  benchmark::RegisterBenchmark("social/psnr_reduced_full", [list](benchmark::State& state) {
    if (list.empty()) {
      state.SkipWithError("no photos (run bench/make_photos.py)");
      return;
    }
    const std::string mode = tools::SOCIAL_MODES[0];
    double lowest = 1e9;
    for (auto _ : state) {
      for (const auto& photo : list) {
        const imaging::Image whole = imaging::open_image(photo);
        for (const auto& p : tools::SOCIAL_PRESETS) {
          const imaging::Size frame{p.width, p.height};
          lowest = std::min(lowest, psnr(tools::social_frame(photo, frame, mode).pixels,
                                         tools::SocialSizes::fit(whole, frame, mode).pixels));
        }
      }
    }
    state.counters["lowest_psnr_dB"] = lowest;
  })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

double process_cpu_ms() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The blur of a 1080 x 1920 frame: ours at growing sigma, OpenCV's direct
// convolution (kernel 8 sigma + 1 wide) at the tool's sigma. cpu_ms counts
// every thread, so it shows the work whether or not it was split in bands.
void add_blurs() {
  static const imaging::Image frame = [] {
    imaging::Image im = imaging::Image::blank(1080, 1920, imaging::Mode::RGB);
    cv::randu(im.pixels, 0, 256);
    cv::GaussianBlur(im.pixels, im.pixels, cv::Size(), 3);  // some structure, not noise
    return im;
  }();
  auto add_one = [](const std::string& name, std::function<void()> blur, int repetitions) {
    benchmark::RegisterBenchmark(name.c_str(), [blur](benchmark::State& state) {
      const double before = process_cpu_ms();
      for (auto _ : state) blur();
      state.counters["cpu_ms"] =
          benchmark::Counter((process_cpu_ms() - before) / static_cast<double>(state.iterations()));
    })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
  };
  for (int sigma : {10, 40, 160}) {
    add_one("blur/kelvaro/sigma:" + std::to_string(sigma),
            [sigma] { benchmark::DoNotOptimize(imaging::gaussian_blur(frame, sigma).pixels.data); }, 5);
  }
  add_one("blur/opencv/sigma:40",
          [] {
            cv::Mat out;
            cv::GaussianBlur(frame.pixels, out, cv::Size(), 40, 40, cv::BORDER_REPLICATE);
            benchmark::DoNotOptimize(out.data);
          },
          3);
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_scratch()) return 1;
  const std::vector<std::string> all = ready_photos();

  const std::string ours = here() + "/kelvaro";
  const std::string python = "/usr/bin/python3";
  const std::string pillow_script = KELVARO_BENCH_DIR "/social_pillow.py";
  const std::string pillow_missing = bench::pillow_missing(python, all);

  add({"kelvaro", need(ours, ours, all), [&](const fs::path& out) {
         return std::vector<std::string>{ours,     "social",   "--mode",   "blur",    "--out",   out.string(),
                                         "--preset", "square",   "--preset", "portrait", "--preset", "story",
                                         "--preset", "cover",    "--preset", "youtube", "--preset", "profile"} +
                all;
       }},
      5);
  add({"pillow", pillow_missing, [&](const fs::path& out) {
         return std::vector<std::string>{python, pillow_script, out.string()} + all;
       }},
      3);
  add_output_psnr();
  add_reduced_psnr(all);
  add_blurs();

  if (!run_benchmarks(argc, argv)) return 1;
  return finish();
}
