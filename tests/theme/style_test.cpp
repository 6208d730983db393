// The style sheet as Tk's style and option databases report it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/tk_fixture.h"
#include "theme/theme.h"
#include "tk/tk.h"

namespace kelvaro::theme {
namespace {

// Styles are queried by name from ttk's style database, so the contrast and state checks need no
// widget of their own. Colours are compared as the strings Tk returns. No test but the one that
// applies the sheet again calls style() itself, so the others rely on the sheet being in place
// when their body starts.
class StyleSheet : public testing::TkTest {
 protected:
  using State = std::vector<std::string>;
  // An empty state asks for the normal look. ttk uses the first map entry whose states match, then
  // the configured value, then the parent style, so Accent.TButton falls back to TButton.
  static std::string lookup(const char* style, const char* option, State state = {});
  // Text on a style's background in a state, as the user sees it.
  static double text_contrast(const char* style, const State& state, const char* background = "-background") {
    return contrast(lookup(style, "-foreground", state), lookup(style, background, state));
  }
};

std::string StyleSheet::lookup(const char* style, const char* option, State state) {
  // The state travels as one word holding a Tcl list, so {"pressed", "active"} is a single
  // argument. An option set nowhere comes back as an empty string.
  return tk::call({"ttk::style", "lookup", style, option, std::move(state)}).str();
}

TEST_F(StyleSheet, TextReadsEasilyInEveryStateAUserMeets) {
  struct Case {
    const char* style;
    // Each inner list is one combination of flags. {{}} holds one empty state and is checked once;
    // a bare {} would hold none, and its style would pass unchecked.
    std::vector<State> states;
    const char* background;
  };
  const std::vector<Case> cases = {
      {"TButton", {{}, {"active"}, {"pressed", "active"}}, "-background"},
      {"Accent.TButton", {{}, {"active"}, {"pressed", "active"}}, "-background"},
      {"Card.TButton", {{}, {"active"}}, "-background"},
      {"Ghost.TButton", {{}, {"active"}}, "-background"},
      {"TLabel", {{}}, "-background"},
      {"Desc.TLabel", {{}}, "-background"},
      {"Title.TLabel", {{}}, "-background"},
      {"TEntry", {{}, {"focus"}}, "-fieldbackground"},
      {"TCombobox", {{}, {"readonly"}}, "-fieldbackground"},
      {"TSpinbox", {{}}, "-fieldbackground"},
      {"TCheckbutton", {{}, {"active"}}, "-background"},
      {"Treeview", {{}, {"selected"}}, "-background"},
      {"Nav.Treeview", {{}, {"selected"}}, "-background"},
      {"Treeview.Heading", {{}, {"active"}}, "-background"},
      {"TNotebook.Tab", {{}, {"selected"}}, "-background"},
      {"TLabelframe.Label", {{}}, "-background"},
  };
  for (const auto& c : cases) {
    for (const auto& state : c.states) {
      // The number counts the flags in this one state: {"pressed", "active"} on TButton reads
      // "TButton in 2 states pressed".
      SCOPED_TRACE(std::string(c.style) + " in " + std::to_string(state.size()) + " states " +
                   (state.empty() ? "" : state.front()));
      EXPECT_GE(text_contrast(c.style, state, c.background), READABLE);
    }
  }
}

TEST_F(StyleSheet, DisabledControlsLookDimmedYetLegible) {
  for (const auto& [style, background] :
       std::vector<std::pair<const char*, const char*>>{{"TButton", "-background"},
                                                        {"Accent.TButton", "-background"},
                                                        {"TEntry", "-fieldbackground"},
                                                        {"TLabel", "-background"}}) {
    SCOPED_TRACE(style);
    const double normal = text_contrast(style, {}, background);
    const double disabled = text_contrast(style, {"disabled"}, background);
    // Both bounds matter: with a normal contrast of 7.0, a disabled 7.0 fails here for not being
    // dimmed, and 1.8 fails the floor below.
    EXPECT_LT(disabled, normal);
    EXPECT_GE(disabled, 2.0);
  }
}

TEST_F(StyleSheet, PointerPressAndFocusEachShow) {
  // The pointer over a button changes it, and pressing changes it again.
  for (const char* style : {"TButton", "Accent.TButton", "Card.TButton", "Ghost.TButton"}) {
    SCOPED_TRACE(style);
    // Joining the three colours lets a change in any one of them count, so a style may answer the
    // pointer with its border alone.
    auto look = [style](const State& state) {
      return lookup(style, "-background", state) + lookup(style, "-foreground", state) +
             lookup(style, "-bordercolor", state);
    };
    EXPECT_NE(look({"active"}), look({}));
  }
  for (const char* style : {"TButton", "Accent.TButton"}) {
    SCOPED_TRACE(style);
    // The pointer is still over a button being pressed, so both flags are set. If the style map
    // listed active before pressed, the first match would win and both lookups would give the same
    // colour.
    EXPECT_NE(lookup(style, "-background", {"pressed", "active"}), lookup(style, "-background", {"active"}));
  }
  // An entry with the keyboard's focus has another border.
  for (const char* style : {"TEntry", "TCombobox", "TSpinbox"})
    EXPECT_NE(lookup(style, "-bordercolor", {"focus"}), lookup(style, "-bordercolor")) << style;
  // A ticked box or chosen option stays marked while the pointer presses it.
  for (const char* style : {"TCheckbutton", "TRadiobutton"}) {
    SCOPED_TRACE(style);
    const std::string ticked = lookup(style, "-indicatorbackground", {"selected"});
    EXPECT_NE(ticked, lookup(style, "-indicatorbackground"));
    // Selected has to win over pressed in the map, while pressed alone must not look ticked, as
    // the next check demands.
    EXPECT_EQ(lookup(style, "-indicatorbackground", {"selected", "pressed"}), ticked);
    EXPECT_NE(lookup(style, "-indicatorbackground", {"pressed"}), ticked);
  }
  // The chosen tab and the chosen row stand out.
  EXPECT_NE(lookup("TNotebook.Tab", "-foreground", {"selected"}), lookup("TNotebook.Tab", "-foreground"));
  EXPECT_NE(lookup("Treeview", "-background", {"selected"}), lookup("Treeview", "-background"));
}

TEST_F(StyleSheet, RowsFitTheirTextAndTitlesStandOut) {
  auto linespace = [](const std::string& font) {
    return tk::call({"font", "metrics", font, "-linespace"}).as_int();
  };
  auto tree = tk::Widget::create("ttk::treeview", root());
  tree.call({"insert", "", "end", "-text", "سطر"});
  const std::string body = lookup("Treeview", "-font").empty() ? "TkDefaultFont" : lookup("Treeview", "-font");
  for (const char* style : {"Treeview", "Nav.Treeview"}) {
    // std::stoi throws on an empty string, so a style with no row height fails the test here,
    // before any comparison.
    const auto rowheight = std::stoi(lookup(style, "-rowheight"));
    // Rows need four pixels beyond the line height: a linespace of 20 asks for a rowheight of at
    // least 24.
    EXPECT_GE(rowheight, linespace(body) + 4) << style;
  }
  EXPECT_GT(linespace(lookup("Title.TLabel", "-font")), linespace(lookup("TLabel", "-font")));
}

TEST_F(StyleSheet, NavTreeviewHasNoBorder) {
  const std::string layout = tk::call({"ttk::style", "layout", "Nav.Treeview"}).str();
  // The whole layout is compared, so any element wrapped around the tree area, such as a field
  // that draws a border, fails this.
  EXPECT_EQ(layout, "Treeview.treearea -sticky nswe");
  // The class layout keeps its frame.
  const std::string plain = tk::call({"ttk::style", "layout", "Treeview"}).str();
  EXPECT_NE(plain.find("Treeview.field"), std::string::npos);
}

TEST_F(StyleSheet, OptionDatabaseReachesComboListAndMenus) {
  auto combo = tk::Widget::create("ttk::combobox", root(), {{"-values", std::vector<std::string>{"a", "b"}}});
  // The drop-down list is built on demand; this call creates it if needed and returns its path.
  // Its listbox is a classic widget, which takes its colours from the option database when
  // created, not from ttk styles.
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
  // Tk files activeBackground under the class Foreground, so the query needs that class name. It
  // asks the database itself, apart from the value the menu holds.
  EXPECT_EQ(tk::call({"option", "get", menu.path(), "activeBackground", "Foreground"}).str(),
            ACCENT);
}

TEST_F(StyleSheet, AppliedAgainGivesTheSameSheet) {
  style(root());
  // Without a theme name, this returns the theme in use.
  EXPECT_EQ(tk::call({"ttk::style", "theme", "use"}).str(), "clam");
  EXPECT_EQ(lookup("Accent.TButton", "-background", {"pressed", "active"}), "#E6BC1F");
  EXPECT_EQ(root().cget("-background"), BG);
}

TEST_F(StyleSheet, TitlebarOfAGoneWindowIsLeftAlone) {
  auto top = tk::Widget::create("toplevel", root());
  top.destroy();
  // The Widget object still holds the path of a window Tk has already destroyed, which is the case
  // under test.
  dark_titlebar(top, true);  // must not throw
  EXPECT_EQ(titlebar_calls(top), 0);
}

}  // namespace
}  // namespace kelvaro::theme
