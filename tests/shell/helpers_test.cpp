// The windows of unattended jobs, shown for real under X: the notice in the
// corner, the start-up check box with a temporary home, the hidden root.
#include "shell/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "platform/system.h"
#include "support/file_bytes.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"

namespace kelvaro::shell {
namespace {

namespace fs = std::filesystem;

class Helpers : public testing::TkTest {
 protected:
  // A press and release of the first button inside the widget, as a click
  // delivers them.
  void click(const tk::Widget& widget) {
    for (const char* event : {"<ButtonPress-1>", "<ButtonRelease-1>"})
      if (widget.exists()) tk::call({"event", "generate", widget.path(), event, "-x", 4, "-y", 4});
    pump(50);
  }
  // Mapped, and given time for the server's word on where it went.
  bool shown(const tk::Widget& window) {
    if (!window.exists() || window.winfo_int("ismapped") != 1) return false;
    pump(200);
    return true;
  }
};

TEST_F(Helpers, ANoticeSitsInTheBottomRightCornerUntilClicked) {
  const std::string title = "تم الحفظ", message = "اتحفظت 3 صور في فولدر الصور، وتقدر تفتحها من هنا دلوقتي";
  const tk::Widget notice = toast(root(), title, message);
  ASSERT_TRUE(wait_until([&] { return shown(notice); }));
  EXPECT_EQ(tk::call({"wm", "overrideredirect", notice.path()}).as_bool(), true) << "no frame, no taskbar button";
  EXPECT_EQ(tk::call({"wm", "attributes", notice.path(), "-topmost"}).as_bool(), true);
  EXPECT_EQ(right_edge(notice), notice.winfo_int("screenwidth") - 20);
  EXPECT_EQ(bottom_edge(notice), notice.winfo_int("screenheight") - 60);
  const std::vector<tk::Widget> labels = notice.children();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(label_text(labels[0]), title);
  EXPECT_EQ(labels[1].cget("-text"), message);
  const std::string drawn = tk::call({labels[1].path(), "cget", "-text"}).str();
  EXPECT_NE(drawn.find('\n'), std::string::npos) << "the long message wraps";
  EXPECT_LE(labels[1].winfo_int("width"), 320 + 2 * 4);
  // Both lines hang on the right edge, 14 pixels in.
  for (const tk::Widget& label : labels) EXPECT_EQ(right_edge(label), right_edge(notice) - 14);
  EXPECT_GE(contrast(labels[1].cget("-foreground"), notice.cget("-background")), READABLE);

  click(labels[1]);
  EXPECT_FALSE(notice.exists()) << "a click on the message closes it";
  const tk::Widget second = toast(root(), title, message);
  ASSERT_TRUE(wait_until([&] { return shown(second); }));
  click(second);
  EXPECT_FALSE(second.exists()) << "and one on its margin";
}

TEST_F(Helpers, ANoticeClosesItselfWhenItsTimeIsUp) {
  const tk::Widget notice = toast(root(), "تنبيه", "رسالة قصيرة", 0.6, "#7f1d1d");
  ASSERT_TRUE(wait_until([&] { return shown(notice); }));
  EXPECT_EQ(notice.cget("-background"), "#7f1d1d");
  pump(200);
  EXPECT_TRUE(notice.exists()) << "not before its time";
  EXPECT_TRUE(wait_until([&] { return !notice.exists(); }));
  const tk::Widget lasting = toast(root(), "تنبيه", "رسالة");
  pump(1500);
  EXPECT_TRUE(lasting.exists()) << "eight seconds by default";
}

TEST_F(Helpers, TheStartUpBoxWritesAndRemovesTheEntryAtEachClick) {
  testing::TempHome home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  const fs::path record = home.root() / "jobs";
  testing::ScopedEnv job("KELVARO_TEST_JOB_RECORD", core::utf8_string(record));
  const fs::path entry = home.home() / ".config" / "autostart" / "Quillnest-Collage.desktop";

  const tk::BoolVar on = autostart_box(root(), "Collage");
  const tk::Widget box = root().children().back();
  ASSERT_TRUE(wait_until([&] { return shown(box); }));
  EXPECT_EQ(label_text(box), "  شغّلها في الخلفية مع فتح الويندوز (حتى لو البرنامج مقفول)");
  EXPECT_EQ(box.command_class(), "ttk::checkbutton");
  EXPECT_EQ(right_edge(box), right_edge(root())) << "packed at the right";
  EXPECT_FALSE(on.get());

  click(box);
  EXPECT_TRUE(on.get());
  EXPECT_TRUE(fs::exists(entry));
  // The job itself (this program with --background Collage) starts at once.
  // The file appears before the job has written its line into it.
  std::string line;
  EXPECT_TRUE(wait_until([&] {
    line = testing::file_bytes(record);
    return !line.empty() && line.back() == '\n';
  }));
  EXPECT_EQ(line.rfind("Collage ", 0), 0u) << line;

  click(box);
  EXPECT_FALSE(on.get());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(platform::is_autostart("Collage"));

  // A box made while the entry exists starts ticked.
  platform::set_autostart("Collage", true);
  EXPECT_TRUE(autostart_box(root(), "Collage", "  تاني").get());
  EXPECT_EQ(label_text(root().children().back()), "  تاني");
}

// The hidden root of a background job has an App of its own, so no fixture.
TEST(BackgroundRoot, IsWithdrawnStyledAndStillShowsNotices) {
  std::unique_ptr<tk::App> app = background_root();
  app->pump(100);
  EXPECT_EQ(tk::call({"wm", "state", "."}).str(), "withdrawn");
  EXPECT_EQ(tk::call({"ttk::style", "theme", "use"}).str(), "clam") << "the family's style sheet";
  const tk::Widget notice = toast(app->root(), "نسخة احتياطية", "اتنسخت الصور");
  app->pump(200);
  EXPECT_EQ(notice.winfo_int("ismapped"), 1);
}

}  // namespace
}  // namespace kelvaro::shell
