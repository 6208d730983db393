// Runs a program as a child process, as a user or a script would: standard
// input fed from a text, standard output and error taken whole, the exit
// status returned. The environment is the test's own (its temporary home).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvaro::testing {

struct Finished {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::string out, err;
};

// A program built beside the test binary (build/bin).
inline std::filesystem::path program_beside(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

// args[0] is a path or a name looked up on PATH. Throws when it cannot start.
// A child still running after limit seconds (when given) is killed, and its
// status is -1: a program that hangs fails its test instead of stopping it.
inline Finished run_program(const std::vector<std::string>& args, const std::string& input = "", int limit = 0) {
  // Files rather than pipes: nothing to deadlock on however much is written.
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  if (!in || !out || !err) throw std::runtime_error("tmpfile failed");
  std::fwrite(input.data(), 1, input.size(), in);
  std::fflush(in);
  std::rewind(in);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(in), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fileno(out), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fileno(err), STDERR_FILENO);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Finished finished;
  if (rc == 0) {
    int status = 0;
    bool reaped = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    while (limit > 0 && !reaped) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      reaped = r != 0;
      if (reaped) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) waitpid(pid, &status, 0);
    if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  }
  auto read_all = [](FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
  };
  std::fclose(in);
  finished.out = read_all(out);
  finished.err = read_all(err);
  if (rc != 0) throw std::runtime_error("cannot start " + args.front());
  return finished;
}

}  // namespace kelvaro::testing
