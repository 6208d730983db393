// Compressing the ten 12-megapixel camera JPEGs made by bench/make_photos.py
// to 200 KB each, against other programs doing the same job. Each contender
// runs as its own process (ImageMagick: one process a photo, one after the
// other); the figures are the wall time from start to exit, the peak resident
// memory (peak_MB) and the processor time of all threads (cpu_ms), both from
// the children's rusage, and what came out: the largest and the mean output
// (max_KB, mean_KB) and how many outputs are over 200 KB (over_limit).
//
//   compress/kelvaro      build/bin/kelvaro-bench-compress: the page's
//                         compress_photo on each photo, in order
//   compress/pillow       bench/compress_pillow.py: the same steps in Pillow
//   compress/jpegoptim    jpegoptim --size=200k --dest=DIR (it keeps the
//                         photo's metadata and never changes its size)
//   compress/imagemagick  convert PHOTO -auto-orient -define jpeg:extent=200kb OUT
//   search/*              in this process, photo-01 decoded once: jpeg_under
//                         against the same search encoding every probe with
//                         encode_jpeg (their bytes are checked to be equal)
//
// Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A contender whose
// program or photos are missing is reported as skipped, never as a failure.
// Ours and Pillow's write beside the photo they read, so each run gets a fresh
// folder of symbolic links to the photos; making it is not timed.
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/prepared_jpeg.h"
#include "imaging/resample.h"
#include "tools/compress_to_size.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kelvaro;

namespace {

constexpr int PHOTO_COUNT = 10;
constexpr int LIMIT_KB = 200;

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

// A fresh folder for one run holding a link to each photo; the links.
std::vector<std::string> linked_photos(const fs::path& folder, const std::vector<std::string>& list) {
  fs::create_directories(folder);
  std::vector<std::string> links;
  for (const auto& p : list) {
    const fs::path link = folder / fs::path(p).filename();
    fs::create_symlink(p, link);
    links.push_back(link.string());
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
};

void run_contender(benchmark::State& state, const Contender& c) {
  if (!c.missing.empty()) {
    state.SkipWithError(c.missing.c_str());
    return;
  }
  int n = 0;
  double peak = 0, cpu = 0, largest = 0, total = 0;
  int outputs = 0, over = 0;
  for (auto _ : state) {
    const fs::path folder = scratch / std::to_string(n++);
    fs::create_directories(folder);
    const auto commands = c.commands(folder);
    double seconds = 0;
    for (const auto& argv : commands) {
      const auto f = run(argv);
      if (!f) {
        state.SkipWithError(("cannot start " + argv[0]).c_str());
        return;
      }
      if (!WIFEXITED(f->status) || WEXITSTATUS(f->status) != 0) {
        state.SkipWithError((argv[0] + " failed").c_str());
        return;
      }
      seconds += f->seconds;
      peak = std::max(peak, f->peak_mb);
      cpu += f->cpu_ms;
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
    if (written != PHOTO_COUNT) {
      state.SkipWithError(("wrote " + std::to_string(written) + " files, not " + std::to_string(PHOTO_COUNT)).c_str());
      return;
    }
  }
  state.counters["peak_MB"] = benchmark::Counter(peak);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["max_KB"] = benchmark::Counter(largest);
  state.counters["mean_KB"] = benchmark::Counter(outputs > 0 ? total / outputs : 0);
  state.counters["over_limit"] = benchmark::Counter(over);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void add(const std::string& name, Contender c, int repetitions) {
  benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) { run_contender(state, c); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(c.missing.empty() ? repetitions : 1)  // one line for a skip
      ->ReportAggregatesOnly(true);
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
  const std::vector<std::string> all = photos();
  const std::string no_photos =
      all.empty() ? "no photos in " + photo_dir().string() + " (run bench/make_photos.py)" : "";
  std::fprintf(stderr, "bench photos: %s%s\n", photo_dir().string().c_str(), all.empty() ? " (missing)" : "");
  benchmark::AddCustomContext("photos", photo_dir().string());
  benchmark::AddCustomContext("load_before", load_average());
  warm_page_cache(all);

  char tmpl[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch = tmpl;

  const std::string kb = std::to_string(LIMIT_KB);
  const std::string ours = here() + "/kelvaro-bench-compress";
  const std::string python = "/usr/bin/python3";
  const std::string pillow_script = KELVARO_BENCH_DIR "/compress_pillow.py";
  const std::string jpegoptim = find_program("jpegoptim");
  // ImageMagick 6's convert where Debian puts it, else whichever is on PATH.
  const std::string convert = access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : find_program("convert");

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
  const std::string suffix = " - " + kb + "KB.jpg";
  auto named_like_ours = [suffix](const fs::path& file) {
    const std::string name = file.filename().string();
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  auto any_file = [](const fs::path&) { return true; };

  Contender kelvaro{need(ours, ours),
                    [&](const fs::path& folder) {
                      return std::vector<std::vector<std::string>>{std::vector<std::string>{ours, kb} +
                                                                   linked_photos(folder, all)};
                    },
                    named_like_ours};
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
  add_search(all.empty() ? std::string() : all.front());

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stderr, "load average after: %s\n", load_average().c_str());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
