// Paths from and to the UTF-8 text that Tk and the rest of the program use.
// (A plain std::string path would be read in the ANSI code page on Windows.)
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvaro::core {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_string(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace kelvaro::core
