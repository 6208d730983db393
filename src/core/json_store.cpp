#include "core/json_store.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/folders.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

std::string dump_json(const nlohmann::ordered_json& value) {
  // One space per level, non-ASCII kept as itself; a string that is not
  // UTF-8 throws rather than being written half-escaped.
  return value.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

void write_json_atomic(const fs::path& path, const nlohmann::ordered_json& value) {
  const std::string text = dump_json(value);  // fails before any file is touched
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw fs::filesystem_error("cannot create file", tmp,
                                 std::make_error_code(std::errc::permission_denied));
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    out.close();
    if (out.fail()) {
      throw fs::filesystem_error("cannot write file", tmp,
                                 std::make_error_code(std::errc::io_error));
    }
  }
  // Only a complete file replaces the old one, in a single rename.
  fs::rename(tmp, path);
}

nlohmann::ordered_json load_json(std::string_view name, const nlohmann::ordered_json& fallback) {
  try {
    std::ifstream in(data_path(name), std::ios::binary);
    if (!in) return fallback;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return fallback;
    // The parser rejects malformed UTF-8 as well as malformed JSON.
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
    if (value.is_discarded()) return fallback;
    return value;
  } catch (...) {
    return fallback;
  }
}

void save_json(std::string_view name, const nlohmann::ordered_json& value) {
  write_json_atomic(data_path(name), value);
}

}  // namespace kelvaro::core
