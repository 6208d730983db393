// The style sheet as Tk's style and option databases report it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tk_fixture.h"
#include "theme/theme.h"
#include "tk/tk.h"

namespace kelvaro::theme {
namespace {

class StyleSheet : public testing::TkTest {};

std::string lookup(const char* style, const char* option, std::vector<std::string> state = {}) {
  return tk::call({"ttk::style", "lookup", style, option, std::move(state)}).str();
}

TEST_F(StyleSheet, StateMapsPickTheFirstMatchingState) {
  struct Case {
    const char* style;
    const char* option;
    std::vector<std::string> state;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"Accent.TButton", "-background", {"disabled"}, "#5C5326"},
      {"Accent.TButton", "-foreground", {"disabled"}, "#A39878"},
      {"Accent.TButton", "-background", {"active"}, ACCENT_HOVER},
      {"Accent.TButton", "-background", {"pressed", "active"}, "#E6BC1F"},
      {"Accent.TButton", "-background", {}, ACCENT},
      {"Accent.TButton", "-padding", {}, "14 7"},  // from TButton
      {"Accent.TButton", "-relief", {}, "flat"},
      {"TButton", "-background", {"pressed", "active"}, LINE},
      {"TButton", "-background", {"active"}, "#2F3441"},
      {"Card.TButton", "-bordercolor", {"active"}, ACCENT},
      {"Ghost.TButton", "-foreground", {"active"}, ACCENT},
      {"TCombobox", "-fieldbackground", {"readonly"}, PANEL},
      {"TEntry", "-fieldbackground", {"disabled"}, BG},
      {"TEntry", "-foreground", {"disabled"}, "#6B7080"},
      {"TEntry", "-bordercolor", {"focus"}, ACCENT},
      {"TEntry", "-bordercolor", {}, LINE},
      {"TSpinbox", "-padding", {}, "5"},
      {"TCheckbutton", "-indicatorbackground", {"selected"}, ACCENT},
      {"TCheckbutton", "-indicatorbackground", {"selected", "pressed"}, ACCENT},
      {"TCheckbutton", "-indicatorbackground", {"pressed"}, PANEL2},
      {"TRadiobutton", "-indicatorbackground", {"selected", "pressed"}, ACCENT},
      {"TLabel", "-foreground", {"disabled"}, "#6B7080"},  // from "."
      {"Desc.TLabel", "-foreground", {}, MUTED},
      {"Title.TLabel", "-font", {}, "{Segoe UI Semibold} 17"},
      {"TLabel", "-font", {}, "{Segoe UI} 10"},
      {"Treeview", "-rowheight", {}, "30"},
      {"Nav.Treeview", "-rowheight", {}, "34"},
      {"Nav.Treeview", "-background", {"selected"}, ACCENT},
      {"Treeview.Heading", "-foreground", {"active"}, TEXT},
      {"TNotebook", "-tabmargins", {}, "2 4 2 0"},
      {"TNotebook.Tab", "-foreground", {"selected"}, ACCENT},
      {"Horizontal.TScrollbar", "-background", {"active"}, LINE},
      {"Vertical.TProgressbar", "-background", {}, ACCENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + c.option);
    EXPECT_EQ(lookup(c.style, c.option, c.state), c.expected);
  }
}

TEST_F(StyleSheet, NavTreeviewHasNoBorder) {
  const std::string layout = tk::call({"ttk::style", "layout", "Nav.Treeview"}).str();
  EXPECT_EQ(layout, "Treeview.treearea -sticky nswe");
  // The class layout keeps its frame.
  const std::string plain = tk::call({"ttk::style", "layout", "Treeview"}).str();
  EXPECT_NE(plain.find("Treeview.field"), std::string::npos);
}

TEST_F(StyleSheet, OptionDatabaseReachesComboListAndMenus) {
  auto combo = tk::Widget::create("ttk::combobox", root(), {{"-values", std::vector<std::string>{"a", "b"}}});
  const std::string popdown = tk::call({"ttk::combobox::PopdownWindow", combo.path()}).str();
  tk::Widget list(popdown + ".f.l");
  EXPECT_EQ(list.cget("-background"), PANEL);
  EXPECT_EQ(list.cget("-foreground"), TEXT);
  EXPECT_EQ(list.cget("-selectbackground"), ACCENT);
  EXPECT_EQ(list.cget("-selectforeground"), ON_ACCENT);

  auto menu = tk::Widget::create("menu", root());
  EXPECT_EQ(menu.cget("-background"), PANEL);
  EXPECT_EQ(menu.cget("-foreground"), TEXT);
  EXPECT_EQ(menu.cget("-activebackground"), ACCENT);
  EXPECT_EQ(menu.cget("-activeforeground"), ON_ACCENT);
  EXPECT_EQ(tk::call({"option", "get", menu.path(), "activeBackground", "Foreground"}).str(),
            ACCENT);
}

TEST_F(StyleSheet, AppliedAgainGivesTheSameSheet) {
  style(root());
  EXPECT_EQ(tk::call({"ttk::style", "theme", "use"}).str(), "clam");
  EXPECT_EQ(lookup("Accent.TButton", "-background", {"pressed", "active"}), "#E6BC1F");
  EXPECT_EQ(root().cget("-background"), BG);
}

TEST_F(StyleSheet, TitlebarOfAGoneWindowIsLeftAlone) {
  auto top = tk::Widget::create("toplevel", root());
  top.destroy();
  dark_titlebar(top, true);  // must not throw
  EXPECT_EQ(titlebar_calls(top), 0);
}

}  // namespace
}  // namespace kelvaro::theme
