// desktop_files <folder>: writes the menu entry of every tool of the list and
// the family's AppStream metainfo into the folder, at build time.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/desktop_files.h"
#include "tools/registry.h"

namespace {

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "desktop_files: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvaro;
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop_files FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  bool ok = true;
  for (const auto& tool : tools::TOOLS())
    ok = write(folder / shell::desktop_file_name(tool), shell::desktop_entry(tool)) && ok;
  ok = write(folder / (std::string(shell::APPSTREAM_ID) + ".metainfo.xml"), shell::metainfo(tools::TOOLS())) && ok;
  return ok ? 0 : 1;
}
