// A fresh, empty home folder for one test: HOME and XDG_DATA_HOME point
// into a new temporary folder and are put back, and the folder removed,
// when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kelvaro::testing {

// Sets or unsets an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvaro-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// HOME and XDG_DATA_HOME in a new temporary folder while it lives.
class TempHome {
 public:
  TempHome()
      : root_(make_temp_dir()),
        home_env_("HOME", (root_ / "home").string()),
        xdg_env_("XDG_DATA_HOME", (root_ / "xdg").string()) {}
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path xdg_data_home() const { return root_ / "xdg"; }

 private:
  std::filesystem::path root_;
  ScopedEnv home_env_;
  ScopedEnv xdg_env_;
};

class TempHomeTest : public ::testing::Test {
 protected:
  const std::filesystem::path& root() const { return home_.root(); }
  std::filesystem::path home() const { return home_.home(); }
  std::filesystem::path xdg_data_home() const { return home_.xdg_data_home(); }

 private:
  TempHome home_;
};

}  // namespace kelvaro::testing
