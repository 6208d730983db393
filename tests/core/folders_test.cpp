/*
 * Checks where app_dir() and data_path() place the program's folder, and that asking for a path
 * makes the folders but not the file it names. The fixture supplies a temporary home, and the
 * fallback tests change one environment variable for each pass of a loop. The other tests cover a
 * second call, a blocked folder and a non-ASCII name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/folders.h"
#include "core/utf8_path.h"
#include "support/temp_home.h"

namespace kelvaro::core {
namespace {

namespace fs = std::filesystem;

class FoldersTest : public testing::TempHomeTest {};

// XDG_DATA_HOME, or APPDATA on Windows.
TEST_F(FoldersTest, MadeBelowTheXdgDataHome) {
  EXPECT_EQ(app_dir(), xdg_data_home() / "Quillnest");
  EXPECT_EQ(data_path("silueta.onnx"), xdg_data_home() / "Quillnest" / "data" / "silueta.onnx");
  EXPECT_TRUE(fs::is_directory(xdg_data_home() / "Quillnest" / "data"));
  EXPECT_FALSE(fs::exists(xdg_data_home() / "Quillnest" / "data" / "silueta.onnx"));
}

#ifdef _WIN32
TEST_F(FoldersTest, WithoutAppDataMadeBelowTheProfileFolder) {
  // A null entry is passed on as nullopt and "" as an empty string; both must lead to the profile
  // folder.
  for (const char* appdata : {static_cast<const char*>(nullptr), ""}) {
    testing::ScopedEnv env("APPDATA", appdata ? std::optional<std::string>(appdata) : std::nullopt);
    EXPECT_EQ(data_path("x.json"), home() / "Quillnest" / "data" / "x.json");
    EXPECT_TRUE(fs::is_directory(home() / "Quillnest" / "data"));
  }
}
#else
TEST_F(FoldersTest, WithoutXdgDataHomeMadeBelowTheHomeFolder) {
  // A relative value must be ignored like an unset or empty one, not resolved against the current
  // directory.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/share"}) {
    testing::ScopedEnv env("XDG_DATA_HOME",
                           xdg ? std::optional<std::string>(xdg) : std::nullopt);
    EXPECT_EQ(data_path("x.json"), home() / ".local" / "share" / "Quillnest" / "data" / "x.json");
    EXPECT_TRUE(fs::is_directory(home() / ".local" / "share" / "Quillnest" / "data"));
  }
}
#endif

TEST_F(FoldersTest, ExistingFolderAndItsFilesAreKept) {
  const fs::path file = data_path("keep.txt");
  std::ofstream(file) << "kept";
  EXPECT_EQ(data_path("keep.txt"), file);
  EXPECT_EQ(fs::file_size(file), 4u);
}

TEST_F(FoldersTest, FolderThatCannotBeMadeIsReported) {
  // The parent has to exist first: without it the stream would fail silently and leave no file to
  // block the folder.
  fs::create_directories(xdg_data_home());
  std::ofstream(xdg_data_home() / "Quillnest") << "a file in the way";
  EXPECT_THROW(app_dir(), fs::filesystem_error);
  EXPECT_THROW(data_path("x.json"), fs::filesystem_error);
}

TEST_F(FoldersTest, ArabicFileNamesSurvive) {
  EXPECT_EQ(utf8_string(data_path("ملف.json").filename()), "ملف.json");
}

}  // namespace
}  // namespace kelvaro::core
