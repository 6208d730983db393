// Paths and the UTF-8 text the rest of the program speaks. On Windows a
// path's narrow string is in the ANSI code page, where Arabic letters become
// "?", so every conversion goes through core/utf8_path.h.
#include "core/utf8_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace kelvaro::core {
namespace {

namespace fs = std::filesystem;

TEST(Utf8Path, ArabicNamesMakeTheFileAndComeBackWhole) {
  testing::TempHome home;
  const std::string name = "صورة الرحلة ١ – نسخة.png";
  const fs::path path = home.root() / utf8_path(name);
  std::ofstream(path, std::ios::binary) << "x";
  ASSERT_TRUE(fs::exists(path));
  // The system lists the name it stored; it reads back as the same text.
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(home.root())) listed.push_back(utf8_string(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{name});
  EXPECT_EQ(utf8_string(path.parent_path() / utf8_path("ملف")), utf8_string(home.root()) + static_cast<char>(fs::path::preferred_separator) + "ملف");
}

#ifndef _WIN32
// Where the program's sources turn a path into text (or text into a path)
// they do it through the helper: path.string() and its generic twin are
// left only to the POSIX platform code, where the native encoding is UTF-8
// already.
TEST(Utf8Path, SourcesConvertPathsOnlyThroughTheHelper) {
  const fs::path src = fs::path(KELVARO_TEST_DATA).parent_path().parent_path() / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".cpp" && file.extension() != ".h")) continue;
    if (file.parent_path().filename() == "posix") continue;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      // Plain searches: GCC 12 warns inside <regex> under the sanitizers.
      if (line.find(".string()") != std::string::npos || line.find(".generic_string()") != std::string::npos) {
        found.push_back(fs::relative(file, src).string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  std::string all;
  for (const std::string& f : found) all += f + "\n";
  EXPECT_TRUE(found.empty()) << "use core::utf8_string() instead:\n" << all;
}
#endif

}  // namespace
}  // namespace kelvaro::core
