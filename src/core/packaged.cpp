#include "core/packaged.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/utf8_path.h"
#include "platform/platform.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

const fs::path& packaged_dir() {
  // KELVARO_RESOURCES names another folder (tests, trying out new pictures).
  if (const char* other = std::getenv("KELVARO_RESOURCES"); other != nullptr && *other != '\0') {
    thread_local fs::path dir;
    dir = other;
    return dir;
  }
  static const fs::path dir = [] {
    fs::path exe_dir = platform::program_dir();
    // A build tree leaves a note beside its programs naming the source
    // tree's resources folder; an installed program has none.
    std::ifstream note(exe_dir / "resources-dir");
    std::string line;
    if (note && std::getline(note, line) && !line.empty()) return fs::path(line);
    return exe_dir;
  }();
  return dir;
}

fs::path resource(std::initializer_list<std::string_view> parts) {
  fs::path p = packaged_dir();
  for (auto part : parts) p /= utf8_path(part);
  return p;
}

}  // namespace kelvaro::core
