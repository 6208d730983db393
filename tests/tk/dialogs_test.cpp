// Tk's own dialogs, answered from a timer the way a person would click.
#include "tk/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/percent.h"
#include "support/portal_double.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "text/arabic.h"
#include "theme/theme.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using tk::Widget;
using Paths = std::vector<std::string>;

class TkDialogsTest : public testing::TkTest {
 protected:
  // Runs fn once the dialog is up (the dialog's own event loop runs timers).
  void when_shown(std::function<void()> fn) { tk::after(root(), 150, std::move(fn)); }

  // The first descendant of w made with class command cls.
  static Widget find(const Widget& w, const std::string& cls) {
    for (const auto& child : w.children()) {
      if (child.command_class() == cls) return child;
      Widget deeper = find(child, cls);
      if (!deeper.empty()) return deeper;
    }
    return Widget();
  }

  // A colour as the screen shows it, to compare names with #rrggbb.
  static std::string rgb(const std::string& colour) {
    return colour.empty() ? "(none)" : tk::call({"winfo", "rgb", ".", colour}).str();
  }

  // Invokes the button with this text somewhere inside w.
  static void press(const Widget& w, const std::string& text) {
    for (const auto& child : w.children()) {
      if (child.command_class() == "ttk::button" && child.cget("-text") == text) {
        child.call({"invoke"});
        return;
      }
      press(child, text);
    }
  }

  tk::TkDialogs dialogs;
};

TEST_F(TkDialogsTest, QuestionBoxShowsShapedTextAndReportsTheAnswer) {
  const std::string message = "الملف موجود، نستبدله؟";
  std::string shown, yes, no;
  when_shown([&] {
    shown = tk::call({".__tk__messagebox.msg", "cget", "-text"}).str();
    yes = tk::call({".__tk__messagebox.yes", "cget", "-text"}).str();
    no = tk::call({".__tk__messagebox.no", "cget", "-text"}).str();
    tk::call({".__tk__messagebox.yes", "invoke"});
  });
  EXPECT_TRUE(dialogs.yes_no(root(), "تنبيه", message));
  if (app().x11()) {
    EXPECT_EQ(shown, text::ar(message));
  }
  // Tk's own words in its box are Arabic too, drawn shaped.
  EXPECT_EQ(yes, tk::display_text("أيوه"));
  EXPECT_EQ(no, tk::display_text("لأ"));
  when_shown([] { tk::call({".__tk__messagebox.no", "invoke"}); });
  EXPECT_FALSE(dialogs.yes_no(root(), "تنبيه", message));
}

TEST_F(TkDialogsTest, StringPromptGivesTheTypedTextOrNothing) {
  when_shown([&] {
    Widget top = find(root(), "toplevel");
    Widget entry = find(top, "ttk::entry");
    entry.call({"delete", 0, "end"});
    entry.call({"insert", 0, "نص {مكتوب} $x"});
    press(top, "موافق");
  });
  EXPECT_EQ(dialogs.ask_string(root(), "اسم", "اكتب الاسم", "قديم"),
            std::optional<std::string>("نص {مكتوب} $x"));

  // Closing the window cancels, and the prompt's window is gone afterwards.
  when_shown([&] {
    Widget top = find(root(), "toplevel");
    tk::call({tk::call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW"}).str()});
  });
  EXPECT_EQ(dialogs.ask_string(root(), "اسم", "اكتب الاسم", "قديم"), std::nullopt);
  EXPECT_TRUE(find(root(), "toplevel").empty());
}


// Tk's file dialog, where no desktop chooser is, speaks Arabic over a dark
// list and gives back names with Arabic letters, blanks and capital
// extensions as they are.
TEST_F(TkDialogsTest, FileDialogSpeaksArabicOverADarkList) {
  testing::TempHome home;
  const fs::path folder = home.root() / "صور الرحلة";
  fs::create_directories(folder);
  for (const char* name : {"IMG 0001.JPG", "صورة البحر.jpg", "notes.txt"}) std::ofstream(folder / name) << "x";
  const std::string before = tk::call({"pwd"}).str();
  tk::call({"cd", folder.string()});

  std::string open, cancel, names, types, list_bg;
  std::set<std::string> unselected;  // the colours of names not selected
  std::set<std::string> drawn;       // the names as the list draws them
  when_shown([&] {
    auto part = [](const char* key) {
      return tk::call({"set", std::string("::tk::dialog::file::__tk_filedialog(") + key + ")"}).str();
    };
    open = tk::call({part("okBtn"), "cget", "-text"}).str();
    cancel = tk::call({part("cancelBtn"), "cget", "-text"}).str();
    names = tk::call({".__tk_filedialog.contents.f2.lab", "cget", "-text"}).str();
    types = tk::call({".__tk_filedialog.contents.f2.lab2", "cget", "-text"}).str();
    const std::string icons = part("icons");
    const std::string list = find(Widget(".__tk_filedialog"), "canvas").path();
    list_bg = tk::call({list, "cget", "-background"}).str();
    for (const auto& id : tk::call({list, "find", "withtag", "text"}).as_list())
      drawn.insert(tk::call({list, "itemcget", id, "-text"}).str());
    // Both names picked, the second let go and picked again, as clicks would.
    auto pick = [&](std::vector<tk::Value> words) {
      words.insert(words.begin(), {icons, "selection"});
      tk::call(words);
      tk::call({"event", "generate", icons, "<<ListboxSelect>>"});
    };
    pick({"set", 0, 1});
    pick({"clear", 1});
    for (const auto& id : tk::call({list, "find", "all"}).as_list()) {
      const std::string tags = tk::call({list, "gettags", id}).str();
      if (tk::call({list, "type", id}).str() == "text" && tags.find("selectionText") == std::string::npos)
        unselected.insert(rgb(tk::call({list, "itemcget", id, "-fill"}).str()));
    }
    pick({"set", 0, 1});
    tk::call({part("okBtn"), "invoke"});
  });
  tk::DesktopDialogs tk_only("tk");
  const Paths got = tk_only.open_files(root(), "اختار صور", {{"صور", "*.jpg"}});
  tk::call({"cd", before});

  EXPECT_EQ(got, (Paths{(folder / "IMG 0001.JPG").string(), (folder / "صورة البحر.jpg").string()}));
  EXPECT_EQ(open, tk::display_text("افتح"));
  EXPECT_EQ(cancel, tk::display_text("إلغاء"));
  EXPECT_EQ(names, tk::display_text("أسماء الملفات:"));
  EXPECT_EQ(types, tk::display_text("نوع الملفات:"));
  EXPECT_EQ(drawn, (std::set<std::string>{"IMG 0001.JPG", tk::display_text("صورة البحر.jpg")}));
  EXPECT_EQ(rgb(list_bg), rgb(theme::PANEL));
  // A name clicked and let go again is drawn light, not Tk's black.
  EXPECT_EQ(unselected, std::set<std::string>{rgb(theme::TEXT)});
  // Tk fills a path into some of its words: the Arabic ones keep the place.
  const std::string question = tk::call({"namespace", "eval", "::tk",
                                         std::vector<std::string>{"::msgcat::mc",
                                                                  "File \"%1$s\" already exists.\nDo you want to overwrite it?",
                                                                  "/tmp/IMG 1.JPG"}})
                                   .str();
  EXPECT_NE(question.find("\"/tmp/IMG 1.JPG\""), std::string::npos) << question;
  EXPECT_NE(question.find(tk::display_text("نستبدله؟")), std::string::npos) << question;
}

TEST_F(TkDialogsTest, ColourChooserSpeaksArabic) {
  std::string ok, cancel;
  when_shown([&] {
    ok = tk::call({".__tk__color.bot.ok", "cget", "-text"}).str();
    cancel = tk::call({".__tk__color.bot.cancel", "cget", "-text"}).str();
    tk::call({".__tk__color.bot.cancel", "invoke"});
  });
  EXPECT_EQ(dialogs.choose_colour(root(), "#ffffff", "لون الخلفية"), std::nullopt);
  EXPECT_EQ(ok, tk::display_text("موافق"));
  EXPECT_EQ(cancel, tk::display_text("إلغاء"));
}

// Stands in for zenity or kdialog, first on PATH while it lives: it records
// its argument vector, takes a moment as a person would, prints the answer
// it was given and ends with the given code.
class StandInChooser {
 public:
  explicit StandInChooser(const std::string& name) : dir_(testing::make_temp_dir()) {
    fs::create_directories(dir_ / "bin");
    const fs::path script = dir_ / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\nd='" + dir_.string() +
                                 "'\n"
                                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args\"\n"
                                 "sleep 0.3\ncat \"$d/answer\"\nexit \"$(cat \"$d/code\")\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    answer(1, "");
  }
  ~StandInChooser() {
    path_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  StandInChooser(const StandInChooser&) = delete;
  StandInChooser& operator=(const StandInChooser&) = delete;

  void answer(int code, const std::string& output) {
    std::ofstream(dir_ / "answer") << output;
    std::ofstream(dir_ / "code") << code;
  }
  // The arguments of the last start.
  Paths args() const {
    std::ifstream in(dir_ / "args");
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    Paths out;
    for (size_t s = 0; s < all.size();) {
      const size_t e = all.find('\0', s);
      out.push_back(all.substr(s, e - s));
      s = e + 1;
    }
    return out;
  }

 private:
  fs::path dir_;
  std::optional<testing::ScopedEnv> path_;
};

class DesktopDialogsTest : public TkDialogsTest {
 protected:
  // Looks at the window while the outside dialog is open: whether it is
  // held busy (takes no input) and that its events are served meanwhile.
  void watch_while_open(const std::string& top = ".") {
    served_ = false;
    busy_ = false;
    tk::after(root(), 100, [this, top] {
      served_ = true;
      // Clicks meet the busy window, and so do keys.
      busy_ = tk::call({"tk", "busy", "status", top}).as_bool() &&
              tk::call({"focus", "-lastfor", top}).str() == (top == "." ? "" : top) + "._Busy";
    });
  }
  void expect_watched(const std::string& top = ".") {
    EXPECT_TRUE(served_) << "the window's events wait for the dialog";
    EXPECT_TRUE(busy_) << "the window takes input while the dialog is open";
    EXPECT_FALSE(tk::call({"tk", "busy", "status", top}).as_bool());
  }
  static bool has(const Paths& args, const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
  }

  testing::TempHome home_;
  // Names in a real folder, so the next dialog can start there.
  const fs::path folder_ = home_.root() / "صور الرحلة";
  const bool made_ = fs::create_directories(folder_);
  const Paths chosen_{(folder_ / "IMG 0001.JPG").string(), (folder_ / "بحر | غروب (2).jpg").string()};

 private:
  bool served_ = false, busy_ = false;
};

TEST_F(DesktopDialogsTest, ZenityAndKdialogGiveTheChosenNamesAsTheyAre) {
  const struct {
    const char* route;
    const char* top;  // the window the dialog is asked from
    Paths args;       // among the arguments it was started with
  } cases[] = {
      {"zenity", ".", {"--file-selection", "--multiple", "--separator=\n", "--title=اختار صور",
                  "--file-filter=صور | *.jpg *.JPG *.png *.PNG"}},
      {"kdialog", ".page", {"--getopenfilename", "--multiple", "--separate-output", "اختار صور",
                   "*.jpg *.JPG *.png *.PNG|صور"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    StandInChooser program(c.route);
    program.answer(0, chosen_[0] + "\n" + chosen_[1] + "\n");
    tk::DesktopDialogs desktop(c.route);
    const Widget top = std::string(c.top) == "." ? root() : Widget::create("toplevel", root());
    const Widget inside = Widget::create("ttk::frame", top);
    app().update();  // shown, as a window asking for a dialog is
    watch_while_open(top.path());
    EXPECT_EQ(desktop.open_files(inside, "اختار صور", {{"صور", "*.jpg *.png"}}), chosen_);
    expect_watched(top.path());
    const Paths args = program.args();
    for (const auto& a : c.args) EXPECT_TRUE(has(args, a)) << a;

    program.answer(0, chosen_[1] + "\n");
    EXPECT_EQ(desktop.open_file(root(), "اختار صورة", {{"صور", "*.jpg"}}), chosen_[1]);
    program.answer(1, "");
    EXPECT_EQ(desktop.open_file(root(), "اختار صورة", {{"صور", "*.jpg"}}), std::nullopt);
  }
}

TEST_F(DesktopDialogsTest, ZenitySavesWithTheDefaultExtensionAndFailsOverToTk) {
  StandInChooser program("zenity");
  tk::DesktopDialogs desktop("zenity");
  const tk::SaveRequest request{"احفظ الصورة", {{"JPG", "*.jpg"}}, ".jpg", "صورة شخصية.jpg"};
  program.answer(0, (folder_ / "صورة شخصية").string() + "\n");
  EXPECT_EQ(desktop.save_file(root(), request), (folder_ / "صورة شخصية.jpg").string());
  const Paths args = program.args();
  EXPECT_TRUE(has(args, "--save"));
  EXPECT_TRUE(std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.rfind("--filename=/", 0) == 0 && a.size() > 20 &&
           a.substr(a.size() - std::string("/صورة شخصية.jpg").size()) == "/صورة شخصية.jpg";
  }));
  program.answer(0, "/tmp/a/ب.PNG\n");
  EXPECT_EQ(desktop.save_file(root(), request), "/tmp/a/ب.PNG");

  // zenity itself failing (not a cancel) leaves the choice to Tk's dialog.
  program.answer(255, "");
  bool tk_shown = false;
  std::function<void()> cancel_tk = [&] {
    if (!tk::call({"winfo", "exists", ".__tk_filedialog"}).as_bool() ||
        !tk::call({"winfo", "ismapped", ".__tk_filedialog"}).as_bool()) {
      tk::after(root(), 50, cancel_tk);  // zenity is still on its way out
      return;
    }
    tk_shown = true;
    tk::call({tk::call({"set", "::tk::dialog::file::__tk_filedialog(cancelBtn)"}).str(), "invoke"});
  };
  tk::after(root(), 50, cancel_tk);
  EXPECT_EQ(desktop.open_file(root(), "اختار صورة", {{"صور", "*.jpg"}}), std::nullopt);
  EXPECT_TRUE(tk_shown);
}

TEST_F(DesktopDialogsTest, PortalGivesTheChosenNamesAsTheyAre) {
  testing::PortalDouble portal;
  tk::DesktopDialogs desktop("portal");
  Paths uris;
  for (const auto& p : chosen_) uris.push_back("file://" + platform::percent_encode(p, "/"));
  uris.push_back("sftp://host/remote.jpg");  // no file of ours: left out
  portal.answer(0, uris);
  watch_while_open();
  EXPECT_EQ(desktop.open_files(root(), "اختار صور", {{"صور", "*.jpg"}}), chosen_);
  expect_watched();
  auto call = portal.calls().back();
  EXPECT_EQ(call["method"], "OpenFile");
  EXPECT_EQ(call["title"], "اختار صور");
  EXPECT_EQ(call["parent"].get<std::string>().rfind("x11:", 0), 0u) << call["parent"];
  EXPECT_EQ(call["options"]["multiple"], true);
  EXPECT_EQ(call["options"]["filters"], nlohmann::json::parse(R"([["صور", [[0, "*.jpg"], [0, "*.JPG"]]]])"));
  EXPECT_TRUE(fs::is_directory(call["options"]["current_folder"].get<std::string>()));

  // The next one starts where the last was left; a name without its
  // extension gets the default one.
  portal.answer(0, {"file:///tmp/%D8%B5%D9%88%D8%B1/%D9%83%D9%88%D9%84%D8%A7%D8%AC"});
  EXPECT_EQ(desktop.save_file(root(), {"احفظ", {{"JPG", "*.jpg"}}, ".jpg", "كولاج.jpg"}), "/tmp/صور/كولاج.jpg");
  call = portal.calls().back();
  EXPECT_EQ(call["method"], "SaveFile");
  EXPECT_EQ(call["options"]["current_name"], "كولاج.jpg");
  EXPECT_EQ(call["options"]["current_folder"], folder_.string());

  portal.answer(0, {"file:///tmp/%D8%B5%D9%88%D8%B1%20%D9%82%D8%AF%D9%8A%D9%85%D8%A9"});
  EXPECT_EQ(desktop.choose_folder(root(), "اختار فولدر"), "/tmp/صور قديمة");
  EXPECT_EQ(portal.calls().back()["options"]["directory"], true);

  portal.answer(1, {});
  EXPECT_EQ(desktop.open_file(root(), "اختار صورة", {{"صور", "*.jpg"}}), std::nullopt);
  EXPECT_EQ(portal.calls().size(), 4u);
}

}  // namespace
}  // namespace kelvaro
