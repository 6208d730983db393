// Where a tool's outputs go so that no chosen photo is ever written over.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvaro::core {

// The photos a batch was given. An output is compared with them by file
// system identity (device and file number; the file id on Windows), not by
// spelling, so another spelling of a source, a link to it or a source that
// lies in the output folder are all caught.
class Sources {
 public:
  Sources() = default;
  explicit Sources(std::vector<std::filesystem::path> paths);
  // From the UTF-8 paths the tools keep.
  static Sources from_utf8(const std::vector<std::string>& paths);

  // target, unless it is one of the sources; then the first of
  // "name (2).ext", "name (3).ext", ... that is no file yet.
  std::filesystem::path output_for(const std::filesystem::path& target) const;

  // Whether path is the same file as one of the sources.
  bool contains(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace kelvaro::core
