#include "core/write_file.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "core/file_errors.h"
#include "core/utf8_path.h"
#include "platform/platform.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

namespace {

// A name for the temporary beside path. It does not grow with the target's
// name, so a target whose name is as long as the system allows can still be
// written. The exclusive create makes a clash harmless: the caller draws again.
fs::path temporary_beside(const fs::path& path) {
  static std::atomic<unsigned long long> drawn{0};
  thread_local std::mt19937_64 random([] {
    std::random_device device;
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<unsigned long long>(device()) << 32) ^ device() ^ now ^
           std::hash<std::thread::id>{}(std::this_thread::get_id());
  }());
  char name[48];
  std::snprintf(name, sizeof name, ".kelvaro-%016llx%04llx.tmp", static_cast<unsigned long long>(random()),
                drawn.fetch_add(1) & 0xffff);
  return path.parent_path() / name;
}

[[noreturn]] void fail(const fs::path& path, const char* step, const std::error_code& ec) {
  std::fprintf(stderr, "kelvaro: writing %s failed at %s: %s\n", utf8_string(path).c_str(), step,
               ec.message().c_str());
  const fs::path name = path.filename();
  std::string message = "مقدرناش نكتب الملف: " + utf8_string(name.empty() ? path : name);
  if (const std::string why = file_error_cause(ec); !why.empty()) message += " (" + why + ")";
  throw WriteError(message);
}

// The n-th name write_file_new tries: path itself, then "name (n).ext".
fs::path numbered(const fs::path& path, int n) {
  if (n == 1) return path;
  fs::path candidate = path.parent_path() / path.stem();
  candidate += " (" + std::to_string(n) + ")";
  candidate += path.extension();
  return candidate;
}

// Far more files of one name than anyone keeps: a folder that full is a fault.
constexpr int MOST_NUMBERED = 100000;

// A temporary beside path holding bytes, on the disk.
fs::path written_temporary(const fs::path& path, std::string_view bytes) {
  fs::path tmp;
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = temporary_beside(path);
    ec = platform::write_new_file(tmp, bytes);
    if (ec != std::errc::file_exists) break;
  }
  if (ec) {
    std::error_code ignored;
    // A clash means the name was someone else's file: leave it.
    if (ec != std::errc::file_exists) fs::remove(tmp, ignored);
    fail(path, "writing a temporary file", ec);
  }
  return tmp;
}

}  // namespace

fs::path write_file_new(const fs::path& path, std::string_view bytes) {
  const fs::path tmp = written_temporary(path, bytes);
  std::error_code ec, ignored;
  for (int n = 1; n <= MOST_NUMBERED; ++n) {
    const fs::path candidate = numbered(path, n);
    fs::create_hard_link(tmp, candidate, ec);
    if (ec == std::errc::file_exists) continue;
    if (ec == std::errc::operation_not_permitted || ec == std::errc::operation_not_supported ||
        ec == std::errc::function_not_supported) {
      // No hard links here (FAT, some network shares): claim the name by
      // creating it exclusively; it is written in place.
      fs::remove(tmp, ignored);
      for (; n <= MOST_NUMBERED; ++n) {
        const fs::path direct = numbered(path, n);
        ec = platform::write_new_file(direct, bytes);
        if (ec == std::errc::file_exists) continue;
        if (!ec) return direct;
        fs::remove(direct, ignored);
        fail(path, "writing the file", ec);
      }
      break;
    }
    fs::remove(tmp, ignored);
    if (ec) fail(path, "linking the temporary file", ec);
    return candidate;
  }
  fs::remove(tmp, ignored);
  fail(path, "choosing a free name", std::make_error_code(std::errc::file_exists));
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path tmp = written_temporary(path, bytes);
  std::error_code ec, ignored;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ignored);
    fail(path, "renaming the temporary file", ec);
  }
}

}  // namespace kelvaro::core
