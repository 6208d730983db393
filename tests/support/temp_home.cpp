// Every test process gets a fresh home folder, so nothing a test does lands
// in the real user's data folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvaro-home-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

 private:
  std::string home_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new TempHome);

}  // namespace
