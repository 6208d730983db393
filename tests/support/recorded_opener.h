// Stands in for the desktop's opener (xdg-open) while it lives: a script put
// first on PATH that records the path it was asked to open, so a test can see
// what the program showed the user without a file manager or viewer.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace kelvaro::testing {

class RecordedOpener {
 public:
  RecordedOpener() : dir_(make_temp_dir()) {
    std::filesystem::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record().string() + "\"\n";
    std::filesystem::permissions(dir_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  ~RecordedOpener() {
    path_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RecordedOpener(const RecordedOpener&) = delete;
  RecordedOpener& operator=(const RecordedOpener&) = delete;

  // The path opened since the last call, waiting up to about 2 s while pump
  // runs the event loop for the given milliseconds; "" when nothing was.
  std::string take(const std::function<void(int)>& pump) {
    for (int i = 0; i < 100 && !std::filesystem::exists(record()); ++i) pump(20);
    std::ifstream in(record());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::error_code ec;
    std::filesystem::remove(record(), ec);
    return text;
  }
  // Whether anything was opened, without waiting.
  bool any() const { return std::filesystem::exists(record()); }

 private:
  std::filesystem::path record() const { return dir_ / "opened"; }
  std::filesystem::path dir_;
  std::optional<ScopedEnv> path_;
};

}  // namespace kelvaro::testing
