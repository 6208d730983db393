/*
 * Checks how Sources::output_for() picks an output path that does not overwrite a source. A wanted
 * path that is one of the sources, however spelled or linked, gets the next free number; otherwise
 * it comes back unchanged, even when a file is already there.
 */
#include "core/outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace kelvaro::core {
namespace {

namespace fs = std::filesystem;

class OutputsTest : public testing::TempHomeTest {
 protected:
  // Returns the path so that a file can be made inside a table row.
  fs::path put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "photo";
    return path;
  }
};

TEST_F(OutputsTest, AnOutputThatIsASourceByAnySpellingTakesTheNextFreeName) {
  const fs::path out = root() / "out";
  const fs::path chosen = put(out / "a.jpg");
  put(out / "a (2).jpg");  // an earlier output that is no source
#ifdef _WIN32
  fs::create_hard_link(chosen, root() / "link.jpg");  // symbolic links need a privilege there
#else
  fs::create_symlink(chosen, root() / "link.jpg");
#endif
  struct Case {
    const char* name;
    std::vector<fs::path> sources;
    fs::path want;
  };
  // The row with b/a.jpg shares only the file name with the target, so it shows that whole paths
  // count, not names.
  const Case cases[] = {
      {"the same path", {chosen}, out / "a (3).jpg"},
      {"another spelling", {root() / "out" / ".." / "out" / "." / "a.jpg"}, out / "a (3).jpg"},
      {"a link to it", {root() / "link.jpg"}, out / "a (3).jpg"},
      {"not among the sources", {put(root() / "b" / "a.jpg")}, out / "a.jpg"},
      {"no sources", {}, out / "a.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sources(c.sources).output_for(out / "a.jpg"), c.want);
  }
  // A target that does not exist yet is free; names without an extension work.
  EXPECT_EQ(Sources({chosen}).output_for(out / "new.jpg"), out / "new.jpg");
  const fs::path bare = put(out / "README");
  EXPECT_EQ(Sources({bare}).output_for(bare), out / "README (2)");
}

}  // namespace
}  // namespace kelvaro::core
