// The one way the program writes a file: whole or not at all.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace kelvaro::core {

// A write that failed. The message is a short Arabic sentence naming the file
// and, when known, the cause (no space, no permission, no such folder); the
// system's own wording goes to stderr.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes bytes to a temporary file of a name no other writer uses, in path's
// folder, puts it on the disk and only then renames it over path, so a reader
// sees the old file or the whole new one, two writers never share a
// temporary, and a file the user happens to have named "<target>.tmp" is
// never touched. On failure the temporary is removed, path is as it was, and
// WriteError is thrown.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Writes bytes under the first of path, "name (2).ext", "name (3).ext", ...
// that no file holds, and returns that name. Nothing is ever replaced. The
// whole file is made under a temporary name first and the final name is
// claimed by a hard link, which the system refuses when the name is taken, so
// any number of processes writing to the same name at once each get a name
// of their own, and a reader never sees part of a file. Where the file system
// has no hard links the final name is created exclusively and written in
// place. Throws WriteError; nothing is left behind then.
std::filesystem::path write_file_new(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelvaro::core
