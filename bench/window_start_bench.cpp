// Start-up time: from starting a program until its window is drawn and idle,
// for our tool window, for bare Tcl/Tk, for plain Tk showing the least of the
// brand header (a line of text, then with the logo), and for the same widgets
// in Python's tkinter. The contenders run in turns, round after round, so a
// busy machine weighs on all of them alike; the medians of the rounds and
// their ratios to bare Tk are the figures.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Start {
  double seconds = 0;  // wall time until "ready"
  double main_ms = 0;  // CPU of the main thread until then
  double all_ms = 0;   // CPU of the whole process until then
};

// Starts argv, waits for its "ready" line (see ready_line.h), and returns the
// time it took.
Start time_until_ready(std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  std::string out;
  char buf[256];
  ssize_t n;
  while (out.find('\n', out.find("ready")) == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  auto end = std::chrono::steady_clock::now();
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t ready = out.find("ready");
  if (ready == std::string::npos) throw std::runtime_error(argv[0] + " never got ready");
  Start s;
  s.seconds = std::chrono::duration<double>(end - start).count();
  std::sscanf(out.c_str() + ready, "ready %lf %lf", &s.main_ms, &s.all_ms);
  return s;
}

std::string here() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

constexpr int ROUNDS = 41;
constexpr size_t OURS = 3;  // the contender whose time is the iteration's

struct Contender {
  const char* name;
  std::vector<std::string> argv;
  std::vector<double> seconds, main_ms, all_ms;
};

// One iteration is one round of every contender; the iteration's time is our
// tool window's.
void BM_WindowStart(benchmark::State& state) {
  std::vector<Contender> all = {
      // Tcl and Tk alone: the part of every figure that no program controls.
      {"bare_tk", {here() + "/kelvaro-bench-bare-tk"}, {}, {}, {}},
      // Tk showing one line of text, then that line and the brand's logo: the
      // least a window with the brand header can cost in plain Tk.
      {"tk_label", {here() + "/kelvaro-bench-bare-tk", "label"}, {}, {}, {}},
      {"tk_logo", {here() + "/kelvaro-bench-bare-tk", "logo", KELVARO_LOGO}, {}, {}, {}},
      // The example tool's page in our window.
      {"ours", {here() + "/kelvaro-bench-window"}, {}, {}, {}},
      // The same, linked as a tool program is (every tool and its libraries).
      {"program", {here() + "/kelvaro-bench-program-window"}, {}, {}, {}},
      {"tkinter", {"/usr/bin/python3", KELVARO_BENCH_DIR "/tk_window.py"}, {}, {}, {}},
  };
  for (auto _ : state) {
    for (auto& c : all) {
      const Start s = time_until_ready(c.argv);
      c.seconds.push_back(s.seconds);
      c.main_ms.push_back(s.main_ms);
      c.all_ms.push_back(s.all_ms);
      if (&c == &all[OURS]) state.SetIterationTime(s.seconds);
    }
  }
  const double bare = median(all[0].seconds);
  for (const auto& c : all) {
    state.counters[std::string(c.name) + "_ms"] = 1e3 * median(c.seconds);
    if (&c != &all[0]) state.counters[std::string(c.name) + "/bare_tk"] = median(c.seconds) / bare;
  }
  std::fprintf(stderr, "median of %zu interleaved rounds:", all[0].seconds.size());
  for (const auto& c : all) std::fprintf(stderr, " %s %.0f ms,", c.name, 1e3 * median(c.seconds));
  std::fprintf(stderr, "\n  against bare Tk:");
  for (const auto& c : all)
    if (&c != &all[0]) std::fprintf(stderr, " %s %.2f", c.name, median(c.seconds) / bare);
  std::fprintf(stderr, " (target for ours 1.2)\n");
  // CPU until ready, which a busy machine disturbs less than wall time.
  for (const auto& c : all) {
    state.counters[std::string(c.name) + "_main_cpu_ms"] = median(c.main_ms);
    state.counters[std::string(c.name) + "_cpu_ms"] = median(c.all_ms);
  }
  std::fprintf(stderr, "median CPU until ready (main thread / whole process):");
  for (const auto& c : all) std::fprintf(stderr, " %s %.0f/%.0f ms,", c.name, median(c.main_ms), median(c.all_ms));
  std::fprintf(stderr, "\n");
}

}  // namespace

BENCHMARK(BM_WindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ROUNDS);

BENCHMARK_MAIN();
