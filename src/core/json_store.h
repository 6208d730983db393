// JSON files in the data folder, written in one fixed format and replaced
// atomically so a reader never sees half a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelvaro::core {

// The store's text form: UTF-8, non-ASCII as itself, one member or element per
// line indented one space per level, ": " after names, no final newline.
std::string dump_json(const nlohmann::ordered_json& value);

// Writes the value's text form through write_file_atomic. Throws on failure
// (WriteError for the write); the old file is then untouched.
void write_json_atomic(const std::filesystem::path& path, const nlohmann::ordered_json& value);

// The value stored in data_path(name), or fallback when the file is missing,
// unreadable, not UTF-8 or not JSON. Never throws.
nlohmann::ordered_json load_json(std::string_view name, const nlohmann::ordered_json& fallback);
void save_json(std::string_view name, const nlohmann::ordered_json& value);

}  // namespace kelvaro::core
