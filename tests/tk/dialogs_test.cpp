// Tk's own dialogs, answered from a timer the way a person would click.
#include "tk/dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/tk_fixture.h"
#include "text/arabic.h"

namespace kelvaro {
namespace {

using tk::Widget;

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
  std::string shown;
  when_shown([&] {
    shown = tk::call({".__tk__messagebox.msg", "cget", "-text"}).str();
    tk::call({".__tk__messagebox.yes", "invoke"});
  });
  EXPECT_TRUE(dialogs.yes_no(root(), "تنبيه", message));
  if (app().x11()) {
    EXPECT_EQ(shown, text::ar(message));
  }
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

}  // namespace
}  // namespace kelvaro
