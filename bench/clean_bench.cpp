// The metadata remover's clean copies against a Pillow program doing the same
// job, on the ten 12-megapixel camera JPEGs made by bench/make_photos.py (two
// of them stored sideways with EXIF orientation 6). Each contender runs as its
// own process and writes "<photo> - نضيفة.jpg" (quality 95) beside each of ten
// copies of the photos in a scratch folder; the figures are its wall time
// from start to exit, its peak resident memory (peak_MB) and the processor
// time of all its threads (cpu_ms), both from the child's rusage.
//
//   clean/kelvaro    kelvaro clean: the page's clean_photo on each photo
//   clean/pillow     bench/clean_pillow.py
//   clean/kelvaro-keep-quality
//                    kelvaro clean --keep-quality: the same compressed
//                    pictures without their records, turned losslessly
//   clean/exiftool   exiftool -all= writing a copy of each photo (records
//                    dropped, nothing turned), the lossless tool people know
//   clean/agreement  one run of each, then the lowest PSNR between the two
//                    programs' copies over the ten photos (dB), in this process
//
// At the end the median speed-up of ours over Pillow is printed (the target is
// at least 2.5). Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A
// contender whose program or photos are missing is reported as skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using namespace kelvaro::bench;

namespace {

const std::string SUFFIX = " - نضيفة.jpg";

fs::path copy_of(const std::string& photo) {
  return fs::path(photo).replace_extension().concat(core::utf8_path(SUFFIX).native());
}

// Whether every copy was written; removes them.
bool take_copies(const std::vector<std::string>& list) {
  bool all = true;
  for (const auto& p : list) {
    std::error_code ec;
    all = fs::file_size(copy_of(p), ec) > 0 && !ec && all;
    fs::remove(copy_of(p), ec);
  }
  return all;
}

std::map<std::string, std::vector<double>> seconds_of;  // contender -> wall times

struct Contender {
  std::string name;
  std::string missing;  // why it cannot run, or empty
  std::vector<std::string> command;
};

void run_contender(benchmark::State& state, const Contender& c, const std::vector<std::string>& list) {
  Usage usage;
  for (auto _ : state) {
    const auto f = run(c.command);
    const bool wrote = f && take_copies(list);
    const std::string why = failure(c.command, f);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    if (!wrote) {
      contender_wrong(state, c.command[0] + " did not write every copy");
      break;
    }
    state.SetIterationTime(f->seconds);
    seconds_of[c.name].push_back(f->seconds);
    usage.add(*f);
  }
  usage.report(state);
}

void add(const Contender& c, const std::vector<std::string>& list, int repetitions) {
  add_contender(c.name, c.missing, repetitions,
                [c, list](benchmark::State& state) { run_contender(state, c, list); });
}

// The two programs' copies side by side: the lowest PSNR over the photos.
void add_agreement(const Contender& ours, const Contender& pillow, const std::vector<std::string>& list) {
  benchmark::RegisterBenchmark(
      "clean/agreement",
      [=](benchmark::State& state) {
        if (!ours.missing.empty() || !pillow.missing.empty()) {
          state.SkipWithError((ours.missing.empty() ? pillow.missing : ours.missing).c_str());
          return;
        }
        double lowest = 1e9;
        for (auto _ : state) {
          std::vector<cv::Mat> first;
          for (const Contender* c : {&ours, &pillow}) {
            const auto f = run(c->command);
            const std::string why = failure(c->command, f);
            if (!why.empty()) {
              state.SkipWithError(why.c_str());
              return;
            }
            for (size_t i = 0; i < list.size(); ++i) {
              const cv::Mat pixels = imaging::open_image(copy_of(list[i])).pixels;
              if (c == &ours) {
                first.push_back(pixels);
              } else if (pixels.size() != first[i].size()) {
                state.SkipWithError(("the copies of " + list[i] + " differ in size").c_str());
                return;
              } else {
                lowest = std::min(lowest, cv::PSNR(first[i], pixels));
              }
            }
            take_copies(list);
          }
        }
        state.counters["lowest_psnr_dB"] = lowest;
      })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_scratch()) return 1;
  // The contenders write beside the photos, so they get copies in the scratch folder.
  const std::vector<std::string> list = photos(scratch);
  report_context(list);

  const std::string ours = here() + "/kelvaro";
  const std::string python = "/usr/bin/python3";
  const std::string script = KELVARO_BENCH_DIR "/clean_pillow.py";
  const std::string pillow_missing = bench::pillow_missing(python, list);

  const Contender kelvaro{"clean/kelvaro", need(ours, ours, list), std::vector<std::string>{ours, "clean"} + list};
  const Contender pillow{"clean/pillow", pillow_missing, std::vector<std::string>{python, script} + list};
  const std::string exiftool = "/usr/bin/exiftool";
  const Contender keep_quality{"clean/kelvaro-keep-quality", kelvaro.missing,
                               std::vector<std::string>{ours, "clean", "--keep-quality"} + list};
  const Contender exiftool_copy{"clean/exiftool", need(exiftool, exiftool, list),
                                std::vector<std::string>{exiftool, "-q", "-all=", "-o", "%d%f" + SUFFIX} + list};
  add(kelvaro, list, 7);
  add(pillow, list, 5);
  add(keep_quality, list, 7);
  add(exiftool_copy, list, 5);
  add_agreement(kelvaro, pillow, list);

  if (!run_benchmarks(argc, argv)) return 1;
  const auto a = seconds_of.find(kelvaro.name), b = seconds_of.find(pillow.name);
  if (a != seconds_of.end() && b != seconds_of.end()) {
    std::fprintf(stderr, "median: ours %.0f ms, Pillow %.0f ms: %.2fx faster (target 2.5x)\n",
                 1e3 * median(a->second), 1e3 * median(b->second), median(b->second) / median(a->second));
  }
  for (const Contender* c : {&keep_quality, &exiftool_copy}) {
    const auto t = seconds_of.find(c->name);
    if (t != seconds_of.end()) std::fprintf(stderr, "median: %s %.0f ms\n", c->name.c_str(), 1e3 * median(t->second));
  }
  return finish();
}
