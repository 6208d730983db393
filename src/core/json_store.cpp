#include "core/json_store.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/folders.h"
#include "core/write_file.h"

namespace kelvaro::core {

namespace fs = std::filesystem;

std::string dump_json(const nlohmann::ordered_json& value) {
  // One space per level, non-ASCII kept as itself; a string that is not
  // UTF-8 throws rather than being written half-escaped.
  return value.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

void write_json_atomic(const fs::path& path, const nlohmann::ordered_json& value) {
  write_file_atomic(path, dump_json(value));  // a value with no text form fails before any file is touched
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
