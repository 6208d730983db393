// The platform layer's behaviour that is the same on every system; the
// cases that only one system has are marked so (Windows: tests/windows).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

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
#include "core/utf8_path.h"
#include "platform/process.h"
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
  // With the system's own separators: backslashes on Windows.
  for (const auto& c : cases) EXPECT_EQ(normalise(c.in), std::filesystem::path(c.out).make_preferred()) << c.in;
}

TEST(PlatformTest, PercentDecodingUndoesTheEncoder) {
  const std::string name = "/tmp/صورة الرحلة+1 (نسخة)%.png";
  EXPECT_EQ(percent_decode(percent_encode(name, "/")), name);
  EXPECT_EQ(percent_decode("%d8%b5%20a+b"), "ص a+b");  // either case; "+" is kept
  EXPECT_EQ(percent_decode("100%"), "100%");            // "%" without two hex digits stays
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
}

// What Windows programs split their command line by: runs of backslashes
// are literal unless a quote follows them.
TEST(PlatformTest, WindowsCommandLineQuotesOnlyWhatNeedsIt) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--background", "Collage"}, "--background Collage"},
      {{"C:\\Program Files\\Kelvaro\\kelvaro.exe", "x"}, "\"C:\\Program Files\\Kelvaro\\kelvaro.exe\" x"},
      {{""}, "\"\""},
      {{"a\"b"}, "\"a\\\"b\""},
      {{"C:\\a b\\"}, "\"C:\\a b\\\\\""},            // a trailing backslash doubled before the quote
      {{"C:\\dir\\"}, "C:\\dir\\"},                      // unquoted: left as it is
      {{"\\\\\"x y"}, "\"\\\\\\\\\\\"x y\""},          // two backslashes then a quote: five then the quote
      {{"صورة ١.png", "tab\there"}, "\"صورة ١.png\" \"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.args), c.line) << c.line;
}

TEST(PlatformTest, AppDataBaseIsTheUsersDataFolder) {
  testing::TempHome home;  // XDG_DATA_HOME, or APPDATA on Windows
  EXPECT_EQ(app_data_base(), home.xdg_data_home());
}

#ifndef _WIN32
TEST(PlatformTest, RunProgramGivesWhatAProgramPrints) {
  // Bytes of every value, as a picture on the clipboard has them, in and out.
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7 % 256);
  EXPECT_EQ(run_program({"cat"}, bytes), bytes);
  EXPECT_EQ(run_program({"printf", "%s", "a b"}), "a b");  // arguments reach it as they are
  EXPECT_EQ(run_program({"false"}), std::nullopt);
  EXPECT_EQ(run_program({"kelvaro-no-such-program"}), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_program({"sleep", "10"}, "", 200), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A program that leaves a child behind holding its output is done when it exits.
  EXPECT_EQ(run_program({"sh", "-c", "printf done; sleep 10 &"}), "done");
}

#endif

// The program's own arguments, in UTF-8 on every system (the test program's
// command line holds no Arabic: the name is checked, and what argv says).
TEST(PlatformTest, ProgramArgumentsStartWithTheProgram) {
  char name[] = "kelvaro_tests";
  char* argv[] = {name, nullptr};
  const std::vector<std::string> args = program_arguments(1, argv);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args.front().find("kelvaro"), std::string::npos) << args.front();
}

TEST(PlatformTest, ExecutablePathIsThisProgram) {
  const fs::path self = executable_path();
  EXPECT_TRUE(self.is_absolute());
  EXPECT_TRUE(fs::is_regular_file(self));
}

#ifndef _WIN32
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

#endif

// A file:// address's path part names a drive's path on Windows; elsewhere
// it is the path as it stands.
TEST(PlatformTest, FileUriPathsNameLocalPaths) {
  EXPECT_EQ(path_of_file_uri("/home/ali/a b.jpg"), "/home/ali/a b.jpg");
#ifdef _WIN32
  EXPECT_EQ(path_of_file_uri("/C:/صور/a.jpg"), "C:/صور/a.jpg");
#else
  EXPECT_EQ(path_of_file_uri("/C:/صور/a.jpg"), "/C:/صور/a.jpg");
#endif
}

// Known digests, and the same digest whether the bytes come whole or in
// pieces (a model file is hashed a block at a time).
TEST(PlatformTest, Sha256GivesTheStandardDigests) {
  struct Case {
    std::string bytes, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    Sha256 whole;
    whole.add(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(whole.hex(), c.hex) << c.bytes;
    Sha256 pieces;
    for (char ch : c.bytes) pieces.add(&ch, 1);
    EXPECT_EQ(pieces.hex(), c.hex) << c.bytes;
  }
  const std::string million(1000000, 'a');
  Sha256 big;
  big.add(million.data(), million.size());
  EXPECT_EQ(big.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PlatformTest, OpenFileTakesAnyName) {
  testing::TempHome home;
  const fs::path path = home.root() / core::utf8_path("صورة ١.txt");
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

#ifndef _WIN32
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

#endif  // !_WIN32

}  // namespace
}  // namespace kelvaro::platform
