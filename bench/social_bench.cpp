// The social-sizes batch against a Pillow program doing the same job, on the
// ten 12-megapixel camera JPEGs made by bench/make_photos.py: all six presets
// in the blurred mode (the default), 60 JPEGs of quality 92. Each contender
// runs as its own process; the figures are its wall time from start to exit,
// its peak resident memory (peak_MB) and the processor time of all its
// threads (cpu_ms), both from the child's rusage. cpu_ms is the steadier
// figure on a busy machine.
//
//   social/kelvaro              build/bin/kelvaro-bench-social, the page's work function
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

#include <opencv2/imgproc.hpp>

#include "imaging/blur.h"
#include "imaging/decode.h"
#include "tools/social_sizes.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kelvaro;

namespace {

constexpr int PHOTO_COUNT = 10;
constexpr int FILES = PHOTO_COUNT * static_cast<int>(tools::SOCIAL_PRESETS.size());

struct Finished {
  double seconds = 0;
  double peak_mb = 0;
  double cpu_ms = 0;  // user and system time, all threads
  int status = 0;     // as from wait4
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

int files_in(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

fs::path scratch;  // removed at exit

struct Contender {
  std::string name;     // also the folder its last output is kept in
  std::string missing;  // why it cannot run, or empty
  std::function<std::vector<std::string>(const fs::path& out)> command;
};

void run_contender(benchmark::State& state, const Contender& c) {
  if (!c.missing.empty()) {
    state.SkipWithError(c.missing.c_str());
    return;
  }
  const fs::path out = scratch / c.name;
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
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
    if (files_in(out) != FILES) {
      state.SkipWithError((argv[0] + " did not write every file").c_str());
      break;
    }
    state.SetIterationTime(f->seconds);
    peak = std::max(peak, f->peak_mb);
    cpu += f->cpu_ms;
  }
  state.counters["peak_MB"] = benchmark::Counter(peak);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void add(const Contender& c, int repetitions) {
  benchmark::RegisterBenchmark(("social/" + c.name).c_str(),
                               [c](benchmark::State& state) { run_contender(state, c); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(c.missing.empty() ? repetitions : 1)  // one line for a skip
      ->ReportAggregatesOnly(true);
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
  const std::vector<std::string> all = photos();
  const std::string no_photos =
      all.empty() ? "no photos in " + photo_dir().string() + " (run bench/make_photos.py)" : "";
  std::fprintf(stderr, "bench photos: %s%s\n", photo_dir().string().c_str(),
               all.empty() ? " (missing)" : "");
  benchmark::AddCustomContext("photos", photo_dir().string());
  benchmark::AddCustomContext("load_before", load_average());
  warm_page_cache(all);

  char tmpl[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch = tmpl;

  const std::string ours = here() + "/kelvaro-bench-social";
  const std::string python = "/usr/bin/python3";
  const std::string pillow_script = KELVARO_BENCH_DIR "/social_pillow.py";
  auto need = [&](const std::string& program, const std::string& what) -> std::string {
    if (!no_photos.empty()) return no_photos;
    if (access(program.c_str(), X_OK) != 0) return what + " not found";
    return {};
  };
  std::string pillow_missing = need(python, python);
  if (pillow_missing.empty()) {
    auto probe = run({python, "-c", "import PIL"});
    if (!probe || probe->status != 0) pillow_missing = "Pillow missing (install python3-pil)";
  }

  add({"kelvaro", need(ours, ours), [&](const fs::path& out) {
         return std::vector<std::string>{ours, out.string()} + all;
       }},
      5);
  add({"pillow", pillow_missing, [&](const fs::path& out) {
         return std::vector<std::string>{python, pillow_script, out.string()} + all;
       }},
      3);
  add_output_psnr();
  add_reduced_psnr(all);
  add_blurs();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stderr, "load average after: %s\n", load_average().c_str());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
