// The system helpers for tools that run unattended: the same cases on every
// system, with what each system stores looked at where it differs.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/utf8_path.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kelvaro::platform {
namespace {

namespace fs = std::filesystem;
using core::utf8_path;
using core::utf8_string;

[[maybe_unused]] std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A name no other run of the tests shares.
std::string unique(const std::string& base) {
  static std::mt19937_64 random{std::random_device{}()};
  return base + "-" + std::to_string(random());
}

TEST(SystemHelpers, DesktopExecLineQuotesAndEscapesAsEntriesWant) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"/usr/bin/kelvaro-collage", "--background", "Collage"}, "/usr/bin/kelvaro-collage --background Collage"},
      {{"/opt/My Tools/kelvaro", "x"}, "\"/opt/My Tools/kelvaro\" x"},
      {{"/opt/a\"b$c`d\\e"}, "\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},  // each escaped, then the backslashes again
      {{"100%", ""}, "100%% \"\""},
      {{"/home/u/برامج/كلفارو"}, "/home/u/برامج/كلفارو"},
      {{"a\nb"}, "\"a\\nb\""},  // one line
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_line(c.args), c.line) << c.line;
}

TEST(SystemHelpers, AppCommandIsThisProgramInQuotes) {
  EXPECT_EQ(app_command(), "\"" + utf8_string(executable_path()) + "\"");
}

// The stored start-up command of the tool, as the system keeps it.
std::string stored_start_up(const std::string& tool_class, const testing::TempHome& home) {
#ifdef _WIN32
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, utf8_path(RUN_KEY).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  wchar_t data[2048];
  DWORD size = sizeof data, type = 0;
  const std::wstring name = utf8_path(autostart_name(tool_class)).native();
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return utf8_string(fs::path(std::wstring(data, size / sizeof(wchar_t) - 1)));
#else
  const std::string entry = read_all(home.home() / ".config" / "autostart" / ("Quillnest-" + tool_class + ".desktop"));
  const auto exec = entry.find("\nExec=");
  if (exec == std::string::npos) return {};
  return entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
#endif
}

TEST(SystemHelpers, StartUpEntryIsWrittenReadAndRemoved) {
  testing::TempHome home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const std::string tool = unique("Collage");
  EXPECT_EQ(autostart_name("Collage"), "Quillnest Collage");
  EXPECT_FALSE(is_autostart(tool));
  EXPECT_NO_THROW(set_autostart(tool, false)) << "removing what is not there is fine";

  set_autostart(tool, true);
  EXPECT_TRUE(is_autostart(tool));
#ifdef _WIN32
  EXPECT_EQ(stored_start_up(tool, home), app_command() + " --background " + tool);
#else
  EXPECT_EQ(stored_start_up(tool, home), desktop_exec_line({executable_path().native(), "--background", tool}));
  const std::string entry = read_all(home.home() / ".config" / "autostart" / ("Quillnest-" + tool + ".desktop"));
  EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\nName=Quillnest " + tool + "\n", 0), 0u) << entry;
#endif
  set_autostart(tool, true);  // again: still one entry
  EXPECT_TRUE(is_autostart(tool));

  set_autostart(tool, false);
  EXPECT_FALSE(is_autostart(tool));
  EXPECT_EQ(stored_start_up(tool, home), "");
}

#ifndef _WIN32
TEST(SystemHelpers, StartUpEntryThatCannotBeWrittenIsReported) {
  testing::TempHome home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", utf8_string(home.root() / "config"));
  std::ofstream(home.root() / "config") << "a file in the way";
  EXPECT_THROW(set_autostart("Collage", true), std::system_error);
  EXPECT_FALSE(is_autostart("Collage"));
}
#endif

TEST(SystemHelpers, OneInstanceOfAJobAtATime) {
  const std::string job = unique("job");
  EXPECT_TRUE(single_instance(job));
  EXPECT_FALSE(single_instance(job)) << "held by this process";
  EXPECT_TRUE(single_instance(job + "-other"));
}

#ifndef _WIN32
// What single_instance gives in a process of its own.
bool in_child(const std::string& job) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(single_instance(job) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SystemHelpers, TheJobIsFreeAgainWhenItsProcessEnds) {
  testing::TempHome home;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", utf8_string(home.root()));
  const std::string job = unique("job");
  EXPECT_TRUE(in_child(job));
  EXPECT_TRUE(in_child(job)) << "the first child has exited";
  EXPECT_TRUE(single_instance(job));
  EXPECT_FALSE(in_child(job)) << "this process holds it";
}
#endif

TEST(SystemHelpers, RecycledFilesLeaveTheirFolder) {
  testing::TempHome home;
  fs::create_directories(home.root() / "pics");
  const fs::path photo = home.root() / "pics" / utf8_path("صورة ١.png");
  std::ofstream(photo) << "first";
  EXPECT_TRUE(recycle(photo));
  EXPECT_FALSE(fs::exists(photo));
  std::ofstream(photo) << "second";  // the same name again
  EXPECT_TRUE(recycle(photo));
  EXPECT_FALSE(fs::exists(photo));
  fs::create_directories(home.root() / "pics" / "album" / "inner");
  EXPECT_TRUE(recycle(home.root() / "pics" / "album"));
  EXPECT_FALSE(fs::exists(home.root() / "pics" / "album"));
  EXPECT_FALSE(recycle(home.root() / "pics" / utf8_path("ليست هنا.png")));
#ifndef _WIN32
  // The home trash keeps both under names of their own, each with its record.
  const fs::path trash = home.xdg_data_home() / "Trash";
  EXPECT_EQ(read_all(trash / "files" / "صورة ١.png"), "first");
  EXPECT_EQ(read_all(trash / "files" / "صورة ١ 2.png"), "second");
  EXPECT_TRUE(fs::is_directory(trash / "files" / "album" / "inner"));
  const std::string record = read_all(trash / "info" / "صورة ١ 2.png.trashinfo");
  const std::string path = "Path=" + home.root().native() + "/pics/%D8%B5%D9%88%D8%B1%D8%A9%20%D9%A1.png\n";
  EXPECT_EQ(record.rfind("[Trash Info]\n" + path + "DeletionDate=", 0), 0u) << record;
  EXPECT_EQ(record.size(), std::string("[Trash Info]\n" + path + "DeletionDate=2026-12-15T18:49:41\n").size());
#endif
}

#ifndef _WIN32
TEST(SystemHelpers, ElevationGoesThroughPkexecWithTheArgumentsAsTheyAre) {
  EXPECT_EQ(is_admin(), ::geteuid() == 0);
  testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  testing::ScopedEnv path("PATH", bin.native() + ":/usr/bin:/bin");
  // A pkexec that records its arguments and exits with the status asked.
  auto fake_pkexec = [&](int status) {
    std::ofstream(bin / "pkexec") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                  << (home.root() / "args").native() << "'\nexit " << status << "\n";
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
  };
  fake_pkexec(0);
  EXPECT_TRUE(run_as_admin("/usr/bin/apt-get", {"install", "a b", "$(touch pwned)"}));
  EXPECT_EQ(read_all(home.root() / "args"), "/usr/bin/apt-get\ninstall\na b\n$(touch pwned)\n");
  EXPECT_FALSE(fs::exists("pwned"));
  fake_pkexec(126);  // the user dismissed the prompt
  EXPECT_FALSE(run_as_admin("/bin/true", {}));
  fs::remove(bin / "pkexec");
  EXPECT_FALSE(run_as_admin("/bin/true", {}));
}
#else
TEST(SystemHelpers, ElevatingAMissingProgramFails) {
  EXPECT_FALSE(run_as_admin(utf8_path("C:\\لا يوجد\\none.exe"), {"a b"}));
}
#endif

}  // namespace
}  // namespace kelvaro::platform
