#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/percent.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kelvaro::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PlatformTest, NormaliseResolvesStepsAndDoubledSeparators) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/home/u/Pictures/../out/a.png", "/home/u/out/a.png"},
      {"/home//u/./a.png", "/home/u/a.png"},
      {"/home/u/out/", "/home/u/out"},
      {"rel/x/../y", "rel/y"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise(c.in).string(), c.out) << c.in;
}

TEST(PlatformTest, PercentDecodeUndoesTheEncoder) {
  const std::string name = "/home/u/صور الرحلة/100% + IMG_0001.JPG";
  EXPECT_EQ(percent_decode(percent_encode(name, "/")), name);
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%d8%b5%D9%88%D8%B1", "صور"},  // either case of hex
      {"a+b", "a+b"},                    // "+" is no blank in a path
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(PlatformTest, ExecutablePathIsThisProgram) {
  const fs::path self = executable_path();
  EXPECT_TRUE(self.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(self));
}

// The runtime the model uses lies beside the programs; a missing library
// says why instead of failing silently.
TEST(PlatformTest, LibrariesLoadFromTheProgramsFolder) {
  EXPECT_EQ(program_dir(), executable_path().parent_path());
  std::string why;
  void* runtime = load_library(program_dir() / "libonnxruntime.so.1", why);
  ASSERT_NE(runtime, nullptr) << why;
  EXPECT_NE(library_symbol(runtime, "OrtGetApiBase"), nullptr);
  EXPECT_EQ(library_symbol(runtime, "NoSuchSymbolAnywhere"), nullptr);
  EXPECT_EQ(load_library(program_dir() / "libnothing-here.so", why), nullptr);
  EXPECT_NE(why.find("libnothing-here.so"), std::string::npos) << why;
}

TEST(PlatformTest, OpenFileTakesAnyName) {
  testing::TempHome home;
  const fs::path path = home.root() / "صورة ١.txt";
  std::FILE* out = open_file(path, "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("abc", out);
  std::fclose(out);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
  errno = 0;
  EXPECT_EQ(open_file(home.root() / "none" / "x", "wb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(PlatformTest, AppDataBaseFallsBackToThePasswordEntry) {
  testing::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(app_data_base(), fs::path(pw->pw_dir) / ".local" / "share");
}

// Fake desktop helpers, first on PATH: each records its arguments, one per
// NUL-terminated entry, to <name>.args beside it and exits with a set status.
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest()
      : root_(testing::make_temp_dir()),
        path_env_("PATH", (root_ / "bin").string() + ":" + std::getenv("PATH")) {
    fs::create_directory(root_ / "bin");
  }
  ~DesktopTest() override {
    // Give a late helper time to finish before its folder goes away.
    std::this_thread::sleep_for(100ms);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void fake(const std::string& name, int status) {
    const fs::path script = root_ / "bin" / name;
    const fs::path args = root_ / (name + ".args");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" << args.string()
                          << ".part'\n"
                          << "mv '" << args.string() << ".part' '" << args.string() << "'\n"
                          << "exit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // The arguments the helper was started with, waiting up to `wait` for it.
  std::optional<std::vector<std::string>> args_of(const std::string& name,
                                                  std::chrono::milliseconds wait = 5s) {
    const fs::path args = root_ / (name + ".args");
    for (auto waited = 0ms; waited < wait && !fs::exists(args); waited += 50ms) {
      std::this_thread::sleep_for(50ms);
    }
    if (!fs::exists(args)) return std::nullopt;
    std::ifstream in(args, std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> out;
    for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos;
         start = end + 1) {
      out.push_back(all.substr(start, end - start));
    }
    return out;
  }

  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  testing::ScopedEnv path_env_;
};

TEST_F(DesktopTest, OpenPathHandsTheExactPathAsOneArgument) {
  fake("xdg-open", 0);
  const fs::path file = root() / "صورة \"1\" $(touch pwned) 'x'.png";
  std::ofstream(file) << "x";

  open_path(file);

  const auto args = args_of("xdg-open");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{file.string()});
  EXPECT_FALSE(fs::exists(root() / "pwned"));
}

TEST_F(DesktopTest, OpenPathOfAMissingFileThrows) {
  fake("xdg-open", 0);
  EXPECT_THROW(open_path(root() / "missing.png"), std::runtime_error);
  EXPECT_FALSE(args_of("xdg-open", 300ms).has_value());
}

TEST_F(DesktopTest, OpenPathThrowsWhenNoOpenerCanStart) {
  testing::ScopedEnv empty_path("PATH", (root() / "bin").string());  // holds no xdg-open
  EXPECT_THROW(open_path(root()), std::runtime_error);
}

TEST_F(DesktopTest, ShowInFolderAsksTheFileManagerForTheItem) {
  fake("dbus-send", 0);
  fake("xdg-open", 0);
  const std::string folder = root().string() + "/my pics";  // mkdtemp names need no escaping

  show_in_folder(folder + "/sub/../صورة 1.png");

  const auto args = args_of("dbus-send");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{
                       "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                       "--type=method_call", "/org/freedesktop/FileManager1",
                       "org.freedesktop.FileManager1.ShowItems",
                       "array:string:file://" + root().string() +
                           "/my%20pics/%D8%B5%D9%88%D8%B1%D8%A9%201.png",
                       "string:"}));
  EXPECT_FALSE(args_of("xdg-open", 300ms).has_value()) << "no fallback after an answer";
}

TEST_F(DesktopTest, ShowInFolderOpensTheFolderWhenNoFileManagerAnswers) {
  fake("dbus-send", 1);
  fake("xdg-open", 0);

  show_in_folder(root().string() + "/a b//c/../x.png");

  const auto args = args_of("xdg-open");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{root().string() + "/a b"});
}

TEST_F(DesktopTest, ShowInFolderNeverThrows) {
  testing::ScopedEnv empty_path("PATH", (root() / "bin").string());  // no helpers at all
  EXPECT_NO_THROW(show_in_folder("relative/missing.png"));
}

}  // namespace
}  // namespace kelvaro::platform
