#include "core/outputs.h"

#include <system_error>
#include <utility>

#include "core/utf8_path.h"
#include "core/write_file.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

Sources::Sources(std::vector<fs::path> paths, Existing existing)
    : paths_(std::move(paths)), existing_(existing) {}

Sources Sources::from_utf8(const std::vector<std::string>& paths, Existing existing) {
  std::vector<fs::path> converted;
  converted.reserve(paths.size());
  for (const std::string& p : paths) converted.push_back(utf8_path(p));
  return Sources(std::move(converted), existing);
}

bool Sources::contains(const fs::path& path) const {
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  for (const fs::path& source : paths_) {
    if (fs::equivalent(path, source, ec)) return true;
  }
  return false;
}

fs::path Sources::output_for(const fs::path& target) const {
  if (!contains(target)) return target;
  const fs::path folder = target.parent_path();
  const fs::path stem = target.stem(), extension = target.extension();
  for (int n = 2;; ++n) {
    fs::path candidate = folder / stem;
    candidate += " (" + std::to_string(n) + ")";
    candidate += extension;
    // A name that cannot even be looked at is taken too: the write then
    // fails and says so.
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

fs::path Sources::write(const fs::path& target, std::string_view bytes) const {
  // A source holds its name, so the exclusive write passes over it by itself,
  // and two processes never take the same next name.
  if (existing_ == Existing::keep || contains(target)) return write_file_new(target, bytes);
  write_file_atomic(target, bytes);
  return target;
}

}  // namespace kelvaro::core
