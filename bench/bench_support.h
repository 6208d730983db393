// What the benchmarks that race our batch tools against other programs share:
// running a contender as its own process and reading the child's rusage, the
// ten bench photos, the scratch folder, and registering a contender's
// benchmark. Each program built with it defines KELVARO_BENCH_PHOTOS_DIR.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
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
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace kelvaro::bench {

constexpr int PHOTO_COUNT = 10;

struct Finished {
  double seconds = 0;
  double peak_mb = 0;
  double cpu_ms = 0;  // user and system time, all threads
  int status = 0;     // as from wait4
};

// Runs argv with its standard output thrown away, and waits for it.
//
// The child is made by fork, not posix_spawn: posix_spawn's child shares this
// process's memory until it execs, and the kernel then keeps this process's
// peak resident size as the child's own starting peak, so every contender
// would report at least the largest size this benchmark ever reached. A forked
// child gets a copy whose peak starts afresh, and wait4 gives its own rusage.
inline std::optional<Finished> run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_out < 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: other threads may hold locks.
    dup2(null_out, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(null_out);
  if (pid < 0) return std::nullopt;
  Finished f;
  struct rusage usage {};
  while (wait4(pid, &f.status, 0, &usage) < 0) {
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  f.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  if (WIFEXITED(f.status) && WEXITSTATUS(f.status) == 127) return std::nullopt;  // could not exec
  return f;
}

// Set when a contender that could run went wrong: the program then exits
// with 1 (finish()), so a contender that stopped working is never read as a
// skipped line in a table.
inline bool contender_failed = false;

// Why a run of argv went wrong (it could not start, or did not exit with 0),
// or empty when it did not. A failure is also said on stderr with the whole
// command, where the contender's own words stand just above it, and marks
// the program failed.
inline std::string failure(const std::vector<std::string>& argv, const std::optional<Finished>& f) {
  std::string why;
  if (!f) {
    why = "cannot start " + argv[0];
  } else if (WIFEXITED(f->status) && WEXITSTATUS(f->status) != 0) {
    why = argv[0] + " failed with exit status " + std::to_string(WEXITSTATUS(f->status));
  } else if (!WIFEXITED(f->status)) {
    why = argv[0] + " was ended by signal " + std::to_string(WTERMSIG(f->status));
  }
  if (why.empty()) return why;
  std::string command;
  for (const std::string& a : argv) {
    if (command.size() > 400) {
      command += " ...";
      break;
    }
    command += (command.empty() ? "" : " ") + a;
  }
  std::fprintf(stderr, "CONTENDER FAILED: %s\n  %s\n", why.c_str(), command.c_str());
  contender_failed = true;
  return why;
}

// A contender that ran but did not do its job (wrote too few files): said on
// stderr, the benchmark marked failed and the program failed.
inline void contender_wrong(benchmark::State& state, const std::string& why) {
  std::fprintf(stderr, "CONTENDER FAILED: %s\n", why.c_str());
  contender_failed = true;
  state.SkipWithError(why.c_str());
}

// Runs argv; when it went wrong, marks the benchmark failed saying why and
// gives nothing.
inline std::optional<Finished> run_or_skip(benchmark::State& state, const std::vector<std::string>& argv) {
  auto f = run(argv);
  const std::string why = failure(argv, f);
  if (why.empty()) return f;
  state.SkipWithError(why.c_str());
  return std::nullopt;
}

// The peak memory and processor time over a contender's runs, reported as
// peak_MB (the highest) and cpu_ms (the mean a run).
struct Usage {
  double peak = 0, cpu = 0;

  void add(const Finished& f) {
    peak = std::max(peak, f.peak_mb);
    cpu += f.cpu_ms;
  }
  void report(benchmark::State& state) const {
    state.counters["peak_MB"] = benchmark::Counter(peak);
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  }
};

// The program's path on PATH, or empty.
inline std::string find_program(const std::string& name) {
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

// The folder this program is in, where the contenders we build are too.
inline std::string here() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline std::filesystem::path photo_dir() {
  const char* env = std::getenv("KELVARO_BENCH_PHOTOS");
  return env && *env ? std::filesystem::path(env) : std::filesystem::path(KELVARO_BENCH_PHOTOS_DIR);
}

// The ten photos, or nothing when any is missing. Given copy_into, copies of
// them made there instead, for a contender that writes beside what it reads.
inline std::vector<std::string> photos(const std::filesystem::path& copy_into = {}) {
  namespace fs = std::filesystem;
  std::vector<std::string> list;
  for (int i = 1; i <= PHOTO_COUNT; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
    const fs::path source = photo_dir() / name;
    if (!fs::is_regular_file(source)) return {};
    if (copy_into.empty()) {
      list.push_back(source.string());
    } else {
      fs::copy_file(source, copy_into / name, fs::copy_options::overwrite_existing);
      list.push_back((copy_into / name).string());
    }
  }
  return list;
}

// Why no contender can run for want of the photos in list, or empty.
inline std::string no_photos(const std::vector<std::string>& list) {
  return list.empty() ? "no photos in " + photo_dir().string() + " (run bench/make_photos.py)" : "";
}

// Where the photos are, on stderr and in the report's context, and the load
// average before the first benchmark.
inline void report_context(const std::vector<std::string>& list) {
  std::fprintf(stderr, "bench photos: %s%s\n", photo_dir().string().c_str(),
               list.empty() ? " (missing)" : "");
  benchmark::AddCustomContext("photos", photo_dir().string());
  benchmark::AddCustomContext("load_before", load_average());
}

// Reads every photo once so that no contender pays for the disk.
inline void warm_page_cache(const std::vector<std::string>& list) {
  std::vector<char> buf(1 << 20);
  for (const auto& p : list) {
    std::ifstream in(p, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
  }
}

// The ten photos (or nothing), said where they are and read once.
inline std::vector<std::string> ready_photos() {
  std::vector<std::string> list = photos();
  report_context(list);
  warm_page_cache(list);
  return list;
}

// Why a contender on the photos in list cannot run: there are none, or its
// program (what) is not found. Empty when it can.
inline std::string need(const std::string& program, const std::string& what, const std::vector<std::string>& list) {
  if (list.empty()) return no_photos(list);
  if (program.empty() || access(program.c_str(), X_OK) != 0) return what + " not found";
  return {};
}

// Why the Pillow contender run by python cannot run, or empty.
inline std::string pillow_missing(const std::string& python, const std::vector<std::string>& list) {
  std::string missing = need(python, python, list);
  if (missing.empty()) {
    const auto probe = run({python, "-c", "import PIL"});
    if (!probe || probe->status != 0) missing = "Pillow missing (install python3-pil)";
  }
  return missing;
}

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::filesystem::path scratch;  // removed by finish()

// Makes the scratch folder; false, said on stderr, when it cannot.
inline bool make_scratch() {
  char tmpl[] = "/tmp/kelvaro-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return false;
  }
  scratch = tmpl;
  return true;
}

// Registers a contender's benchmark: one run an iteration, timed by run (the
// child's wall time, from SetIterationTime), repeated. A contender that cannot
// run, missing saying why, gets one skipped line instead.
inline void add_contender(const std::string& name, const std::string& missing, int repetitions,
                          std::function<void(benchmark::State&)> run) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [missing, run](benchmark::State& state) {
                                 if (!missing.empty()) {
                                   state.SkipWithError(missing.c_str());
                                   return;
                                 }
                                 run(state);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(missing.empty() ? repetitions : 1)  // one line for a skip
      ->ReportAggregatesOnly(true);
}

// Runs the benchmarks asked for; false when the arguments are not understood.
inline bool run_benchmarks(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

// The peak resident memory of this process: what the benchmarks run in
// process (decoding, PSNR, blurs) reached, apart from every contender's.
inline double in_process_peak_mb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// After the benchmarks: the in-process peak, the load average, and the scratch
// folder removed. The program's exit status: 1 when a contender failed.
inline int finish() {
  std::fprintf(stderr, "peak memory of the in-process runs: %.1f MB\n", in_process_peak_mb());
  std::fprintf(stderr, "load average after: %s\n", load_average().c_str());
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (contender_failed) std::fputs("a contender failed: see CONTENDER FAILED above\n", stderr);
  return contender_failed ? 1 : 0;
}

}  // namespace kelvaro::bench
