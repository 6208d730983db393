// The system helpers for tools that run unattended or work with the system:
// the same cases on every system, with what each system stores looked at
// where it differs.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/session_bus.h"
#endif

#include "core/commands.h"
#include "core/utf8.h"
#include "core/utf8_path.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace kelvaro::platform {
namespace {

namespace fs = std::filesystem;
using core::utf8_path;
using core::utf8_string;

// Binary mode keeps line ends as they were written. A file that cannot be opened reads as an empty
// string, which stored_start_up takes as no entry. The callers are all in the branches for systems
// other than Windows, hence the unused mark.
[[maybe_unused]] std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A name no other run of the tests shares.
std::string unique(const std::string& base) {
  // Seeded once per process, then each call draws the next number, so names differ within a run as
  // well as between runs.
  static std::mt19937_64 random{std::random_device{}()};
  return base + "-" + std::to_string(random());
}

#ifndef _WIN32
// Stand-in programs in a folder put first on PATH, in a temporary home:
// each writes its arguments, one a line, to a file, then runs the rest of
// its script.
class StandIns {
 public:
  // The member initialisers have already run here, so bin_ has its path and PATH names the folder
  // before the folder exists.
  StandIns() { fs::create_directories(bin_); }
  void install(const std::string& name, const std::string& then) {
    // The redirection covers the whole loop, so each start replaces the record instead of adding
    // to it. Arguments "a b" and "c" leave "a b\nc\n"; a start without arguments leaves an empty
    // file.
    std::ofstream(bin_ / name) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                               << (home_.root() / "args").native() << "'\n"
                               << then;
    // The temporary stream above is closed at the end of its statement, so the script is complete
    // before it becomes executable. Without the execute bit it could not be started by name.
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  void remove(const std::string& name) { fs::remove(bin_ / name); }
  // The arguments the last one started was given.
  std::string args() const { return read_all(home_.root() / "args"); }
  const fs::path& root() const { return home_.root(); }

 private:
  // Declared first because bin_ and path_ are built from it. Members are destroyed in reverse, so
  // path_ goes while the folder is still there.
  testing::TempHome home_;
  fs::path bin_ = home_.root() / "bin";
  // Replaces the caller's PATH instead of extending it. The two system folders stay so that
  // scripts still find tools such as cat.
  testing::ScopedEnv path_{"PATH", bin_.native() + ":/usr/bin:/bin"};
};
#endif

// Two layers of escaping meet here. Quoting puts a backslash before a quote, dollar, backtick or
// backslash, then the entry's string rules double each backslash: a quote ends up behind two
// backslashes, and one backslash becomes four. A percent sign is doubled because a single one
// starts a field code, and an empty argument needs its quotes to survive at all.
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

// The quotes keep a path with spaces in one piece. The start-up test builds its expected Windows
// command on this value.
TEST(SystemHelpers, AppCommandIsThisProgramInQuotes) {
  EXPECT_EQ(app_command(), "\"" + utf8_string(executable_path()) + "\"");
}

// The stored start-up command of the tool, as the system keeps it.
std::string stored_start_up(const std::string& tool_class, const testing::TempHome& home) {
#ifdef _WIN32
  HKEY key = nullptr;
  // A missing key, a missing value and a value of another type all give an empty string, so the
  // caller can compare with "" after removal.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, utf8_path(RUN_KEY).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  wchar_t data[2048];
  // The size is in bytes both ways: it goes in as the buffer's room and comes back as the length
  // of the data. A value too long for the buffer fails the query and reads as no entry.
  DWORD size = sizeof data, type = 0;
  const std::wstring name = utf8_path(autostart_name(tool_class)).native();
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  // The stored length counts the terminator, which is taken off: "ab" is 6 bytes, so 3 units less
  // 1 gives 2 characters.
  return utf8_string(fs::path(std::wstring(data, size / sizeof(wchar_t) - 1)));
#else
  const std::string entry = read_all(home.home() / ".config" / "autostart" / ("Quillnest-" + tool_class + ".desktop"));
  // The leading newline ties the key to the start of a line, so a key that merely ends in Exec,
  // such as TryExec, does not match.
  const auto exec = entry.find("\nExec=");
  if (exec == std::string::npos) return {};
  // The match starts at the newline before the key and is 6 characters long. In "A\nExec=run\n"
  // exec is 1, the value starts at 7 and the next newline is at 10, so the length is 10 - 1 - 6 =
  // 3. Without a final newline the length is huge and substr stops at the end of the text.
  return entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
#endif
}

TEST(SystemHelpers, StartUpEntryIsWrittenReadAndRemoved) {
  testing::TempHome home;
  // With the variable unset the entry belongs under .config in the temporary home, which is where
  // stored_start_up looks.
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  // On Windows the entry goes into the current user's real registry key, which the temporary home
  // does not replace, so a fixed name could meet an entry already there.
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
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
  // on a match, npos otherwise.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\nType=Application\nName=Quillnest " + tool + "\n", 0), 0u) << entry;
#endif
  set_autostart(tool, true);  // again: still one entry
  EXPECT_TRUE(is_autostart(tool));

  set_autostart(tool, false);
  EXPECT_FALSE(is_autostart(tool));
  // Looks at the storage itself, so the removal does not rest on is_autostart alone.
  EXPECT_EQ(stored_start_up(tool, home), "");
}

#ifndef _WIN32
TEST(SystemHelpers, StartUpEntryThatCannotBeWrittenIsReported) {
  testing::TempHome home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", utf8_string(home.root() / "config"));
  // A regular file stands where the configuration folder should be, so nothing can be created
  // beneath it. Unlike a folder without write permission, this also stops root.
  std::ofstream(home.root() / "config") << "a file in the way";
  EXPECT_THROW(set_autostart("Collage", true), std::system_error);
  EXPECT_FALSE(is_autostart("Collage"));
}
#endif

// The lines the background jobs this test started wrote, once there are
// that many (or after 20 s).
std::vector<std::string> job_lines(const fs::path& record, size_t count) {
  std::vector<std::string> lines;
  // 1000 rounds of 20 ms make the 20 s. Each round reads the file again from the start, hence the
  // clearing. On a timeout the list comes back short, so callers check its size before indexing.
  for (int i = 0; i < 1000 && lines.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines.clear();
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

TEST(SystemHelpers, TheBackgroundJobStartsAtOnceOnItsOwn) {
  testing::TempHome home;
  const fs::path record = home.root() / "jobs";
  // The started program inherits the environment, which is how it learns where to leave its line.
  // The variable must therefore be set before the start.
  testing::ScopedEnv env("KELVARO_TEST_JOB_RECORD", utf8_string(record));
  start_background_now("Collage");
  const std::vector<std::string> lines = job_lines(record, 1);
  ASSERT_EQ(lines.size(), 1u) << "this program, started with --background Collage";
#ifdef _WIN32
  EXPECT_EQ(lines[0], "Collage ");
#else
  // The line holds the tool, the process id and the session id, as in "Collage 4321 4321". A
  // process whose session id equals its own id leads that session.
  std::istringstream fields(lines[0]);
  std::string tool;
  pid_t pid = 0, session = 0;
  fields >> tool >> pid >> session;
  EXPECT_EQ(tool, "Collage");
  EXPECT_EQ(session, pid) << "a session of its own, apart from ours";
  // Once it has ended it is reaped: no zombie stays in the process table.
  const fs::path entry = "/proc/" + std::to_string(pid);
  // Waits up to 5 s, since the job may still be running when its line appears. A zombie keeps its
  // /proc entry until its parent collects it, so only a reaped job makes the entry vanish.
  for (int i = 0; i < 250 && fs::exists(entry); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(entry));
#endif
}

// The first call takes the job and the process keeps it, so even a second call from the same
// process is refused. The last call shows that the hold goes by name.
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
  // The answer travels back as the exit status, 0 for true. _exit skips the exit handlers and
  // buffered output copied from the test process, which would otherwise run or be printed twice.
  if (pid == 0) ::_exit(single_instance(job) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal counts as false, not as having got the job.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SystemHelpers, TheJobIsFreeAgainWhenItsProcessEnds) {
  testing::TempHome home;
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", utf8_string(home.root()));
  const std::string job = unique("job");
  EXPECT_TRUE(in_child(job));
  EXPECT_TRUE(in_child(job)) << "the first child has exited";
  // Must come after the two children: from here on this process holds the job, which is what makes
  // the last child fail.
  EXPECT_TRUE(single_instance(job));
  EXPECT_FALSE(in_child(job)) << "this process holds it";
}
#endif

TEST(SystemHelpers, RecycledFilesLeaveTheirFolder) {
  testing::TempHome home;
  fs::create_directories(home.root() / "pics");
  // The space and the Arabic letters and digit make the trash record below need percent-encoding.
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
  // A path that does not exist gives false, not an exception.
  EXPECT_FALSE(recycle(home.root() / "pics" / utf8_path("ليست هنا.png")));
#ifndef _WIN32
  // The home trash keeps both under names of their own, each with its record.
  const fs::path trash = home.xdg_data_home() / "Trash";
  EXPECT_EQ(read_all(trash / "files" / "صورة ١.png"), "first");
  // On a name clash the number goes before the extension, so the file keeps its type.
  EXPECT_EQ(read_all(trash / "files" / "صورة ١ 2.png"), "second");
  EXPECT_TRUE(fs::is_directory(trash / "files" / "album" / "inner"));
  const std::string record = read_all(trash / "info" / "صورة ١ 2.png.trashinfo");
  // The record keeps the original name, without the added 2, as percent-encoded UTF-8: the first
  // letter is the bytes D8 B5 and the space is %20, while slashes stay as they are.
  const std::string path = "Path=" + home.root().native() + "/pics/%D8%B5%D9%88%D8%B1%D8%A9%20%D9%A1.png\n";
  EXPECT_EQ(record.rfind("[Trash Info]\n" + path + "DeletionDate=", 0), 0u) << record;
  // The date changes from run to run, so only its length is compared: 19 characters and a newline,
  // with nothing after them.
  EXPECT_EQ(record.size(), std::string("[Trash Info]\n" + path + "DeletionDate=2026-12-15T18:49:41\n").size());
#endif
}

#ifndef _WIN32
TEST(SystemHelpers, ElevationGoesThroughPkexecWithTheArgumentsAsTheyAre) {
  EXPECT_EQ(is_admin(), ::geteuid() == 0);
  StandIns programs;
  // A pkexec that exits with the status asked.
  programs.install("pkexec", "exit 0\n");
  // A shell on the way would split the second argument at its space and run the third. Each must
  // arrive as one line of the record.
  EXPECT_TRUE(run_as_admin("/usr/bin/apt-get", {"install", "a b", "$(touch pwned)"}));
  EXPECT_EQ(programs.args(), "/usr/bin/apt-get\ninstall\na b\n$(touch pwned)\n");
  // The relative path is looked up in the test's working folder, where the touch would have left
  // its file had the argument been run.
  EXPECT_FALSE(fs::exists("pwned"));
  programs.install("pkexec", "exit 126\n");  // the user dismissed the prompt
  EXPECT_FALSE(run_as_admin("/bin/true", {}));
  programs.remove("pkexec");
  EXPECT_FALSE(run_as_admin("/bin/true", {}));
}

TEST(SystemHelpers, AnAdminCommandRunsInTheInterpreterThroughPkexec) {
  StandIns programs;
  // The command has quotes, a redirection and Arabic text of its own, so it works only if it
  // reaches the interpreter as a single argument.
  const std::string command = "echo 'تم' > '" + (programs.root() / "done").native() + "'";
  // A pkexec that runs what it is given, as when the user grants it.
  programs.install("pkexec", "exec \"$@\"\n");
  EXPECT_TRUE(admin_cmd(command));
  EXPECT_EQ(programs.args(), "/bin/sh\n-c\n" + command + "\n");
  // Read straight after the call, so admin_cmd has to return only once the command has finished.
  EXPECT_EQ(read_all(programs.root() / "done"), "تم\n");
  programs.install("pkexec", "exit 126\n");
  EXPECT_FALSE(admin_cmd(command, false));
}

// What the notification service on the test's private bus was sent.
std::vector<nlohmann::json> notifications(const testing::SessionBus& bus) {
  // The service leaves one JSON object a line. A file not yet written gives an empty list, and a
  // line that is not JSON throws and fails the test.
  std::vector<nlohmann::json> sent;
  std::ifstream in(bus.dir() / "notifications.jsonl");
  for (std::string line; std::getline(in, line);) sent.push_back(nlohmann::json::parse(line));
  return sent;
}

TEST(SystemHelpers, NotificationsGoToTheDesktopsService) {
  testing::SessionBus bus;
  // Has to run before the service below starts: the bus is there, but nobody on it answers.
  EXPECT_FALSE(notify("title", "nobody serves notifications on this bus"));
  bus.start_service("notifications_double.py", {(bus.dir() / "notifications.jsonl").string()});
  // Angle brackets, an ampersand and quotes would show up changed if the text were escaped as
  // markup on the way.
  const std::string title = "النسخة الاحتياطية", message = "اتنسخت 12 صورة <كلها> & \"خلاص\"";
  EXPECT_TRUE(notify(title, message));
  EXPECT_TRUE(notify("تاني", ""));
  const std::vector<nlohmann::json> sent = notifications(bus);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["summary"], title);
  EXPECT_EQ(sent[0]["body"], message) << "the texts as they are";
  EXPECT_EQ(sent[0]["app_name"], utf8_string(executable_path().filename()));
  EXPECT_EQ(sent[0]["replaces_id"], 0) << "a new notification each time";
  EXPECT_EQ(sent[0]["expire_timeout"], -1) << "shown as long as the desktop shows them";
  EXPECT_EQ(sent[1]["summary"], "تاني");
}

TEST(SystemHelpers, NoSessionBusNoNotification) {
  testing::TempHome home;
  // The address names a socket that does not exist, so here the connection itself fails, unlike
  // the bus without a service above.
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").native());
  EXPECT_FALSE(notify("title", "message"));
}
#else
TEST(SystemHelpers, ElevatingAMissingProgramFails) {
  EXPECT_FALSE(run_as_admin(utf8_path("C:\\لا يوجد\\none.exe"), {"a b"}));
}
#endif

// Console commands and PowerShell output: run for real, with a stand-in
// PowerShell on PATH where the system has none.
using core::CommandNotStarted;
using core::CommandTimedOut;
using core::from_windows_1256;
using core::json_list;
using core::output_text;
using core::ps_json;
using core::run_out;
namespace utf8 = core::utf8;

// "مرحبا يا عالم" as an Arabic Windows console writes it.
const std::string HELLO_1256 = "\xE3\xD1\xCD\xC8\xC7 \xED\xC7 \xDA\xC7\xE1\xE3";
// The same 13 characters in UTF-8: 11 letters of two bytes and two spaces make 24 bytes, against
// 13 in HELLO_1256.
const std::string HELLO = "مرحبا يا عالم";

TEST(Commands, Windows1256ReadsEveryByteAsItsOwnCharacter) {
  EXPECT_EQ(from_windows_1256(HELLO_1256), HELLO);
  EXPECT_EQ(from_windows_1256("\x80 \xA1 \xBF \xFD\xFE A"), "€ ، ؟ \u200E\u200F A");
  std::string every_byte;
  // The counter is an int because a char could not reach 256. The string includes the zero byte,
  // which std::string holds like any other.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::string text = from_windows_1256(every_byte);
  const std::u32string chars = utf8::decode_all(text);
  ASSERT_EQ(chars.size(), 256u);
  EXPECT_EQ(std::set<char32_t>(chars.begin(), chars.end()).size(), 256u) << "no two bytes read the same";
  // A byte without a character of its own would come out as U+FFFD, so the count shows that all
  // 256 are mapped.
  EXPECT_EQ(std::count(chars.begin(), chars.end(), U'\uFFFD'), 0);
}

TEST(Commands, OutputIsUtf8WhenItCanBeElseArabicWindows) {
  EXPECT_EQ(output_text(HELLO), HELLO);
  EXPECT_EQ(output_text(HELLO_1256), HELLO);
  EXPECT_EQ(output_text("plain\r\n"), "plain\r\n");
  EXPECT_EQ(output_text(""), "");
  EXPECT_EQ(output_text("\xEF\xBF\xBD"), "\uFFFD") << "a real U+FFFD is UTF-8";
  // Each breaks UTF-8 in its own way: a byte it never uses, a sequence cut short, an overlong
  // zero, a surrogate, and a value above U+10FFFF. The first literal is split because the hex
  // escape would otherwise take the b as another digit.
  for (const char* malformed : {"a\xFF" "b", "x\xE2\x82", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
    EXPECT_EQ(output_text(malformed), from_windows_1256(malformed)) << malformed;
  // One bad byte is enough: the whole output is read the other way.
  EXPECT_EQ(output_text("\xD8\xB5" "\xC7"), from_windows_1256("\xD8\xB5\xC7"));
}

// An array stays as it is and any other JSON value becomes a list of one, null included. Empty
// output and text that is not JSON give an empty list, so callers can always loop over the result.
TEST(Commands, PowerShellOutputBecomesAList) {
  using nlohmann::json;
  const struct {
    const char* output;
    json list;
  } cases[] = {
      {"", json::array()},
      {"\r\n", json::array()},
      {"WARNING: not json", json::array()},
      {"[{\"Name\":\"a\"},{\"Name\":\"b\"}]", json::parse("[{\"Name\":\"a\"},{\"Name\":\"b\"}]")},
      {"[]", json::array()},
      {"{\"Name\":\"قرص\",\"Size\":5}\r\n", json::array({json{{"Name", "قرص"}, {"Size", 5}}})},
      {"42", json::array({42})},
      {"\"text\"", json::array({"text"})},
      {"null", json::array({nullptr})},
  };
  for (const auto& c : cases) EXPECT_EQ(json_list(c.output), c.list) << c.output;
}

// A file holding these bytes, which a command then prints.
fs::path file_of(const testing::TempHome& home, const std::string& name, const std::string& bytes) {
  const fs::path file = home.root() / utf8_path(name);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // command reads them.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

TEST(Commands, RunOutGivesTheOutputThenTheErrorsAsText) {
  testing::TempHome home;
  const fs::path arabic = file_of(home, "رسالة.txt", HELLO_1256);
#ifdef _WIN32
  EXPECT_EQ(run_out({"cmd.exe", "/c", "echo one&echo two>&2"}), "one\r\ntwo\r\n");
  // The interpreter's own commands, quotes as they stand.
  EXPECT_EQ(run_out("echo one&echo two>&2"), "one\r\ntwo\r\n");
  EXPECT_EQ(run_out("type \"" + utf8_string(arabic) + "\""), HELLO);
#else
  // "two" is written between the others but comes last: the error stream is added after the whole
  // output, not mixed in by time.
  EXPECT_EQ(run_out({"/bin/sh", "-c", "printf one; printf two >&2; printf three"}), "onethreetwo");
  EXPECT_EQ(run_out({"cat", utf8_string(arabic)}), HELLO);
  // printf repeats its format for each argument, so the bars show where one ends. The second would
  // be replaced if a shell saw it.
  EXPECT_EQ(run_out({"printf", "%s|", "a b", "$(x)"}), "a b|$(x)|") << "arguments as they are";
  // The interpreter's own pipes and quotes.
  EXPECT_EQ(run_out("printf 'a b' | tr a-z A-Z; echo err >&2"), "A Berr\n");
  EXPECT_EQ(run_out("exit 3"), "") << "the exit status is not looked at";
#endif
}

TEST(Commands, AProgramThatCannotStartIsReported) {
  EXPECT_THROW(run_out({"kelvaro-no-such-program", "x"}), CommandNotStarted);
  // The type is spelled out so that the call takes the list form, as run_out accepts a string too.
  EXPECT_THROW(run_out(std::vector<std::string>{}), CommandNotStarted);
}

#ifndef _WIN32
// Polls for about 2 s, since a killed process may take a moment to go.
bool gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    // Signal 0 sends nothing and only asks whether the process can be signalled.
    if (::kill(pid, 0) != 0) return true;
    // A zombie has ended too, waiting for its parent to be told.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    // The state follows the program name, which is in brackets and may itself hold spaces or
    // brackets, so the last closing one counts. In "42 (sleep) Z 1" it is at 9 and the state at
    // 11.
    if (const auto close = fields.rfind(')'); close != std::string::npos && fields.substr(close + 2, 1) == "Z")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Commands, ACommandPastItsLimitIsEndedWithWhatItStarted) {
  testing::TempHome home;
  const fs::path pids = home.root() / "pids";
  const auto start = std::chrono::steady_clock::now();
  // The shell starts a sleeper, records its own id and the sleeper's, then waits. It would run for
  // 30 s, far past the limit of 1 s.
  EXPECT_THROW(run_out("sleep 30 & echo $$ $! > '" + pids.native() + "'; wait", 1), CommandTimedOut);
  // Well under the 30 s of the sleep, so returning in time means the command was cut off and did
  // not end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  pid_t shell = 0, sleeper = 0;
  std::ifstream(pids) >> shell >> sleeper;
  // Shows that the record was read. An id of 0 would make the check in gone address the test's own
  // process group, which is always there.
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(gone(shell));
  // Ending only the shell would leave the sleeper running as an orphan.
  EXPECT_TRUE(gone(sleeper));
}

// A stand-in PowerShell: prints stdout.txt's bytes and some noise on its
// error stream.
class PowerShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The noise makes the test fail if ps_json mixes the error stream into the JSON, as run_out
    // does with its text.
    programs_.install("pwsh", "cat '" + (programs_.root() / "stdout.txt").native() + "'\necho 'WARNING: noise' >&2\n");
    prints("");
  }
  void prints(const std::string& bytes) { std::ofstream(programs_.root() / "stdout.txt", std::ios::binary) << bytes; }
  std::string args() const { return programs_.args(); }

  StandIns programs_;
};

TEST_F(PowerShellTest, TheCommandIsWrappedForJsonAndTheAnswerIsAList) {
  // The FF byte would make output_text read everything as Windows-1256. Here the text stays UTF-8
  // and only that byte is lost.
  prints("{\"Name\":\"\xD9\x82\xD8\xB1\xD8\xB5\xFF\",\"Free\":12}\r\n");
  EXPECT_EQ(ps_json("Get-Volume | Select Name,Free"),
            nlohmann::json::array({nlohmann::json{{"Name", "قرص"}, {"Free", 12}}}))
      << "one object, a byte that is no UTF-8 dropped";
  // The whole pipeline is one argument after -Command. The output encoding is set first, so that
  // the answer is written as UTF-8.
  EXPECT_EQ(args(),
            "-NoProfile\n-Command\n[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-Volume | Select Name,Free | "
            "ConvertTo-Json -Depth 3 -Compress\n");
  prints("");
  EXPECT_EQ(ps_json("Get-Nothing"), nlohmann::json::array());
  prints("[1,2]");
  EXPECT_EQ(ps_json("1,2"), nlohmann::json::parse("[1,2]"));
}

TEST_F(PowerShellTest, NoPowerShellIsReported) {
  programs_.remove("pwsh");
  // A missing PowerShell must not look like a command without results, which gives an empty list.
  EXPECT_THROW(ps_json("Get-Date"), CommandNotStarted);
}
#endif

}  // namespace
}  // namespace kelvaro::platform
