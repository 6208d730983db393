// Where a program finds its packaged files and the library it loads itself,
// in each layout it can be laid out in: a build tree, a Windows folder with
// everything side by side, and an install into a prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/packaged.h"
#include "core/utf8_path.h"
#include "support/temp_home.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class Packaged : public ::testing::Test {
 protected:
  fs::path root_ = testing::make_temp_dir();
  ~Packaged() override { fs::remove_all(root_); }
};

TEST_F(Packaged, EachLayoutFindsItsOwnFolder) {
  // A build tree: the note beside the programs wins over anything else there.
  const fs::path build = root_ / "build" / "bin";
  touch(build / "links.json");
  std::ofstream(build / "resources-dir") << core::utf8_string(root_ / "src" / "resources") << "\n";
  EXPECT_EQ(core::packaged_dir_for(build), root_ / "src" / "resources");

  // Windows: programs and packaged files side by side, even with a share
  // folder next door that belongs to something else.
  const fs::path flat = root_ / "flat" / "bin";
  touch(flat / "links.json");
  fs::create_directories(root_ / "flat" / "share" / "kelvaro");
  EXPECT_EQ(core::packaged_dir_for(flat), flat);

  // An install into a prefix: bin/ and share/kelvaro/.
  const fs::path prefix = root_ / "usr";
  touch(prefix / "share" / "kelvaro" / "links.json");
  fs::create_directories(prefix / "bin");
  EXPECT_EQ(core::packaged_dir_for(prefix / "bin"), prefix / "share" / "kelvaro");

  // Nothing anywhere: the program's own folder, where a missing file is
  // then looked for and not found.
  fs::create_directories(root_ / "bare");
  EXPECT_EQ(core::packaged_dir_for(root_ / "bare"), root_ / "bare");
}

TEST_F(Packaged, PrivateLibraryBesideTheProgramOrInThePrefix) {
  const std::string lib = "libonnxruntime.so.1";
  const fs::path beside = root_ / "flat";
  touch(beside / lib);
  touch(root_ / "lib" / "kelvaro" / lib);
  EXPECT_EQ(core::private_library_for(beside, lib), beside / lib);

  const fs::path prefix = root_ / "usr";
  touch(prefix / "lib" / "kelvaro" / lib);
  fs::create_directories(prefix / "bin");
  EXPECT_EQ(core::private_library_for(prefix / "bin", lib), prefix / "lib" / "kelvaro" / lib);

  // Missing everywhere: the path beside the program, for the message.
  fs::create_directories(root_ / "none" / "bin");
  EXPECT_EQ(core::private_library_for(root_ / "none" / "bin", lib), root_ / "none" / "bin" / lib);
}

}  // namespace
}  // namespace kelvaro
