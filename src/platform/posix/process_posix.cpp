// Programs started and waited for on POSIX systems: one spawn routine, the
// runs that collect a program's output (at once or while a window draws),
// and the PATH lookup.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/spawn.h"
#include "platform/process.h"

extern char** environ;

namespace kelvaro::platform {

namespace detail {

pid_t spawn(const std::vector<std::string>& args, const SpawnIo& io) {
  if (args.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  const struct {
    int fd, target, null_mode;
  } streams[] = {{io.in, STDIN_FILENO, O_RDONLY}, {io.out, STDOUT_FILENO, O_WRONLY}, {io.err, STDERR_FILENO, O_WRONLY}};
  for (const auto& s : streams) {
    if (s.fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, s.fd, s.target);
    } else if (s.fd == TO_NULL) {
      posix_spawn_file_actions_addopen(&actions, s.target, "/dev/null", s.null_mode, 0);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (io.own_session) {
    flags |= POSIX_SPAWN_SETSID;  // a group of its own too
  } else if (io.own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void reap_later(pid_t pid) {
  try {
    std::thread([pid] { wait_status(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we exit.
  }
}

}  // namespace detail

namespace {

// One output of the child: read without waiting into its text until the
// child closes it.
struct Collected {
  int fd = -1;
  std::string* text = nullptr;
  bool open() const { return fd >= 0; }
  void drain() {
    char buffer[65536];
    while (fd >= 0) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        finish();
      } else if (errno != EINTR) {
        return;  // nothing more for now
      }
    }
  }
  void finish() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

}  // namespace

ProgramRun run_to_end(const std::vector<std::string>& args, std::string_view input, int timeout_ms,
                      bool keep_errors) {
  ProgramRun run;
  // A socket for the input rather than a pipe: a helper that dies early
  // then cannot end us with SIGPIPE (MSG_NOSIGNAL).
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_fds = [](std::initializer_list<int> fds) {
    for (const int fd : fds)
      if (fd >= 0) close(fd);
  };
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      (keep_errors && pipe2(err, O_CLOEXEC) != 0)) {
    run.why = std::strerror(errno);
    close_fds({in[0], in[1], out[0], out[1], err[0], err[1]});
    return run;
  }
  const pid_t pid = detail::spawn(args, {in[0], out[1], keep_errors ? err[1] : detail::TO_NULL, true, false});
  const int spawn_error = errno;
  close_fds({in[0], out[1], err[1]});
  if (pid < 0) {
    run.why = (args.empty() ? std::string("nothing to run") : args.front() + ": " + std::strerror(spawn_error));
    close_fds({in[1], out[0], err[0]});
    return run;
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  if (err[0] >= 0) fcntl(err[0], F_SETFL, O_NONBLOCK);
  Collected outputs[2] = {{out[0], &run.out}, {err[0], &run.err}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t sent = 0;
  int writer = in[1];
  if (input.empty()) {
    close(writer);
    writer = -1;
  }
  int status = 0;
  bool exited = false;
  while (!exited || outputs[0].open() || outputs[1].open()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The whole group: a command interpreter's own children go too.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.end = ProgramRun::End::timed_out;
      break;
    }
    pollfd watched[3] = {{outputs[0].fd, POLLIN, 0}, {outputs[1].fd, POLLIN, 0}, {writer, POLLOUT, 0}};
    poll(watched, 3, 20);
    for (Collected& o : outputs) o.drain();
    if (writer >= 0 && (watched[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = send(writer, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        close(writer);
        writer = -1;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // Everything it wrote is in the pipes now; a process it left behind
      // may hold them open for as long as it serves, so stop here.
      for (Collected& o : outputs) {
        o.drain();
        o.finish();
      }
      run.end = ProgramRun::End::exited;
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  if (writer >= 0) close(writer);
  for (Collected& o : outputs) o.finish();
  return run;
}

ProgramRun run_interpreted(std::string_view command, int timeout_ms, bool keep_errors) {
  return run_to_end({"/bin/sh", "-c", std::string(command)}, {}, timeout_ms, keep_errors);
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(static_cast<pid_t>(pid_), SIGTERM);
    detail::wait_status(static_cast<pid_t>(pid_));
  }
  if (fd_ >= 0) close(fd_);
}

bool RunningProgram::start(const std::vector<std::string>& args) {
  if (args.empty() || pid_ > 0 || fd_ >= 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = detail::spawn(args, {detail::TO_NULL, fds[1], detail::TO_NULL, true, false});
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  fd_ = fds[0];
  output_.clear();
  exit_code_ = -1;
  return true;
}

bool RunningProgram::poll() {
  if (pid_ <= 0) return true;
  bool eof = fd_ < 0;
  char buf[4096];
  while (!eof) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      eof = true;
    } else if (errno != EINTR) {
      break;  // nothing more for now
    }
  }
  int status = 0;
  // Output ends when the program does, unless something it started keeps
  // the pipe open: then its own end is what counts.
  const pid_t done = waitpid(static_cast<pid_t>(pid_), &status, eof ? 0 : WNOHANG);
  if (done == 0) return false;
  if (done < 0 && errno == EINTR) return false;
  if (!eof) {
    // It has ended: what it wrote is already in the pipe.
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
  }
  exit_code_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  close(fd_);
  fd_ = -1;
  return true;
}

const char* const POWERSHELL = "pwsh";

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (name.empty() || path == nullptr) return false;
  const std::string_view dirs(path);
  for (size_t s = 0; s <= dirs.size();) {
    size_t e = dirs.find(':', s);
    if (e == std::string_view::npos) e = dirs.size();
    const std::string dir(dirs.substr(s, e - s));
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return true;
    s = e + 1;
  }
  return false;
}

}  // namespace kelvaro::platform
