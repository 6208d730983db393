// Linux and other freedesktop systems: XDG folders, xdg-open and the
// FileManager1 D-Bus interface.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/percent.h"
#include "platform/platform.h"

extern char** environ;

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {

// Starts argv[0], found on PATH, with argv passed as they are (no shell) and
// stdin from /dev/null (or from input_fd when given); quiet also sends its
// output there. The child gets a
// process group of its own so a Ctrl-C in our terminal does not reach the
// viewer it starts. Returns the pid, or -1 with errno set.
pid_t spawn(const std::vector<std::string>& args, bool quiet, int input_fd = -1) {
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
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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

ClipboardImage clipboard_image_format() { return ClipboardImage::png; }

void set_clipboard_image(const std::string& bytes) {
  // The clipboard helper reads the picture, then leaves a process of its own
  // behind that serves it, so it stays pasteable after we exit.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::vector<std::string> helper =
      wayland != nullptr && *wayland != '\0'
          ? std::vector<std::string>{"wl-copy", "--type", "image/png"}
          : std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", "image/png", "-i"};
  // A socket rather than a pipe: a helper that dies early then cannot end
  // us with SIGPIPE (MSG_NOSIGNAL).
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  const pid_t pid = spawn(helper, true, fds[0]);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fds[1], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fds[1]);
  wait_success(pid);
}

void dpi_aware() {}

void dark_titlebar(std::uintptr_t, bool) {}

}  // namespace kelvaro::platform
