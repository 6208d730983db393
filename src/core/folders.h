// The per-user folders shared by every program of the family.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelvaro::core {

// Folder name shared by every program of the family.
inline constexpr std::string_view APP_FOLDER = "Quillnest";

// The application folder (link cache): <base>/Quillnest, made with any missing
// parent on every call. <base> is APPDATA (else home) on Windows, the XDG data
// home elsewhere. Throws std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path app_dir();

// <app_dir>/data/<name>; the data folder is made, the file need not exist.
std::filesystem::path data_path(std::string_view name);

}  // namespace kelvaro::core
