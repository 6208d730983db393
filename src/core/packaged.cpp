#include "core/packaged.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/utf8_path.h"
#include "platform/platform.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

namespace {

// The installed layout under a prefix: programs in bin/, the packaged files
// and the private libraries in folders named after the family.
constexpr const char* SHARE_DIR = "../share/kelvaro";
constexpr const char* LIB_DIR = "../lib/kelvaro";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path packaged_dir_for(const fs::path& program_dir) {
  // A build tree leaves a note beside its programs naming the source
  // tree's resources folder; an installed program has none.
  std::ifstream note(program_dir / "resources-dir");
  std::string line;
  if (note && std::getline(note, line) && !line.empty()) return utf8_path(line);
  // The built-in settings are always packaged, so they tell the layout.
  if (is_file(program_dir / "links.json")) return program_dir;
  std::error_code ec;
  const fs::path shared = (program_dir / SHARE_DIR).lexically_normal();
  if (fs::is_directory(shared, ec)) return shared;
  return program_dir;
}

const fs::path& packaged_dir() {
  // KELVARO_RESOURCES names another folder (tests, trying out new pictures).
  if (const char* other = std::getenv("KELVARO_RESOURCES"); other != nullptr && *other != '\0') {
    thread_local fs::path dir;
    dir = other;
    return dir;
  }
  static const fs::path dir = packaged_dir_for(platform::program_dir());
  return dir;
}

fs::path resource(std::initializer_list<std::string_view> parts) {
  fs::path p = packaged_dir();
  for (auto part : parts) p /= utf8_path(part);
  return p;
}

fs::path private_library_for(const fs::path& program_dir, std::string_view name) {
  const fs::path beside = program_dir / utf8_path(name);
  if (is_file(beside)) return beside;
  const fs::path installed = (program_dir / LIB_DIR / utf8_path(name)).lexically_normal();
  if (is_file(installed)) return installed;
  return beside;
}

}  // namespace kelvaro::core
