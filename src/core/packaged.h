// The packaged files: the icon, brand images, built-in settings, models.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace kelvaro::core {

// The folder that holds the packaged files: the folder beside the installed
// program, or the source tree's resources folder for a program in a build tree.
// The KELVARO_RESOURCES environment variable, when set, names another folder.
const std::filesystem::path& packaged_dir();

// packaged_dir() joined with the parts (UTF-8); the file need not exist.
std::filesystem::path resource(std::initializer_list<std::string_view> parts);

}  // namespace kelvaro::core
