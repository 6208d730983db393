// An X server of the test's own (Xvfb on a free display number), for tests
// that must know every window on the screen or want a screen of another size
// or depth than the shared one.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kelvaro::testing {

class OwnDisplay {
 public:
  // screen: Xvfb's WIDTHxHEIGHTxDEPTH; options: more of Xvfb's arguments.
  explicit OwnDisplay(const std::string& screen = "1280x1024x24", const std::vector<std::string>& options = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    close(fds[1]);
    char number[16] = {};
    ssize_t n = pid_ != 0 ? read(fds[0], number, sizeof number - 1) : 0;
    close(fds[0]);
    if (n > 0) name_ = ":" + std::string(number, static_cast<size_t>(n - (number[n - 1] == '\n' ? 1 : 0)));
  }
  ~OwnDisplay() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N", or empty when it did not start

 private:
  pid_t pid_ = 0;
  std::string name_;
};

}  // namespace kelvaro::testing
