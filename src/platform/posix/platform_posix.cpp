// Linux and other freedesktop systems: XDG folders, xdg-open and the
// FileManager1 D-Bus interface.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "platform/posix/spawn.h"
#include "platform/process.h"

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {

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

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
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
  const pid_t pid = detail::spawn({"xdg-open", path.string()}, {});
  if (pid < 0) {
    throw std::runtime_error(std::string("Cannot start xdg-open: ") + std::strerror(errno));
  }
  detail::reap_later(pid);
}

void open_url(const std::string& url) {
  const pid_t pid = detail::spawn({"xdg-open", url}, detail::QUIET);
  if (pid >= 0) detail::reap_later(pid);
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
      const pid_t pid = detail::spawn(ask_file_manager, detail::QUIET);
      if (pid > 0 && detail::wait_success(pid)) return;
      // No file manager answers on the bus: open the folder instead.
      const pid_t opener = detail::spawn({"xdg-open", folder}, {});
      if (opener > 0) detail::wait_success(opener);
    }).detach();
  } catch (const std::system_error&) {
    // Showing the folder is a courtesy; nothing to report.
  }
}

std::string path_of_file_uri(std::string decoded) { return decoded; }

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

void dpi_aware() {}

void set_program_id(std::string_view) {}

void dark_titlebar(std::uintptr_t, bool) {}

}  // namespace kelvaro::platform
