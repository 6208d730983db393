// The tool window and the program entry, with real windows under X.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/packaged.h"
#include "example/example_tool.h"
#include "platform/platform.h"
#include "shell/brand.h"
#include "shell/tool_window.h"
#include "support/local_site.h"
#include "support/temp_home.h"
#include "theme/theme.h"
#include "tools/registry.h"
#include "tools/tool_list.h"
#include "ui/run_bg.h"
#include "ui/take_photos.h"
#include "tools/collage.h"
#include "shell/desktop_files.h"

namespace kelvaro {
namespace {

using shell::ToolWindow;

// A tool that closes its window as soon as the event loop runs, and counts.
struct Calls {
  int built = 0, background = 0, headless = 0;
  std::vector<std::string> headless_args;
};
Calls calls;

// Closes "." once the window's own workers (link refresh, version query,
// pointed at a closed port) have ended: run() does not wait for workers and
// ends the process when some are still running.
void close_when_idle(const tk::Widget& parent) {
  tk::after(parent, 10, [parent] {
    if (ui::live_workers() > 0) {
      close_when_idle(parent);
    } else {
      tk::call({"destroy", "."});
    }
  });
}

struct ClosingTool : shell::Tool {
  static constexpr const char* ID = "ClosingTool";
  static constexpr const char* NAME = "أداة بتقفل";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  void build(const tk::Widget& parent) override {
    ++calls.built;
    close_when_idle(parent);
  }
};

struct UnattendedTool : ClosingTool {
  static constexpr const char* ID = "UnattendedTool";
  static void background() { ++calls.background; }
  static void headless(const std::vector<std::string>& args) {
    ++calls.headless;
    calls.headless_args = args;
  }
};

// A page that takes photos and records what arrives, then closes.
struct PhotoTool : ClosingTool {
  static constexpr const char* ID = "PhotoTool";
  static inline std::vector<std::string> photos, notes;
  void build(const tk::Widget& parent) override {
    ui::take_photos(parent, {[](const std::vector<std::string>& images) {
                               photos.insert(photos.end(), images.begin(), images.end());
                             },
                             [](const std::string& note) { notes.push_back(note); }});
    ClosingTool::build(parent);
  }
};

struct FailingTool : shell::Tool {
  static constexpr const char* ID = "FailingTool";
  static constexpr const char* NAME = "أداة بتغلط";
  static constexpr const char* CATEGORY = tools::CATEGORY;
  int good = 0;
  tk::Widget bad_button, good_button;
  void build(const tk::Widget& parent) override {
    auto& app = tk::App::current();
    bad_button = tk::Widget::create(
        "ttk::button", parent,
        {{"-text", "بايظ"},
         {"-command", app.command([](const auto&) { throw std::runtime_error("page bug"); })}});
    good_button = tk::Widget::create(
        "ttk::button", parent,
        {{"-text", "سليم"}, {"-command", app.command([this](const auto&) { ++good; })}});
    bad_button.pack();
    good_button.pack();
  }
};

class Shell : public ::testing::Test {
 protected:
  // The window's site work fails at once and never leaves this machine.
  testing::ScopedEnv site_{"KELVARO_SITE",
                           "http://127.0.0.1:" + std::to_string(testing::closed_port())};
  void SetUp() override {
    shell::load();
    calls = {};
  }
};

TEST_F(Shell, WindowHasTitleSizeMinimumAndPaddedContent) {
  ToolWindow window(shell::tool_info<example::ExampleTool>());
  window.app().update();
  EXPECT_EQ(tk::call({"wm", "title", "."}).str(), std::string("أداة تجريبية — ") + shell::BRAND);
  EXPECT_EQ(window.root().winfo_int("width"), 1000);
  EXPECT_EQ(window.root().winfo_int("height"), 760);
  EXPECT_EQ(tk::call({"wm", "minsize", "."}).str(), "780 540");
  EXPECT_EQ(window.product(), "ExampleTool");
  // The content frame takes the window, 24 pixels inside, and holds the page.
  const tk::Widget& content = window.content();
  EXPECT_EQ(content.command_class(), "ttk::frame");
  EXPECT_EQ(content.cget("-padding"), "24");
  EXPECT_EQ(content.winfo_int("width"), 1000);
  EXPECT_FALSE(content.children().empty());
  // The root got the dark style sheet while it was made.
  EXPECT_EQ(window.root().cget("-background"), theme::BG);
  EXPECT_EQ(tk::call({"ttk::style", "theme", "use"}).str(), "clam");
}

TEST_F(Shell, BarsStandAroundTheContent) {
  ToolWindow window(shell::tool_info<example::ExampleTool>());
  window.app().update();
  // Header, its divider, footer, its divider, then the content between them.
  std::vector<std::string> packed;
  for (const auto& w : tk::call({"pack", "slaves", "."}).as_list()) packed.push_back(w.str());
  ASSERT_EQ(packed.size(), 5u);
  EXPECT_EQ(packed[4], window.content().path());
  const tk::Widget header(packed[0]), footer(packed[2]);
  EXPECT_EQ(header.cget("-background"), theme::SIDE);
  EXPECT_EQ(footer.cget("-background"), theme::SIDE);
  EXPECT_EQ(header.winfo_int("y"), 0);
  EXPECT_EQ(footer.winfo_int("y") + footer.winfo_int("height"), 760);
  EXPECT_GT(window.content().winfo_int("y"), header.winfo_int("height"));
  EXPECT_LT(window.content().winfo_int("y") + window.content().winfo_int("height"),
            footer.winfo_int("y"));
}

TEST_F(Shell, WindowCannotShrinkBelowItsMinimum) {
  ToolWindow window(shell::tool_info<example::ExampleTool>());
  tk::call({"wm", "geometry", ".", "500x300"});
  window.app().update();
  EXPECT_EQ(window.root().winfo_int("width"), 780);
  EXPECT_EQ(window.root().winfo_int("height"), 540);
}

TEST_F(Shell, RenderBuildsAFreshToolIntoTheContent) {
  ToolWindow window(shell::tool_info<example::ExampleTool>());
  shell::Tool* first = window.tool();
  std::vector<tk::Widget> before = window.content().children();
  window.render();
  EXPECT_NE(window.tool(), first);
  std::vector<tk::Widget> after = window.content().children();
  EXPECT_EQ(after.size(), before.size());
  for (const auto& w : before) EXPECT_FALSE(w.exists());
}

TEST_F(Shell, AFailingHandlerLeavesTheWindowUsable) {
  ToolWindow window(shell::tool_info<FailingTool>());
  auto* tool = static_cast<FailingTool*>(window.tool());
  ::testing::internal::CaptureStderr();
  tool->bad_button.call({"invoke"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("page bug"), std::string::npos);
  tool->good_button.call({"invoke"});
  window.app().update();
  EXPECT_EQ(tool->good, 1);
  EXPECT_TRUE(window.root().exists());
  EXPECT_TRUE(tool->bad_button.exists());
}

TEST_F(Shell, IconComesFromThePackagedFiles) {
  EXPECT_TRUE(std::filesystem::is_regular_file(core::resource({"app.png"})));
  ToolWindow window(shell::tool_info<example::ExampleTool>());
  // Tk cannot report the icon back; the picture it was given is still loaded.
  bool found = false;
  for (const auto& image : tk::call({"image", "names"}).as_list())
    found = found || (tk::call({"image", "width", image}).as_int() == 128 &&
                      tk::call({"image", "height", image}).as_int() == 128);
  EXPECT_TRUE(found);
}

// "Open with" from a file manager: the files on the command line reach the
// page as a drop would, the photos added and the rest named once; options
// are no files, and the first argument's flag rule still holds.
TEST_F(Shell, FilesOnTheCommandLineReachThePage) {
  const std::filesystem::path dir = testing::make_temp_dir();
  const std::string a = (dir / "أ.png").string(), b = (dir / "b.jpg").string();
  cv::imwrite(a, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  cv::imwrite(b, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  const std::string missing = (dir / "missing.txt").string();
  std::vector<std::string> words{"kelvaro-test", "--background", a, "--later-flag", missing, b};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  PhotoTool::photos.clear();
  PhotoTool::notes.clear();
  EXPECT_EQ(shell::run(shell::tool_info<PhotoTool>(), static_cast<int>(argv.size()), argv.data()), 0);
  EXPECT_EQ(PhotoTool::photos, (std::vector<std::string>{a, b}));
  ASSERT_EQ(PhotoTool::notes.size(), 1u);
  EXPECT_NE(PhotoTool::notes[0].find("missing.txt"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A real photo tool's list takes them, once the window runs.
TEST_F(Shell, CollageListTakesFilesGivenAtStart) {
  const std::filesystem::path dir = testing::make_temp_dir();
  const std::string a = (dir / "a.png").string();
  cv::imwrite(a, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  ToolWindow window(*tools::find_tool("Collage"));
  window.open_files({a, a});
  auto* collage = static_cast<tools::Collage*>(window.tool());
  EXPECT_TRUE(collage->files->files.empty());  // not before the event loop runs
  for (int i = 0; i < 250 && collage->files->files.empty(); ++i) window.app().pump(20);
  window.app().pump(50);  // the second copy, had it been taken, would be in by now
  EXPECT_EQ(collage->files->files, std::vector<std::string>{a});
  std::filesystem::remove_all(dir);
}

// The window asks the site for its links and version only once its first
// frame is drawn: until then the workers wait (the HTTP client's first
// request loads libraries that would compete with the drawing), then both
// requests go.
TEST_F(Shell, TheSiteIsAskedOnlyOnceTheFirstFrameIsDrawn) {
  testing::LocalSite site;
  testing::ScopedEnv address("KELVARO_SITE", site.base());
  ToolWindow window(*tools::find_tool("Collage"));
  window.app().update();  // drawn and idle
  // Real time passes without the event loop: the window has not said its
  // frame is up, and the hold is far from its limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(site.requests().empty());
  // Well before the hold's own limit (the page's own <Map> binding must not
  // have taken the window's place).
  for (int i = 0; i < 100 && site.requests().size() < 2; ++i) window.app().pump(20);
  std::set<std::string> asked;
  for (const auto& r : site.requests()) asked.insert(r.at("path").get<std::string>().substr(0, 12));
  EXPECT_EQ(asked, (std::set<std::string>{"/wp-json/kel", "/wp-json/wp/"}));
}

// Until the first frame is up, the window's frames and labels make no input
// contexts (each costs round trips to the X server); a moment after it, Tk
// makes them again, so the entries of a page built before still type through
// the input method (dead keys, compose, an IME).
TEST_F(Shell, InputContextsWaitForTheFirstFrame) {
  ToolWindow window(*tools::find_tool("Collage"));
  if (!window.app().input_contexts_held()) GTEST_SKIP() << "Tk uses no input method on this display";
  window.app().update();  // drawn and idle
  EXPECT_FALSE(tk::call({"tk", "useinputmethods"}).as_bool());
  for (int i = 0; i < 100 && window.app().input_contexts_held(); ++i) window.app().pump(20);
  EXPECT_FALSE(window.app().input_contexts_held());
  EXPECT_TRUE(tk::call({"tk", "useinputmethods"}).as_bool());
}

// Each program's windows carry its own X11 class and instance name, the one
// its menu entry's StartupWMClass names, not Tk's shared "Tk" and "tk".
TEST_F(Shell, WindowCarriesItsProgramsClass) {
  const shell::ToolInfo& tool = *tools::find_tool("Collage");
  ToolWindow window(tool);
  window.app().update();
  EXPECT_EQ(window.program(), "kelvaro-collage");
  EXPECT_EQ(tk::call({"winfo", "class", "."}).str(), "Kelvaro-collage");
  EXPECT_EQ(tk::call({"tk", "appname"}).str().substr(0, 15), "kelvaro-collage");
  EXPECT_NE(shell::desktop_entry(tool).find("\nStartupWMClass=Kelvaro-collage\n"), std::string::npos);
}

struct RunCase {
  std::vector<std::string> args;
  bool unattended_tool;
  int built, background, headless;
  std::vector<std::string> headless_args;
};

TEST_F(Shell, RunPicksTheModeFromTheFirstArgumentOnly) {
  const std::vector<RunCase> cases = {
      {{}, false, 1, 0, 0, {}},
      {{"--background"}, false, 1, 0, 0, {}},  // a flag the tool lacks opens the window
      {{"--backup", "x"}, false, 1, 0, 0, {}},
      {{"--background"}, true, 0, 1, 0, {}},
      {{"--background", "UnattendedTool"}, true, 0, 1, 0, {}},
      {{"--backup"}, true, 0, 0, 1, {}},
      {{"--backup", "a b", "--background"}, true, 0, 0, 1, {"a b", "--background"}},
      {{"other", "--background"}, true, 1, 0, 0, {}},
  };
  for (const auto& c : cases) {
    calls = {};
    std::vector<std::string> words{"kelvaro-test"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    shell::ToolInfo tool = c.unattended_tool ? shell::tool_info<UnattendedTool>()
                                             : shell::tool_info<ClosingTool>();
    EXPECT_EQ(shell::run(tool, static_cast<int>(argv.size()), argv.data()), 0);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(calls.built, c.built) << label;
    EXPECT_EQ(calls.background, c.background) << label;
    EXPECT_EQ(calls.headless, c.headless) << label;
    EXPECT_EQ(calls.headless_args, c.headless_args) << label;
  }
}

TEST_F(Shell, EveryRegisteredToolOpensInTheWindow) {
  std::set<std::string> ids;
  for (const auto& tool : tools::TOOLS()) {
    EXPECT_TRUE(ids.insert(tool.id).second) << tool.id;
    EXPECT_EQ(tool.category, tools::CATEGORY) << tool.id;
    EXPECT_FALSE(tool.name.empty()) << tool.id;
    EXPECT_EQ(tools::find_tool(tool.id), &tool);
    ToolWindow window(tool);
    window.app().update();
    EXPECT_FALSE(window.content().children().empty()) << tool.id;
  }
  EXPECT_EQ(tools::find_tool("NoSuchTool"), nullptr);
}

// Each line of the tool list gives a registered tool whose ID is the class
// name its program asks the registry for, and a program beside the tests.
TEST(ToolList, EveryListedToolIsRegisteredAndHasItsProgram) {
  const std::filesystem::path bin = platform::executable_path().parent_path();
  std::set<std::string> programs;
  size_t listed = 0;
#define CHECK_LISTED_TOOL(tool_class, program)                                   \
  {                                                                              \
    ++listed;                                                                    \
    const shell::ToolInfo* tool = tools::find_tool(#tool_class);                 \
    ASSERT_NE(tool, nullptr) << #tool_class;                                     \
    EXPECT_EQ(&tools::TOOLS()[listed - 1], tool) << #tool_class;                 \
    EXPECT_TRUE(programs.insert(program).second) << program;                     \
    EXPECT_TRUE(std::filesystem::is_regular_file(bin / program)) << bin / program; \
  }
  KELVARO_FOR_EACH_TOOL(CHECK_LISTED_TOOL)
#undef CHECK_LISTED_TOOL
  EXPECT_EQ(listed, tools::TOOLS().size());
}

// The README's program table names every program of the list with its
// tool's Arabic name, and its folder table lists each folder once.
TEST(ToolList, TheReadmeNamesEveryProgramAndEachFolderOnce) {
  std::ifstream in(std::filesystem::path(KELVARO_TEST_DATA) / ".." / ".." / "README.md");
  ASSERT_TRUE(in);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto has_line_starting = [&lines](const std::string& start) {
    for (const auto& line : lines)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  };
  for (const auto& tool : tools::TOOLS())
    EXPECT_TRUE(has_line_starting("| `" + tool.program + "` | " + tool.name + ":")) << tool.program;
  std::set<std::string> folders;
  bool in_layout = false;
  for (const auto& line : lines) {
    if (line.rfind("## ", 0) == 0) in_layout = line == "## Folder layout";
    if (!in_layout || line.rfind("| `", 0) != 0) continue;
    const std::string folder = line.substr(0, line.find('|', 1));
    EXPECT_TRUE(folders.insert(folder).second) << folder;
  }
  EXPECT_GT(folders.size(), 10u);
}

}  // namespace
}  // namespace kelvaro
