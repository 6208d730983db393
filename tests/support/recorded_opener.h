// Stands in for the desktop's opener (xdg-open) and for the file manager's
// bus call (dbus-send) while it lives: scripts put first on PATH that record
// the path they were asked to open or show, so a test can see what the
// program showed the user without a file manager or viewer.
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
    // Each script writes beside its record and moves it into place, so the
    // test never reads a record that exists but is still empty.
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record().string() +
                                                     ".part\" && mv \"" + record().string() + ".part\" \"" +
                                                     record().string() + "\"\n";
    std::filesystem::permissions(dir_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    // ShowItems gets the item as "array:string:file://…"; keep what follows "array:string:".
    std::ofstream(dir_ / "bin" / "dbus-send")
        << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in array:string:*) printf '%s' \"${a#array:string:}\" > \"" +
               shown().string() + ".part\" && mv \"" + shown().string() + ".part\" \"" + shown().string() +
               "\";; esac; done\n";
    std::filesystem::permissions(dir_ / "bin" / "dbus-send", std::filesystem::perms::owner_all);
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

  // The path opened since the last call, waiting up to about 10 s while pump
  // runs the event loop for the given milliseconds; "" when nothing was.
  std::string take(const std::function<void(int)>& pump) { return take_file(record(), pump); }
  // The same for an item shown selected in its folder: its path, or "".
  std::string take_shown(const std::function<void(int)>& pump) {
    const std::string uri = take_file(shown(), pump);
    std::string path;
    for (size_t i = uri.rfind("file://", 0) == 0 ? 7 : 0; i < uri.size(); ++i) {
      if (uri[i] == '%' && i + 2 < uri.size()) {
        path.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        path.push_back(uri[i]);
      }
    }
    return path;
  }
  // Whether anything was opened or shown, without waiting.
  bool any() const { return std::filesystem::exists(record()) || std::filesystem::exists(shown()); }

 private:
  static std::string take_file(const std::filesystem::path& file, const std::function<void(int)>& pump) {
    // The opener is a separate process: on a busy machine it can take seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) pump(20);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return text;
  }
  std::filesystem::path record() const { return dir_ / "opened"; }
  std::filesystem::path shown() const { return dir_ / "shown"; }
  std::filesystem::path dir_;
  std::optional<ScopedEnv> path_;
};

}  // namespace kelvaro::testing
