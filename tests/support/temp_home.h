// A fresh, empty home folder for one test: HOME and XDG_DATA_HOME point
// into a new temporary folder and are put back, and the folder removed,
// when the test ends. On Windows the same folders are USERPROFILE and
// APPDATA (with LOCALAPPDATA beside them).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "core/utf8_path.h"

namespace kelvaro::testing {

// An environment variable's value (UTF-8), or nothing when it is unset.
inline std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
  // The wide environment: the narrow one is in the ANSI code page.
  const std::wstring wide_name = core::utf8_path(name).native();
  if (const wchar_t* value = ::_wgetenv(wide_name.c_str())) return core::utf8_string(std::filesystem::path(value));
#else
  if (const char* value = std::getenv(name)) return std::string(value);
#endif
  return std::nullopt;
}

// Sets (UTF-8) or unsets an environment variable of this process.
inline void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable, as Windows has no empty ones.
  ::_wputenv_s(core::utf8_path(name).c_str(), value ? core::utf8_path(*value).c_str() : L"");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// Sets or unsets an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(get_env(name)) {
    set_env(name, value);
  }
  ~ScopedEnv() { set_env(name_.c_str(), old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A new folder of the system's temporary folder, named "kelvaro-" and six
// random letters or digits (what mkdtemp makes, on every system).
inline std::filesystem::path make_temp_dir(const char* prefix = "kelvaro-") {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += LETTERS[random() % (sizeof LETTERS - 1)];
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// HOME and XDG_DATA_HOME (USERPROFILE and APPDATA) in a new temporary
// folder while it lives.
class TempHome {
 public:
  TempHome()
      : root_(make_temp_dir()),
#ifdef _WIN32
        home_env_("USERPROFILE", core::utf8_string(root_ / "home")),
        xdg_env_("APPDATA", core::utf8_string(root_ / "xdg")),
        local_env_("LOCALAPPDATA", core::utf8_string(root_ / "local")) {
#else
        home_env_("HOME", core::utf8_string(root_ / "home")),
        xdg_env_("XDG_DATA_HOME", core::utf8_string(root_ / "xdg")) {
#endif
  }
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
#ifdef _WIN32
  ScopedEnv local_env_;
#endif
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
