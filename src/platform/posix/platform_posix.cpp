// Linux and other freedesktop systems: XDG folders, xdg-open and the
// FileManager1 D-Bus interface.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/percent.h"
#include "platform/platform.h"
#include "platform/process.h"

extern char** environ;

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {

// Starts argv[0], found on PATH, with argv passed as they are (no shell) and
// stdin from /dev/null (or from input_fd when given); quiet also sends its
// output there, and an output_fd takes its standard output while its errors
// go to /dev/null. The child gets a
// process group of its own so a Ctrl-C in our terminal does not reach the
// viewer it starts. Returns the pid, or -1 with errno set.
pid_t spawn(const std::vector<std::string>& args, bool quiet, int input_fd = -1, int output_fd = -1) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (input_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input_fd);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output_fd);
  } else if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (quiet || output_fd >= 0) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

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

// Waits for the child and tells whether it exited with status 0.
bool wait_success(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reaps the child off the caller's thread, so no zombie is left behind.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] { wait_success(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we exit.
  }
}

// file:// URI of an absolute path, every byte but the unreserved ones and "/"
// encoded.
std::string file_uri(const fs::path& path) { return "file://" + percent_encode(path.native(), "/"); }

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return fs::temp_directory_path();
}

}  // namespace

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

unsigned long long physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(size) : 0;
}

std::error_code write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  auto failed = [fd] {
    const int why = errno;
    ::close(fd);
    return std::error_code(why, std::generic_category());
  };
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failed();
  if (::close(fd) != 0) return {errno, std::generic_category()};
  return {};
}

fs::path executable_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

fs::path program_dir() { return executable_path().parent_path(); }

std::FILE* open_file(const fs::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::size_t read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count) {
  const int fd = fileno(file);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void* load_library(const fs::path& path, std::string& error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : path.string();
  }
  return library;
}

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
std::size_t whole_huge_pages(std::size_t size) { return (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }
}  // namespace

void* alloc_large(std::size_t size) {
  const std::size_t rounded = whole_huge_pages(std::max<std::size_t>(size, 1));
  void* p = nullptr;
  if (::posix_memalign(&p, HUGE_PAGE, rounded) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Only a hint: a kernel without transparent huge pages keeps small ones.
  ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void free_large(void* p, std::size_t) { std::free(p); }

fs::path app_data_base() {
  // The XDG rules ignore a relative value.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    fs::path base(xdg);
    if (base.is_absolute()) return base;
  }
  return home_dir() / ".local" / "share";
}

void open_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw std::runtime_error("No such file or folder: " + path.string());
  }
  const pid_t pid = spawn({"xdg-open", path.string()}, false);
  if (pid < 0) {
    throw std::runtime_error(std::string("Cannot start xdg-open: ") + std::strerror(errno));
  }
  reap_later(pid);
}

void open_url(const std::string& url) {
  const pid_t pid = spawn({"xdg-open", url}, true);
  if (pid >= 0) reap_later(pid);
}

void show_in_folder(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::absolute(path, ec);
  if (ec) target = path;
  target = normalise(target);
  fs::path folder = target.has_parent_path() ? target.parent_path() : target;

  std::vector<std::string> ask_file_manager = {
      "dbus-send",
      "--session",
      "--print-reply",
      "--dest=org.freedesktop.FileManager1",
      "--type=method_call",
      "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1.ShowItems",
      "array:string:" + file_uri(target),
      "string:",
  };
  try {
    std::thread([ask_file_manager = std::move(ask_file_manager), folder = folder.string()] {
      const pid_t pid = spawn(ask_file_manager, true);
      if (pid > 0 && wait_success(pid)) return;
      // No file manager answers on the bus: open the folder instead.
      const pid_t opener = spawn({"xdg-open", folder}, false);
      if (opener > 0) wait_success(opener);
    }).detach();
  } catch (const std::system_error&) {
    // Showing the folder is a courtesy; nothing to report.
  }
}

fs::path normalise(const fs::path& path) {
  fs::path p = path.lexically_normal();
  // "a/b/" names the folder b, as "a/b" does.
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p.make_preferred();
}

namespace {

bool on_wayland() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

// What the clipboard holds as the given type, through the desktop's helper.
// A large screenshot comes in pieces from its owner, so this may take a while.
std::optional<std::string> clipboard_as(const std::string& type) {
  constexpr int CONTENT_MS = 10000;
  return on_wayland() ? run_program({"wl-paste", "--no-newline", "--type", type}, {}, CONTENT_MS)
                      : run_program({"xclip", "-selection", "clipboard", "-t", type, "-o"}, {}, CONTENT_MS);
}

// The lines of a file list as copied by file managers: text/uri-list
// (addresses, "#" comments, CR LF ends) or GNOME's list, whose first line
// says "copy" or "cut".
std::vector<std::string> listed_files(const std::string& text) {
  std::vector<std::string> items;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (items.empty() && (line == "copy" || line == "cut")) continue;
    items.push_back(std::move(line));
  }
  return items;
}

}  // namespace

std::optional<std::string> run_program(const std::vector<std::string>& args, std::string_view input,
                                       int timeout_ms) {
  // A socket for the input rather than a pipe: a helper that dies early
  // then cannot end us with SIGPIPE (MSG_NOSIGNAL).
  int in[2], out[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return std::nullopt;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return std::nullopt;
  }
  const pid_t pid = spawn(args, false, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return std::nullopt;
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string output;
  size_t sent = 0;
  int writer = in[1];
  if (input.empty()) {
    close(writer);
    writer = -1;
  }
  int status = 0;
  bool exited = false, output_open = true;
  auto drain = [&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<size_t>(n));
      } else {
        if (n == 0) output_open = false;
        if (n == 0 || errno != EINTR) return;
      }
    }
  };
  while (!exited || output_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      if (writer >= 0) close(writer);
      close(out[0]);
      return std::nullopt;
    }
    pollfd watched[2] = {{output_open ? out[0] : -1, POLLIN, 0}, {writer, POLLOUT, 0}};
    poll(watched, writer >= 0 ? 2 : 1, 20);
    if (output_open) drain();
    if (writer >= 0 && (watched[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = send(writer, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        close(writer);
        writer = -1;
      }
    }
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // Everything it wrote is in the pipe now; a process it left behind may
      // hold the pipe open for as long as it serves, so stop here.
      drain();
      output_open = false;
    }
  }
  if (writer >= 0) close(writer);
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

ClipboardImage clipboard_image_format() { return ClipboardImage::png; }

void set_clipboard_image(const std::string& bytes) {
  // The clipboard helper reads the picture, then leaves a process of its own
  // behind that serves it, so it stays pasteable after we exit.
  run_program(on_wayland() ? std::vector<std::string>{"wl-copy", "--type", "image/png"}
                           : std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", "image/png", "-i"},
              bytes);
}

ClipboardPhotos clipboard_photos() {
  ClipboardPhotos found;
  const std::optional<std::string> types =
      on_wayland() ? run_program({"wl-paste", "--list-types"})
                   : run_program({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
  if (!types) return found;
  std::vector<std::string> offered = listed_files(*types);
  auto offers = [&](const char* type) { return std::find(offered.begin(), offered.end(), type) != offered.end(); };
  // Files first: a file manager's copy is the photos themselves.
  for (const char* type : {"x-special/gnome-copied-files", "text/uri-list"}) {
    if (!offers(type)) continue;
    if (auto text = clipboard_as(type)) found.files = listed_files(*text);
    if (!found.files.empty()) return found;
  }
  for (const char* type : {"image/png", "image/bmp", "image/x-bmp"}) {
    if (!offers(type)) continue;
    if (auto bytes = clipboard_as(type); bytes && !bytes->empty()) {
      found.picture = std::move(*bytes);
      return found;
    }
  }
  return found;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    kill(static_cast<pid_t>(pid_), SIGTERM);
    wait_success(static_cast<pid_t>(pid_));
  }
  if (fd_ >= 0) close(fd_);
}

bool RunningProgram::start(const std::vector<std::string>& args) {
  if (args.empty() || pid_ > 0 || fd_ >= 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = spawn(args, false, -1, fds[1]);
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

void dpi_aware() {}

void set_program_id(std::string_view) {}

void dark_titlebar(std::uintptr_t, bool) {}

}  // namespace kelvaro::platform
