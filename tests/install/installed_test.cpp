// The project installed into a prefix as a package lays it out, and a tool
// program started from there as a user would: it finds its icon and brand
// images in the prefix's share/kelvaro, and its window carries the class its
// menu entry names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/local_site.h"
#include "support/own_display.h"
#include "support/temp_home.h"
#include "tools/registry.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

// What the window system knows of one top-level window.
struct Seen {
  std::string name, cls;
  bool icon = false;
};

// The top-level window that carries a WM_CLASS, if one is up yet. Tk puts
// WM_CLASS and the icon on the wrapper window of a top-level, a child of the
// root.
std::optional<Seen> program_window(Display* display) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
  const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", False);
  std::optional<Seen> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XClassHint hint{};
    if (!XGetClassHint(display, children[i], &hint)) continue;
    Seen seen{hint.res_name, hint.res_class, false};
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (XGetWindowProperty(display, children[i], icon_atom, 0, 2, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success && data != nullptr) {
      seen.icon = items == 2;  // width and height of the first picture
      XFree(data);
    }
    found = seen;
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The value of key in a .desktop file's main group.
std::string desktop_key(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

// Names of files opened in the watched folders, as inotify reports them.
class OpenedFiles {
 public:
  explicit OpenedFiles(const std::vector<fs::path>& folders) : fd_(inotify_init1(IN_NONBLOCK)) {
    for (const auto& f : folders) inotify_add_watch(fd_, f.c_str(), IN_OPEN);
  }
  ~OpenedFiles() { close(fd_); }
  std::set<std::string> names() {
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0) names_.insert(e->name);
        p += sizeof(inotify_event) + e->len;
      }
    }
    return names_;
  }

 private:
  int fd_;
  std::set<std::string> names_;
};

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new fs::path(testing::make_temp_dir());
    installed_ = testing::run_program(
        {KELVARO_CMAKE, "--install", KELVARO_BUILD_DIR, "--prefix", prefix_->string()});
  }
  static void TearDownTestSuite() {
    fs::remove_all(*prefix_);
    delete prefix_;
  }
  static fs::path* prefix_;
  static testing::Finished installed_;
};
fs::path* Installed::prefix_ = nullptr;
testing::Finished Installed::installed_;

TEST_F(Installed, PrefixHoldsTheUsualTree) {
  ASSERT_EQ(installed_.status, 0) << installed_.err;
  const fs::path& p = *prefix_;
  std::vector<fs::path> wanted = {
      "bin/kelvaro",
      "share/kelvaro/links.json",
      "share/kelvaro/app.png",
      "share/kelvaro/brand/logo_34.png",
      "lib/kelvaro/libonnxruntime.so.1",
      "share/metainfo/example.kelvaro.tools.metainfo.xml",
      "share/icons/hicolor/48x48/apps/kelvaro.png",
      "share/icons/hicolor/scalable/apps/kelvaro.svg",
      "share/man/man1/kelvaro.1.gz",
      "share/doc/kelvaro/copyright",
  };
  std::set<std::string> programs = {"kelvaro"};
  for (const auto& tool : tools::TOOLS()) {
    programs.insert(tool.program);
    wanted.push_back(fs::path("bin") / tool.program);
    wanted.push_back(fs::path("share/applications") / (tool.program + ".desktop"));
  }
  for (const auto& w : wanted) EXPECT_TRUE(fs::is_regular_file(p / w)) << w;
  // Nothing of the tests or benchmarks, and no packaged file among the programs.
  for (const auto& entry : fs::directory_iterator(p / "bin")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(programs.contains(name)) << name;
  }
}

// Each menu entry passes desktop-file-validate and speaks for its tool in
// the tool's own words; the metainfo passes appstreamcli.
TEST_F(Installed, MenuEntriesAndMetainfoPassTheirValidators) {
  ASSERT_EQ(installed_.status, 0) << installed_.err;
  for (const auto& tool : tools::TOOLS()) {
    const fs::path entry = *prefix_ / "share/applications" / (tool.program + ".desktop");
    testing::Finished v = testing::run_program({"desktop-file-validate", entry.string()});
    EXPECT_EQ(v.status, 0) << entry << "\n" << v.out << v.err;
    EXPECT_EQ(v.out + v.err, "") << entry;  // not even a hint
    EXPECT_EQ(desktop_key(entry, "Name[ar]"), tool.name);
    EXPECT_EQ(desktop_key(entry, "Comment[ar]"), tool.menu.about);
    // Files from "Open with" for the tools that take them; the others start bare.
    const std::string exec = desktop_key(entry, "Exec");
    if (tool.menu.takes == shell::Takes::nothing) {
      EXPECT_EQ(exec, tool.program) << entry;
    } else {
      EXPECT_TRUE(exec.starts_with(tool.program + " %")) << entry;
    }
  }
  const fs::path metainfo = *prefix_ / "share/metainfo/example.kelvaro.tools.metainfo.xml";
  testing::Finished v = testing::run_program({"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

TEST_F(Installed, ToolProgramStartsWithItsIconBrandAndWindowClass) {
  ASSERT_EQ(installed_.status, 0) << installed_.err;
  const fs::path& p = *prefix_;
  testing::TempHome home;
  testing::ScopedEnv site("KELVARO_SITE", "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  // The installed program must find its files by itself.
  testing::ScopedEnv resources("KELVARO_RESOURCES", std::nullopt);
  OpenedFiles opened({p / "share/kelvaro", p / "share/kelvaro/brand"});

  testing::OwnDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  testing::ScopedEnv display_env("DISPLAY", x.name());
  Display* display = XOpenDisplay(x.name().c_str());
  ASSERT_NE(display, nullptr);
  const std::string program = (p / "bin/kelvaro-collage").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

  std::optional<Seen> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(seen = program_window(display)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The icon is set before the window is first shown; wait for it a moment
  // only if the class arrived first.
  for (int i = 0; i < 40 && seen && !seen->icon; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = program_window(display);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  XCloseDisplay(display);

  ASSERT_TRUE(seen) << "no window of kelvaro-collage appeared";
  EXPECT_EQ(seen->name, "kelvaro-collage");
  EXPECT_EQ(seen->cls, "Kelvaro-collage");
  EXPECT_EQ(desktop_key(p / "share/applications/kelvaro-collage.desktop", "StartupWMClass"), seen->cls);
  EXPECT_TRUE(seen->icon) << "no icon on the window";
  const std::set<std::string> names = opened.names();
  EXPECT_TRUE(names.contains("app.png"));
  bool logo = false;
  for (const auto& n : names) logo = logo || n.starts_with("logo_");
  EXPECT_TRUE(logo) << "no brand image was read from the prefix";
}

}  // namespace
}  // namespace kelvaro
