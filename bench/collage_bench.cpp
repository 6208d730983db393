// The collage and the photo list's on-screen copies against other programs
// doing the same job, on nine (ten) 12-megapixel camera JPEGs made by
// bench/make_photos.py. Each contender runs as its own process; the figures
// are its wall time, from start to exit, its peak resident memory (peak_MB)
// and the processor time it used on all its threads (cpu_ms), both from the
// child's rusage. cpu_ms is the steadier figure on a busy machine.
//
//   collage/*           preview then save, as the page does: render the
//                       1080 x 1080 3x3 collage (12-pixel white gap), reduce it
//                       to 420 x 420, render again, write a JPEG of quality 95
//   collage_save_only/* one render and the JPEG, no preview (what montage does)
//   thumbs/*            ten photos to on-screen copies inside 420 x 420,
//                       each written as a JPEG of quality 75
//   decode/*            in this process: one 12-megapixel JPEG decoded whole,
//                       and at 1/8 scale as the reduced opening does it
//
// Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A contender whose
// program or photos are missing is reported as skipped, never as a failure.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "imaging/geometry.h"
#include "imaging/resample.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kelvaro;

namespace {

constexpr int PHOTO_COUNT = 10;  // the collage takes the first nine

struct Finished {
  double seconds = 0;
  double peak_mb = 0;
  double cpu_ms = 0;  // user and system time, all threads
  int status = 0;  // as from wait4
};

// Runs argv with its standard output thrown away, and waits for it.
std::optional<Finished> run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  Finished f;
  struct rusage usage {};
  while (wait4(pid, &f.status, 0, &usage) < 0) {
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  f.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  return f;
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return {};
}

std::string here() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

fs::path photo_dir() {
  const char* env = std::getenv("KELVARO_BENCH_PHOTOS");
  return env && *env ? fs::path(env) : fs::path(KELVARO_BENCH_PHOTOS_DIR);
}

// The ten photos, or nothing when any is missing.
std::vector<std::string> photos() {
  std::vector<std::string> list;
  for (int i = 1; i <= PHOTO_COUNT; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
    fs::path p = photo_dir() / name;
    if (!fs::is_regular_file(p)) return {};
    list.push_back(p.string());
  }
  return list;
}

// Reads every photo once so that no contender pays for the disk.
void warm_page_cache(const std::vector<std::string>& list) {
  std::vector<char> buf(1 << 20);
  for (const auto& p : list) {
    std::ifstream in(p, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
  }
}

fs::path scratch;  // removed at exit

struct Contender {
  std::string missing;  // why it cannot run, or empty
  // The command for one run; out is a fresh output path (a .jpg or a folder).
  std::function<std::vector<std::string>(const fs::path& out)> command;
  bool output_is_folder = false;
};

void run_contender(benchmark::State& state, const Contender& c) {
  if (!c.missing.empty()) {
    state.SkipWithError(c.missing.c_str());
    return;
  }
  int n = 0;
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    fs::path out = scratch / (std::to_string(n++) + (c.output_is_folder ? "" : ".jpg"));
    if (c.output_is_folder) fs::create_directories(out);
    const auto argv = c.command(out);
    const auto f = run(argv);
    if (!f) {
      state.SkipWithError(("cannot start " + argv[0]).c_str());
      break;
    }
    if (!WIFEXITED(f->status) || WEXITSTATUS(f->status) != 0) {
      state.SkipWithError((argv[0] + " failed").c_str());
      break;
    }
    const bool wrote = c.output_is_folder ? !fs::is_empty(out) : fs::file_size(out) > 0;
    if (!wrote) {
      state.SkipWithError((argv[0] + " wrote nothing").c_str());
      break;
    }
    state.SetIterationTime(f->seconds);
    peak = std::max(peak, f->peak_mb);
    cpu += f->cpu_ms;
    fs::remove_all(out);
  }
  state.counters["peak_MB"] = benchmark::Counter(peak);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void add(const std::string& name, Contender c, int repetitions) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [c](benchmark::State& state) { run_contender(state, c); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(c.missing.empty() ? repetitions : 1)  // one line for a skip
      ->ReportAggregatesOnly(true);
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
  const std::vector<std::string> all = photos();
  const std::vector<std::string> nine =
      all.empty() ? all : std::vector<std::string>(all.begin(), all.begin() + 9);
  const std::string no_photos =
      all.empty() ? "no photos in " + photo_dir().string() + " (run bench/make_photos.py)" : "";
  std::fprintf(stderr, "bench photos: %s%s\n", photo_dir().string().c_str(),
               all.empty() ? " (missing)" : "");
  benchmark::AddCustomContext("photos", photo_dir().string());
  add_reduced_psnr(all);
  benchmark::AddCustomContext("load_before", load_average());
  warm_page_cache(all);

  char tmpl[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch = tmpl;

  const std::string bin = here();
  const std::string ours = bin + "/kelvaro-bench-collage";
  const std::string thumbs = bin + "/kelvaro-bench-thumbs";
  const std::string python = "/usr/bin/python3";
  const std::string pillow_script = KELVARO_BENCH_DIR "/collage_pillow.py";
  const std::string montage = find_program("montage");
  const std::string vips = find_program("vipsthumbnail");

  auto need = [&](const std::string& program, const std::string& what) -> std::string {
    if (!no_photos.empty()) return no_photos;
    if (program.empty() || access(program.c_str(), X_OK) != 0) return what + " not found";
    return {};
  };
  std::string pillow_missing = need(python, "/usr/bin/python3");
  if (pillow_missing.empty()) {
    auto probe = run({python, "-c", "import PIL"});
    if (!probe || probe->status != 0) pillow_missing = "Pillow missing (install python3-pil)";
  }

  auto kelvaro_collage = [&](bool save_only) {
    return Contender{need(ours, ours), [&, save_only](const fs::path& out) {
                       std::vector<std::string> a{ours};
                       if (save_only) a.push_back("--save-only");
                       return a + std::vector<std::string>{out.string()} + nine;
                     }};
  };
  auto pillow_collage = [&](bool save_only) {
    return Contender{pillow_missing, [&, save_only](const fs::path& out) {
                       std::vector<std::string> a{python, pillow_script};
                       if (save_only) a.push_back("--save-only");
                       return a + std::vector<std::string>{out.string()} + nine;
                     }};
  };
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

  add("collage/kelvaro", kelvaro_collage(false), 7);
  add("collage/pillow", pillow_collage(false), 5);
  add("collage_save_only/kelvaro", kelvaro_collage(true), 7);
  add("collage_save_only/pillow", pillow_collage(true), 3);
  add("collage_save_only/montage", montage_collage, 7);
  add("thumbs/kelvaro", kelvaro_thumbs, 7);
  add("thumbs/vipsthumbnail", vips_thumbs, 7);
  const std::string first = all.empty() ? std::string() : all.front();
  add_decode("decode/full", first, {});
  add_decode("decode/eighth", first, {imaging::OpenOptions::Reduce::fit, 420, 420});

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stderr, "load average after: %s\n", load_average().c_str());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
