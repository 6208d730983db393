// Start-up time: from starting a program until its window is drawn and idle,
// for our tool window, for bare Tcl/Tk, and for the same widgets in Python's
// tkinter. The contenders run in turns (bare Tk, ours, a real tool program,
// tkinter, then again), so a busy machine weighs on all of them alike; the
// medians of the rounds and the ratio of ours to bare Tk are the figures.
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

// Starts argv, waits for its "ready" line, and returns the seconds it took.
double time_until_ready(std::vector<std::string> argv) {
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
  while (out.find("ready") == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  auto end = std::chrono::steady_clock::now();
  while (read(fds[0], buf, sizeof buf) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out.find("ready") == std::string::npos) throw std::runtime_error(argv[0] + " never got ready");
  return std::chrono::duration<double>(end - start).count();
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

struct Contender {
  const char* name;
  std::vector<std::string> argv;
  std::vector<double> seconds;
};

// One iteration is one round of every contender; the iteration's time is our
// tool window's.
void BM_WindowStart(benchmark::State& state) {
  std::vector<Contender> all = {
      // Tcl and Tk alone: the part of every figure that no program controls.
      {"bare_tk", {here() + "/kelvaro-bench-bare-tk"}, {}},
      // The example tool's page in our window.
      {"ours", {here() + "/kelvaro-bench-window"}, {}},
      // The same, linked as a tool program is (every tool and its libraries).
      {"program", {here() + "/kelvaro-bench-program-window"}, {}},
      {"tkinter", {"/usr/bin/python3", KELVARO_BENCH_DIR "/tk_window.py"}, {}},
  };
  for (auto _ : state) {
    for (auto& c : all) {
      const double s = time_until_ready(c.argv);
      c.seconds.push_back(s);
      if (&c == &all[1]) state.SetIterationTime(s);
    }
  }
  const double bare = median(all[0].seconds);
  for (const auto& c : all) state.counters[std::string(c.name) + "_ms"] = 1e3 * median(c.seconds);
  state.counters["ours/bare_tk"] = median(all[1].seconds) / bare;
  state.counters["program/bare_tk"] = median(all[2].seconds) / bare;
  state.counters["tkinter/bare_tk"] = median(all[3].seconds) / bare;
  std::fprintf(stderr,
               "median of %zu interleaved rounds: bare Tk %.0f ms, ours %.0f ms, tool program %.0f ms, "
               "tkinter %.0f ms; ours/bare Tk %.2f (target 1.2), tool program/bare Tk %.2f\n",
               all[0].seconds.size(), 1e3 * bare, 1e3 * median(all[1].seconds),
               1e3 * median(all[2].seconds), 1e3 * median(all[3].seconds),
               median(all[1].seconds) / bare, median(all[2].seconds) / bare);
}

}  // namespace

BENCHMARK(BM_WindowStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(ROUNDS);

BENCHMARK_MAIN();
