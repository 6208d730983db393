// The system helpers on freedesktop systems: XDG autostart, a lock file,
// the home trash, pkexec and the notification service.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "platform/percent.h"
#include "platform/platform.h"
#include "platform/posix/sd_bus.h"
#include "platform/posix/spawn.h"
#include "platform/process.h"
#include "platform/system.h"

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// home folder's default below it.
fs::path xdg_folder(const char* variable, const char* below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
    fs::path folder(value);
    if (folder.is_absolute()) return folder;
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/") / below_home;
}

fs::path autostart_file(std::string_view tool_class) {
  std::string name = autostart_name(tool_class);
  for (char& c : name) {
    if (c == ' ' || c == '/') c = '-';
  }
  return xdg_folder("XDG_CONFIG_HOME", ".config") / "autostart" / (name + ".desktop");
}

// Runs the arguments (no shell) on our terminal, waits, and gives the exit
// status; -1 when it could not start or did not exit by itself.
int run_and_wait(const std::vector<std::string>& args) {
  const pid_t pid = detail::spawn(args, {detail::INHERIT, detail::INHERIT, detail::INHERIT, false, false});
  return pid < 0 ? -1 : detail::wait_status(pid);
}

// Local time as the trash records it: 2026-12-15T18:49:41.
std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

bool is_admin() { return ::geteuid() == 0; }

bool run_as_admin(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"pkexec", program.native()};
  command.insert(command.end(), args.begin(), args.end());
  // pkexec says 126 when the user dismissed its prompt and 127 when not
  // allowed (or the program is missing).
  const int status = run_and_wait(command);
  return status >= 0 && status != 126 && status != 127;
}

bool admin_cmd(std::string_view command, bool) { return run_as_admin("/bin/sh", {"-c", std::string(command)}); }

void start_background_now(std::string_view tool_class) {
  const pid_t pid = detail::spawn({executable_path().native(), "--background", std::string(tool_class)},
                                  {detail::TO_NULL, detail::TO_NULL, detail::TO_NULL, false, true});
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "cannot start the background job");
  detail::reap_later(pid);
}

std::string app_command() { return "\"" + executable_path().native() + "\""; }

bool is_autostart(std::string_view tool_class) {
  std::error_code ec;
  return fs::is_regular_file(autostart_file(tool_class), ec);
}

void set_autostart(std::string_view tool_class, bool on) {
  const fs::path file = autostart_file(tool_class);
  if (!on) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return;
  }
  fs::create_directories(file.parent_path());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + autostart_name(tool_class) +
                            "\nExec=" + desktop_exec_line({executable_path().native(), "--background",
                                                           std::string(tool_class)}) +
                            "\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  // Whole or not at all: the session reads the folder at sign-in.
  fs::path part = file;
  part += ".part";
  fs::remove(part);
  if (std::error_code ec = write_new_file(part, entry)) throw std::system_error(ec, part.native());
  fs::rename(part, file);
}

bool recycle(const fs::path& path) {
  std::error_code ec;
  const fs::path item = fs::absolute(path, ec).lexically_normal();
  if (ec || !fs::exists(fs::symlink_status(item, ec)) || !item.has_filename()) return false;
  const fs::path trash = xdg_folder("XDG_DATA_HOME", ".local/share") / "Trash";
  fs::create_directories(trash / "files", ec);
  fs::create_directories(trash / "info", ec);
  if (ec) return false;
  // The record is made first and exclusively: it reserves the name.
  const std::string record = "[Trash Info]\nPath=" + percent_encode(item.native(), "/") +
                             "\nDeletionDate=" + deletion_date() + "\n";
  const std::string stem = item.stem().native(), extension = item.extension().native();
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? item.filename().native() : stem + " " + std::to_string(n) + extension;
    const fs::path info = trash / "info" / (name + ".trashinfo");
    const fs::path target = trash / "files" / name;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    if (std::error_code taken = write_new_file(info, record)) {
      if (taken == std::errc::file_exists) continue;
      return false;
    }
    if (::rename(item.c_str(), target.c_str()) == 0) return true;
    const int why = errno;
    fs::remove(info, ec);
    // Another file system has a trash of its own, which gio knows.
    return why == EXDEV && on_path("gio") && run_and_wait({"gio", "trash", "--", item.native()}) == 0;
  }
  return false;
}

bool single_instance(std::string_view job) {
  std::string name = "quillnest-" + std::string(job) + ".lock";
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path folder = runtime != nullptr && *runtime == '/' ? fs::path(runtime) : fs::temp_directory_path();
  const int fd = ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open, so held, until we exit
  const int why = errno;
  ::close(fd);
  return why != EWOULDBLOCK;
}

bool notify(std::string_view title, std::string_view message) {
  // A service that has to be started by the bus first answers within this.
  constexpr uint64_t NOTIFY_TIMEOUT_US = 5'000'000;
  const detail::SdBus* sd = detail::sd_bus_functions();
  if (sd == nullptr) return false;
  detail::Bus bus(*sd);
  if (sd->open_user(&bus.p) < 0) return false;
  detail::Message call(*sd), reply(*sd);
  const std::string app = executable_path().filename().native();
  const std::string summary(title), body(message);
  // No actions, no hints; the server's own display time (-1).
  if (sd->new_method_call(bus.p, &call.p, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                          "org.freedesktop.Notifications", "Notify") < 0 ||
      sd->append(call.p, "susssasa{sv}i", app.c_str(), 0u, "", summary.c_str(), body.c_str(), 0, 0, -1) < 0) {
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd->call(bus.p, call.p, NOTIFY_TIMEOUT_US, &error, &reply.p);
  if (r < 0) {
    std::fprintf(stderr, "kelvaro: no desktop notification: %s\n", detail::bus_error_text(*sd, error, r).c_str());
    return false;
  }
  sd->error_free(&error);
  return true;
}

void message_beep() {}

}  // namespace kelvaro::platform
