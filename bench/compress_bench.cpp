// Compressing the ten 12-megapixel camera JPEGs made by bench/make_photos.py
// to 200 KB each, against other programs doing the same job. Each contender
// runs as its own process (ImageMagick: one process a photo, one after the
// other); the figures are the wall time from start to exit, the peak resident
// memory (peak_MB) and the processor time of all threads (cpu_ms), both from
// the children's rusage, and what came out: the largest and the mean output
// (max_KB, mean_KB) and how many outputs are over 200 KB (over_limit).
//
//   compress/kelvaro      kelvaro compress --max-kb 200: the page's
//                         compress_photo on each photo, in order
//   compress/pillow       bench/compress_pillow.py: the same steps in Pillow
//   compress/jpegoptim    jpegoptim --size=200k --dest=DIR (it keeps the
//                         photo's metadata and never changes its size)
//   compress/imagemagick  convert PHOTO -auto-orient -define jpeg:extent=200kb OUT
//   forty/kelvaro         forty photos (each of the ten four times, under
//                         other names) through one kelvaro compress
//   forty/parallel_j2     the same forty under GNU Parallel, two kelvaro
//                         compress processes of twenty at once (-j 2 -X)
//   search/*              in this process, photo-01 decoded once: jpeg_under
//                         against the same search encoding every probe with
//                         encode_jpeg (their bytes are checked to be equal)
//
// Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A contender whose
// program or photos are missing is reported as skipped, never as a failure.
// Ours and Pillow's write beside the photo they read, so each run gets a fresh
// folder of symbolic links to the photos; making it is not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/prepared_jpeg.h"
#include "imaging/resample.h"
#include "tools/compress_to_size.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using namespace kelvaro::bench;

namespace {

constexpr int LIMIT_KB = 200;

// A fresh folder for one run holding a link to each photo, copies times
// (named "<photo>-<k>.jpg" after the first); the links.
std::vector<std::string> linked_photos(const fs::path& folder, const std::vector<std::string>& list, int copies = 1) {
  fs::create_directories(folder);
  std::vector<std::string> links;
  for (int k = 0; k < copies; ++k) {
    for (const auto& p : list) {
      fs::path link = folder / fs::path(p).stem();
      link += (k == 0 ? "" : "-" + std::to_string(k)) + fs::path(p).extension().string();
      fs::create_symlink(p, link);
      links.push_back(link.string());
    }
  }
  return links;
}

struct Contender {
  std::string missing;  // why it cannot run, or empty
  // The processes of one run, one after the other, given a fresh folder
  // (empty) for what they write.
  std::function<std::vector<std::vector<std::string>>(const fs::path& folder)> commands;
  // What a run wrote, found in its folder.
  std::function<bool(const fs::path& file)> is_output;
  int photos = PHOTO_COUNT;  // how many files a run must write
};

void run_contender(benchmark::State& state, const Contender& c) {
  int n = 0;
  Usage usage;
  double largest = 0, total = 0;
  int outputs = 0, over = 0;
  for (auto _ : state) {
    const fs::path folder = scratch / std::to_string(n++);
    fs::create_directories(folder);
    const auto commands = c.commands(folder);
    double seconds = 0;
    for (const auto& argv : commands) {
      const auto f = run_or_skip(state, argv);
      if (!f) return;
      seconds += f->seconds;
      usage.add(*f);
    }
    state.SetIterationTime(seconds);
    int written = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_regular_file() || entry.is_symlink() || !c.is_output(entry.path())) continue;
      const double kb = static_cast<double>(entry.file_size()) / 1024.0;
      largest = std::max(largest, kb);
      total += kb;
      ++outputs;
      ++written;
      if (kb > LIMIT_KB) ++over;
    }
    fs::remove_all(folder);
    if (written != c.photos) {
      contender_wrong(state, "a contender wrote " + std::to_string(written) + " files, not " + std::to_string(c.photos));
      return;
    }
  }
  usage.report(state);
  state.counters["max_KB"] = benchmark::Counter(largest);
  state.counters["mean_KB"] = benchmark::Counter(outputs > 0 ? total / outputs : 0);
  state.counters["over_limit"] = benchmark::Counter(over);
}

void add(const std::string& name, Contender c, int repetitions) {
  add_contender(name, c.missing, repetitions, [c](benchmark::State& state) { run_contender(state, c); });
}

// The search as written down: every probe a whole encode_jpeg.
tools::SizedJpeg plain_jpeg_under(const imaging::Image& image, double max_bytes) {
  imaging::Image p = imaging::convert(image, imaging::Mode::RGB);
  for (;;) {
    std::optional<std::string> best;
    for (int low = tools::LOWEST_QUALITY, high = tools::HIGHEST_QUALITY; low <= high;) {
      const int q = (low + high) / 2;
      imaging::JpegOptions options;
      options.quality = q;
      options.optimize = true;
      std::string bytes = imaging::encode_jpeg(p, options);
      if (static_cast<double>(bytes.size()) <= max_bytes) {
        best = std::move(bytes);
        low = q + 1;
      } else {
        high = q - 1;
      }
    }
    if (best) return {*best, p.width(), p.height()};
    if (std::min(p.width(), p.height()) < tools::SMALLEST_SIDE) {
      imaging::JpegOptions options;
      options.quality = tools::LOWEST_QUALITY;
      return {imaging::encode_jpeg(p, options), p.width(), p.height()};
    }
    p = imaging::resize(p, static_cast<int>(p.width() * tools::SHRINK_STEP),
                        static_cast<int>(p.height() * tools::SHRINK_STEP), imaging::Filter::lanczos);
  }
}

void add_search(const std::string& photo) {
  auto image = std::make_shared<imaging::Image>();
  auto search = [photo, image](benchmark::State& state, bool plain) {
    if (photo.empty()) {
      state.SkipWithError("no photos (run bench/make_photos.py)");
      return;
    }
    if (image->empty()) *image = imaging::open_image(photo);
    const double limit = LIMIT_KB * 1024.0;
    tools::SizedJpeg out;
    for (auto _ : state) {
      out = plain ? plain_jpeg_under(*image, limit) : tools::jpeg_under(*image, limit);
      benchmark::DoNotOptimize(out.bytes.data());
    }
    if (!plain && out.bytes != plain_jpeg_under(*image, limit).bytes) {
      state.SkipWithError("jpeg_under and the plain search disagree");
      return;
    }
    state.SetLabel(std::to_string(out.width) + "x" + std::to_string(out.height) + ", " +
                   std::to_string(out.bytes.size()) + " bytes");
    state.counters["planes"] = imaging::PreparedJpeg::matches_library() ? 1 : 0;
  };
  benchmark::RegisterBenchmark("search/jpeg_under", [search](benchmark::State& s) { search(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->Repetitions(photo.empty() ? 1 : 3)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("search/plain_encode_jpeg", [search](benchmark::State& s) { search(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(photo.empty() ? 1 : 3)
      ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_scratch()) return 1;
  const std::vector<std::string> all = ready_photos();

  const std::string kb = std::to_string(LIMIT_KB);
  const std::string ours = here() + "/kelvaro";
  const std::string parallel = find_program("parallel");
  const std::string python = "/usr/bin/python3";
  const std::string pillow_script = KELVARO_BENCH_DIR "/compress_pillow.py";
  const std::string jpegoptim = find_program("jpegoptim");
  // ImageMagick 6's convert where Debian puts it, else whichever is on PATH.
  const std::string convert = access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : find_program("convert");

  auto need = [&](const std::string& program, const std::string& what) {
    return bench::need(program, what, all);
  };
  const std::string pillow_missing = bench::pillow_missing(python, all);
  const std::string suffix = " - " + kb + "KB.jpg";
  auto named_like_ours = [suffix](const fs::path& file) {
    const std::string name = file.filename().string();
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  auto any_file = [](const fs::path&) { return true; };

  Contender kelvaro{need(ours, ours),
                    [&](const fs::path& folder) {
                      return std::vector<std::vector<std::string>>{
                          std::vector<std::string>{ours, "compress", "--max-kb", kb} + linked_photos(folder, all)};
                    },
                    named_like_ours};
  constexpr int FORTY = 4 * PHOTO_COUNT;
  Contender forty_kelvaro{need(ours, ours),
                          [&](const fs::path& folder) {
                            return std::vector<std::vector<std::string>>{
                                std::vector<std::string>{ours, "compress", "--max-kb", kb} +
                                linked_photos(folder, all, 4)};
                          },
                          named_like_ours, FORTY};
  Contender forty_parallel{need(parallel, "parallel") + need(ours, ours),
                           [&](const fs::path& folder) {
                             return std::vector<std::vector<std::string>>{
                                 std::vector<std::string>{parallel, "--will-cite", "-j", "2", "-X", ours, "compress",
                                                          "--max-kb", kb, ":::"} +
                                 linked_photos(folder, all, 4)};
                           },
                           named_like_ours, FORTY};
  Contender pillow{pillow_missing,
                   [&](const fs::path& folder) {
                     return std::vector<std::vector<std::string>>{std::vector<std::string>{python, pillow_script, kb} +
                                                                  linked_photos(folder, all)};
                   },
                   named_like_ours};
  // jpegoptim skips symbolic links; with --dest it leaves the photos alone.
  Contender jpegoptim_run{need(jpegoptim, "jpegoptim"),
                          [&](const fs::path& folder) {
                            return std::vector<std::vector<std::string>>{
                                std::vector<std::string>{jpegoptim, "--quiet", "--size=" + kb + "k",
                                                         "--dest=" + folder.string()} +
                                all};
                          },
                          any_file};
  Contender imagemagick{need(convert, "convert (imagemagick)"),
                        [&](const fs::path& folder) {
                          std::vector<std::vector<std::string>> commands;
                          for (const auto& p : all) {
                            commands.push_back({convert, p, "-auto-orient", "-define", "jpeg:extent=" + kb + "kb",
                                                (folder / fs::path(p).filename()).string()});
                          }
                          return commands;
                        },
                        any_file};

  add("compress/kelvaro", kelvaro, 5);
  add("compress/pillow", pillow, 3);
  add("compress/jpegoptim", jpegoptim_run, 3);
  add("compress/imagemagick", imagemagick, 3);
  add("forty/kelvaro", forty_kelvaro, 3);
  add("forty/parallel_j2", forty_parallel, 3);
  add_search(all.empty() ? std::string() : all.front());

  if (!run_benchmarks(argc, argv)) return 1;
  return finish();
}
