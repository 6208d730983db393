// The collage and the photo list's on-screen copies against other programs
// doing the same job, on nine (ten) 12-megapixel camera JPEGs made by
// bench/make_photos.py. Each contender runs as its own process; the figures
// are its wall time, from start to exit, its peak resident memory (peak_MB)
// and the processor time it used on all its threads (cpu_ms), both from the
// child's rusage. cpu_ms is the steadier figure on a busy machine.
//
//   collage_save_only/* the 1080 x 1080 3x3 collage (12-pixel white gap)
//                       rendered once and written as a JPEG of quality 95, as
//                       `kelvaro collage --layout 3x3` does (and montage)
//   thumbs/*            ten photos to on-screen copies inside 420 x 420,
//                       each written as a JPEG of quality 75
//   decode/*            in this process: one 12-megapixel JPEG decoded whole,
//                       and at 1/8 scale as the reduced opening does it
//
// Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A contender whose
// program or photos are missing is reported as skipped, never as a failure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/decode.h"
#include "imaging/geometry.h"
#include "imaging/resample.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using namespace kelvaro::bench;

namespace {

struct Contender {
  std::string missing;  // why it cannot run, or empty
  // The command for one run; out is a fresh output path (a .jpg or a folder).
  std::function<std::vector<std::string>(const fs::path& out)> command;
  bool output_is_folder = false;
};

void run_contender(benchmark::State& state, const Contender& c) {
  int n = 0;
  Usage usage;
  for (auto _ : state) {
    fs::path out = scratch / (std::to_string(n++) + (c.output_is_folder ? "" : ".jpg"));
    if (c.output_is_folder) fs::create_directories(out);
    const auto argv = c.command(out);
    const auto f = run_or_skip(state, argv);
    if (!f) break;
    const bool wrote = c.output_is_folder ? !fs::is_empty(out) : fs::file_size(out) > 0;
    if (!wrote) {
      contender_wrong(state, argv[0] + " wrote nothing");
      break;
    }
    state.SetIterationTime(f->seconds);
    usage.add(*f);
    fs::remove_all(out);
  }
  usage.report(state);
}

void add(const std::string& name, Contender c, int repetitions) {
  add_contender(name, c.missing, repetitions, [c](benchmark::State& state) { run_contender(state, c); });
}

void add_decode(const std::string& name, const std::string& photo, imaging::OpenOptions options) {
  benchmark::RegisterBenchmark(name.c_str(), [photo, options](benchmark::State& state) {
    if (photo.empty()) {
      state.SkipWithError("no photos (run bench/make_photos.py)");
      return;
    }
    imaging::Opened opened;
    try {
      for (auto _ : state) {
        opened = imaging::open_image_reduced(photo, options);
        benchmark::DoNotOptimize(opened.image.pixels.data);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.SetLabel(std::to_string(opened.image.width()) + "x" +
                   std::to_string(opened.image.height()));
  })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.3)
      ->Repetitions(photo.empty() ? 1 : 5)
      ->ReportAggregatesOnly(true);
}

// How close a collage tile made from a reduced decoding comes to the same tile
// made from the full picture, over the photo set: the lowest PSNR, in dB.
void add_reduced_psnr(const std::vector<std::string>& photos) {
  benchmark::RegisterBenchmark("decode/reduced_tile_psnr", [photos](benchmark::State& state) {
    if (photos.empty()) {
      state.SkipWithError("no photos (run bench/make_photos.py)");
      return;
    }
    const int tile = 344;  // a 1080 x 1080 3x3 cell with a 12-pixel gap
    auto make = [&](const std::string& photo, imaging::OpenOptions options) {
      imaging::Opened o = imaging::open_image_reduced(photo, options);
      imaging::Box crop = imaging::cover_crop({o.full_width, o.full_height}, {tile, tile});
      crop = {crop.x0 * o.scale, crop.y0 * o.scale, crop.x1 * o.scale, crop.y1 * o.scale};
      return imaging::resize(imaging::convert(o.image, imaging::Mode::RGB), tile, tile,
                             imaging::Filter::bicubic, crop)
          .pixels;
    };
    double lowest = 1e9;
    for (auto _ : state) {
      for (const auto& photo : photos) {
        imaging::OpenOptions reduced;
        reduced.reduce = imaging::OpenOptions::Reduce::cover;
        reduced.box_width = reduced.box_height = tile;
        lowest = std::min(lowest, cv::PSNR(make(photo, {}), make(photo, reduced)));
      }
    }
    state.counters["lowest_psnr_dB"] = lowest;
  })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_scratch()) return 1;
  const std::vector<std::string> all = ready_photos();
  // The collage takes the first nine.
  const std::vector<std::string> nine =
      all.empty() ? all : std::vector<std::string>(all.begin(), all.begin() + 9);
  add_reduced_psnr(all);

  const std::string bin = here();
  const std::string ours = bin + "/kelvaro";
  const std::string thumbs = bin + "/kelvaro-bench-thumbs";
  const std::string python = "/usr/bin/python3";
  const std::string pillow_script = KELVARO_BENCH_DIR "/collage_pillow.py";
  const std::string montage = find_program("montage");
  const std::string vips = find_program("vipsthumbnail");

  auto need = [&](const std::string& program, const std::string& what) {
    return bench::need(program, what, all);
  };
  const std::string pillow_missing = bench::pillow_missing(python, all);

  // Ours writes "كولاج.jpg" into the folder it is given.
  Contender kelvaro_collage{need(ours, ours),
                            [&](const fs::path& out) {
                              return std::vector<std::string>{ours, "collage", "--layout", "3x3", "--out",
                                                              out.string()} +
                                     nine;
                            },
                            true};
  Contender pillow_collage{pillow_missing, [&](const fs::path& out) {
                             return std::vector<std::string>{python, pillow_script, "--save-only", out.string()} +
                                    nine;
                           }};
  // montage cannot leave a wider outer margin than half its spacing, so the
  // same 1080 x 1080 grid comes out with 348-pixel tiles, 12 pixels between
  // them and 6 at the edges (ours: 344, 12 and 12). jpeg:size lets libjpeg
  // decode at 1/8 (500 x 375), as our reduced opening does. The command:
  //   montage -define jpeg:size=348x348 PHOTO... -auto-orient
  //     -resize '348x348^' -gravity center -extent 348x348
  //     -tile 3x3 -geometry 348x348+6+6 -background white -quality 95 OUT.jpg
  Contender montage_collage{need(montage, "montage (imagemagick)"), [&](const fs::path& out) {
                              return std::vector<std::string>{montage, "-define",
                                                              "jpeg:size=348x348"} +
                                     nine +
                                     std::vector<std::string>{
                                         "-auto-orient", "-resize", "348x348^", "-gravity",
                                         "center", "-extent", "348x348", "-tile", "3x3",
                                         "-geometry", "348x348+6+6", "-background", "white",
                                         "-quality", "95", out.string()};
                            }};
  Contender kelvaro_thumbs{need(thumbs, thumbs),
                           [&](const fs::path& out) {
                             return std::vector<std::string>{thumbs, out.string()} + all;
                           },
                           true};
  // vipsthumbnail shrinks JPEGs on load too and writes quality 75 by default.
  Contender vips_thumbs{need(vips, "vipsthumbnail (libvips-tools)"),
                        [&](const fs::path& out) {
                          return std::vector<std::string>{vips, "--size", "420x420", "-o",
                                                          (out / "%s.jpg").string()} +
                                 all;
                        },
                        true};

  add("collage_save_only/kelvaro", kelvaro_collage, 7);
  add("collage_save_only/pillow", pillow_collage, 3);
  add("collage_save_only/montage", montage_collage, 7);
  add("thumbs/kelvaro", kelvaro_thumbs, 7);
  add("thumbs/vipsthumbnail", vips_thumbs, 7);
  const std::string first = all.empty() ? std::string() : all.front();
  add_decode("decode/full", first, {});
  add_decode("decode/eighth", first, {imaging::OpenOptions::Reduce::fit, 420, 420});

  if (!run_benchmarks(argc, argv)) return 1;
  return finish();
}
