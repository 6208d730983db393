// Where a tool's outputs go so that no chosen photo is ever written over.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::core {

// The photos a batch was given. An output is compared with them by file
// system identity (device and file number; the file id on Windows), not by
// spelling, so another spelling of a source, a link to it or a source that
// lies in the output folder are all caught.
class Sources {
 public:
  // What write() does with a file already at the target that is no source:
  // the window replaces an earlier output; the command line, run many times
  // at once into one folder, keeps every file and takes the next free name.
  enum class Existing { replace, keep };

  Sources() = default;
  explicit Sources(std::vector<std::filesystem::path> paths, Existing existing = Existing::replace);
  // From the UTF-8 paths the tools keep.
  static Sources from_utf8(const std::vector<std::string>& paths, Existing existing = Existing::replace);

  // target, unless it is one of the sources; then the first of
  // "name (2).ext", "name (3).ext", ... that is no file yet.
  std::filesystem::path output_for(const std::filesystem::path& target) const;

  // Whether path is the same file as one of the sources.
  bool contains(const std::filesystem::path& path) const;

  // Writes bytes as the output meant for target and returns where they went:
  // never over a source; over an earlier output only under Existing::replace
  // (atomically, core::write_file_atomic); otherwise under the next free name
  // claimed exclusively (core::write_file_new). Throws WriteError.
  std::filesystem::path write(const std::filesystem::path& target, std::string_view bytes) const;

 private:
  std::vector<std::filesystem::path> paths_;
  Existing existing_ = Existing::replace;
};

}  // namespace kelvaro::core
