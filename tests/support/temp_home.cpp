// Every test process gets a fresh home folder, so nothing a test does lands
// in the real user's data folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/utf8_path.h"
#include "support/temp_home.h"

namespace {

class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      home_ = kelvaro::testing::make_temp_dir("kelvaro-home-");
    } catch (const std::exception&) {
      return;
    }
    using kelvaro::core::utf8_string;
#ifdef _WIN32
    kelvaro::testing::set_env("USERPROFILE", utf8_string(home_));
    kelvaro::testing::set_env("APPDATA", utf8_string(home_ / "AppData" / "Roaming"));
    kelvaro::testing::set_env("LOCALAPPDATA", utf8_string(home_ / "AppData" / "Local"));
#else
    kelvaro::testing::set_env("HOME", utf8_string(home_));
    kelvaro::testing::set_env("XDG_DATA_HOME", std::nullopt);
#endif
  }
  void TearDown() override {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new TempHome);

}  // namespace
