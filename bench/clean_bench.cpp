// The metadata remover's clean copies against a Pillow program doing the same
// job, on the ten 12-megapixel camera JPEGs made by bench/make_photos.py (two
// of them stored sideways with EXIF orientation 6). Each contender runs as its
// own process and writes "<photo> - نضيفة.jpg" (quality 95) beside each of ten
// copies of the photos in a scratch folder; the figures are its wall time
// from start to exit, its peak resident memory (peak_MB) and the processor
// time of all its threads (cpu_ms), both from the child's rusage.
//
//   clean/kelvaro    bench/clean_cli.cpp: tools::clean_photos, as the page
//   clean/pillow     bench/clean_pillow.py
//   clean/agreement  one run of each, then the lowest PSNR between the two
//                    programs' copies over the ten photos (dB), in this process
//
// At the end the median speed-up of ours over Pillow is printed (the target is
// at least 2.5). Photos: $KELVARO_BENCH_PHOTOS, else build/bench-photos. A
// contender whose program or photos are missing is reported as skipped.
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
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "imaging/decode.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kelvaro;

namespace {

constexpr int PHOTO_COUNT = 10;
const std::string SUFFIX = " - نضيفة.jpg";

struct Finished {
  double seconds = 0;
  double peak_mb = 0;
  double cpu_ms = 0;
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

fs::path scratch;  // removed at exit

// Copies of the ten photos in the scratch folder (the copies land beside
// them, never beside the shared originals), or nothing when any is missing.
std::vector<std::string> photos() {
  std::vector<std::string> list;
  for (int i = 1; i <= PHOTO_COUNT; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
    const fs::path source = photo_dir() / name;
    if (!fs::is_regular_file(source)) return {};
    fs::copy_file(source, scratch / name, fs::copy_options::overwrite_existing);
    list.push_back((scratch / name).string());
  }
  return list;
}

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
  if (!c.missing.empty()) {
    state.SkipWithError(c.missing.c_str());
    return;
  }
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    const auto f = run(c.command);
    if (!f) {
      state.SkipWithError(("cannot start " + c.command[0]).c_str());
      break;
    }
    const bool wrote = take_copies(list);
    if (!WIFEXITED(f->status) || WEXITSTATUS(f->status) != 0) {
      state.SkipWithError((c.command[0] + " failed").c_str());
      break;
    }
    if (!wrote) {
      state.SkipWithError((c.command[0] + " did not write every copy").c_str());
      break;
    }
    state.SetIterationTime(f->seconds);
    seconds_of[c.name].push_back(f->seconds);
    peak = std::max(peak, f->peak_mb);
    cpu += f->cpu_ms;
  }
  state.counters["peak_MB"] = benchmark::Counter(peak);
  state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void add(const Contender& c, const std::vector<std::string>& list, int repetitions) {
  benchmark::RegisterBenchmark(c.name.c_str(),
                               [c, list](benchmark::State& state) { run_contender(state, c, list); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(c.missing.empty() ? repetitions : 1)
      ->ReportAggregatesOnly(true);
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
            if (!f || !WIFEXITED(f->status) || WEXITSTATUS(f->status) != 0) {
              state.SkipWithError((c->command[0] + " failed").c_str());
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
  char tmpl[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch = tmpl;
  const std::vector<std::string> list = photos();
  std::fprintf(stderr, "bench photos: %s%s\n", photo_dir().string().c_str(),
               list.empty() ? " (missing)" : "");
  benchmark::AddCustomContext("photos", photo_dir().string());
  benchmark::AddCustomContext("load_before", load_average());

  const std::string ours = here() + "/kelvaro-bench-clean";
  const std::string python = "/usr/bin/python3";
  const std::string script = KELVARO_BENCH_DIR "/clean_pillow.py";
  const std::string no_photos =
      list.empty() ? "no photos in " + photo_dir().string() + " (run bench/make_photos.py)" : "";
  auto need = [&](const std::string& program) -> std::string {
    if (!no_photos.empty()) return no_photos;
    if (access(program.c_str(), X_OK) != 0) return program + " not found";
    return {};
  };
  std::string pillow_missing = need(python);
  if (pillow_missing.empty()) {
    const auto probe = run({python, "-c", "import PIL"});
    if (!probe || probe->status != 0) pillow_missing = "Pillow missing (install python3-pil)";
  }

  std::vector<std::string> ours_command{ours}, pillow_command{python, script};
  ours_command.insert(ours_command.end(), list.begin(), list.end());
  pillow_command.insert(pillow_command.end(), list.begin(), list.end());
  const Contender kelvaro{"clean/kelvaro", need(ours), ours_command};
  const Contender pillow{"clean/pillow", pillow_missing, pillow_command};
  add(kelvaro, list, 7);
  add(pillow, list, 5);
  add_agreement(kelvaro, pillow, list);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto a = seconds_of.find(kelvaro.name), b = seconds_of.find(pillow.name);
  if (a != seconds_of.end() && b != seconds_of.end()) {
    std::fprintf(stderr, "median: ours %.0f ms, Pillow %.0f ms: %.2fx faster (target 2.5x)\n",
                 1e3 * median(a->second), 1e3 * median(b->second), median(b->second) / median(a->second));
  }
  std::fprintf(stderr, "load average after: %s\n", load_average().c_str());
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
