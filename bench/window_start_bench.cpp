// Start-up time: from starting a program until its tool window is drawn and
// idle, for our window and for the same widgets in Python's tkinter.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

void BM_KelvaroWindow(benchmark::State& state) {
  std::string app = here() + "/kelvaro-bench-window";
  for (auto _ : state) state.SetIterationTime(time_until_ready({app}));
}

// Tcl and Tk alone: the part of both figures that neither program controls.
void BM_BareTkWindow(benchmark::State& state) {
  std::string app = here() + "/kelvaro-bench-bare-tk";
  for (auto _ : state) state.SetIterationTime(time_until_ready({app}));
}

void BM_PythonTkinterWindow(benchmark::State& state) {
  std::string script = KELVARO_BENCH_DIR "/tk_window.py";
  for (auto _ : state) state.SetIterationTime(time_until_ready({"/usr/bin/python3", script}));
}

}  // namespace

BENCHMARK(BM_KelvaroWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareTkWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_PythonTkinterWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
    ->Repetitions(15)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
