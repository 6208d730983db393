// The packaged files: the icon, brand images, built-in settings, models.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace kelvaro::core {

// The folder that holds the packaged files, for the running program. The
// KELVARO_RESOURCES environment variable, when set, names another folder;
// otherwise packaged_dir_for(platform::program_dir()).
const std::filesystem::path& packaged_dir();

// Where a program living in program_dir finds its packaged files, first that
// fits: in a build tree, the source tree's resources folder named by the note
// "resources-dir" beside the programs; the program's own folder when the
// files lie beside it (the Windows layout); "../share/kelvaro" when that
// folder exists (an install into a prefix: bin/ and share/kelvaro/); else
// the program's own folder.
std::filesystem::path packaged_dir_for(const std::filesystem::path& program_dir);

// packaged_dir() joined with the parts (UTF-8); the file need not exist.
std::filesystem::path resource(std::initializer_list<std::string_view> parts);

// Where a program living in program_dir finds a shared library it loads
// itself (ONNX Runtime): beside the program (a build tree, the Windows
// layout), else in the prefix's private "../lib/kelvaro" when it is there.
// Beside the program when neither holds it, for the message that names it.
std::filesystem::path private_library_for(const std::filesystem::path& program_dir,
                                          std::string_view name);

}  // namespace kelvaro::core
