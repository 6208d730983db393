// The colour translation layer, read back from real Tk widgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tk_fixture.h"
#include "theme/theme.h"
#include "tk/tk.h"

namespace kelvaro::theme {
namespace {

using testing::TkTest;

// The exact sizes are pinned, so adding or dropping a map entry fails here until the count is
// changed with it.
TEST(ThemeMaps, SizesAndSharedKeys) {
  EXPECT_EQ(BG_MAP().size(), 36u);
  EXPECT_EQ(FG_MAP().size(), 32u);
  EXPECT_EQ(ITEM_MAP().size(), 9u);

  // The option name decides: the same colour is a dark background or light text.
  for (const char* shared : {"#111827", "#0f172a", "#1f2937"}) {
    SCOPED_TRACE(shared);
    EXPECT_EQ(BG_MAP().at(shared), "#0B0C10");
    EXPECT_EQ(FG_MAP().at(shared), TEXT);
    EXPECT_EQ(ITEM_MAP().at(shared), TEXT);
  }
}

// Two rules hold for the three maps. Keys are lower case because a colour such as "White" is found
// whatever its case, so a key with a capital would never match. And no target is itself a widget
// key, so a colour read back from a widget and configured again does not shift a second time.
TEST(ThemeMaps, KeysLowerCaseAndTargetsNeverTranslatedAgain) {
  for (const ColourMap* map : {&BG_MAP(), &FG_MAP(), &ITEM_MAP()}) {
    for (const auto& [key, target] : *map) {
      SCOPED_TRACE(key);
      for (char c : key) EXPECT_FALSE(c >= 'A' && c <= 'Z');
      std::string lower = target;
      // The cast matters: std::tolower is undefined for a negative char. Targets are written with
      // capitals, so "#0B0C10" has to become "#0b0c10" before it can be compared with the keys.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_FALSE(BG_MAP().count(lower));
      EXPECT_FALSE(FG_MAP().count(lower));
    }
  }
}

// What is drawn on a canvas keeps black and strong colours such as red, navy and green, even where
// the same value is translated as widget text: "#dc2626" becomes BAD on a label but is no key
// here. Greys used for writing are still translated.
TEST(ThemeMaps, CanvasItemsKeepBlackAndColours) {
  for (const char* kept : {"#000000", "#000", "black", "#dc2626", "#1e3a8a", "#16a34a"})
    EXPECT_FALSE(ITEM_MAP().count(kept)) << kept;
  EXPECT_EQ(ITEM_MAP().at("#6b7280"), MUTED);
  EXPECT_EQ(ITEM_MAP().at("#222222"), TEXT);
}

class ThemeColours : public TkTest {};

// One row of the table: a widget of class cls is made with the create options, configured with
// later if that is not empty, and then the option is read back and compared with expected as text.
struct WidgetCase {
  const char* what;
  const char* cls;
  tk::Options create;
  tk::Options later;  // a configure call after creation, when not empty
  const char* option;
  const char* expected;
};

// Each row goes through real widget creation, so defaults and translation act together. Tk gives a
// colour back as it was written, which is why an untranslated "#ffffff" can be told from BG by
// comparing strings. Tk treats -bg and -fg as short names, so a row may set "-bg" and read
// "-background".
TEST_F(ThemeColours, WidgetOptionsReadBack) {
  const std::vector<WidgetCase> cases = {
      {"frame without options", "frame", {}, {}, "-background", BG},
      {"toplevel without options", "toplevel", {}, {}, "-background", BG},
      {"label background #fff", "label", {{"-background", "#fff"}}, {}, "-background", BG},
      {"label background #fff gets text colour", "label", {{"-background", "#fff"}}, {},
       "-foreground", TEXT},
      {"upper case", "frame", {{"-background", "#FFFFFF"}}, {}, "-background", BG},
      {"mixed case name", "frame", {{"-bg", "White"}}, {}, "-background", BG},
      {"plain button keeps its background", "button", {{"-background", "#ffffff"}}, {},
       "-background", "#ffffff"},
      {"plain button gets default text colour", "button", {{"-background", "#ffffff"}}, {},
       "-foreground", TEXT},
      {"plain button text colour translated", "button", {{"-fg", "#dc2626"}}, {}, "-foreground",
       BAD},
      {"white is only a background key", "label", {{"-foreground", "white"}}, {}, "-foreground",
       "white"},
      {"navy is only a text key", "frame", {{"-background", "#1e3a8a"}}, {}, "-background",
       "#1e3a8a"},
      {"#111827 as background", "frame", {{"-background", "#111827"}}, {}, "-background",
       "#0B0C10"},
      {"#111827 as text", "label", {{"-foreground", "#111827"}}, {}, "-foreground", TEXT},
      {"canvas own background", "canvas", {{"-background", "#ffffff"}}, {}, "-background", BG},
      {"canvas default thickness", "canvas", {}, {}, "-highlightthickness", "0"},
      {"themed label text colour", "ttk::label", {{"-foreground", "#dc2626"}}, {}, "-foreground",
       BAD},
      {"themed label background", "ttk::label", {{"-background", "#F6F7F9"}}, {}, "-background",
       PANEL},
      {"cursor colour is a text colour", "entry", {{"-insertbackground", "#111827"}}, {},
       "-insertbackground", TEXT},
      {"focus ring is a background", "entry", {{"-highlightbackground", "#111827"}}, {},
       "-highlightbackground", "#0B0C10"},
      {"selection colour never translated", "entry", {{"-selectbackground", "#dbeafe"}}, {},
       "-selectbackground", "#dbeafe"},
      {"spinbox arrows never translated", "spinbox", {{"-buttonbackground", "#e5e7eb"}}, {},
       "-buttonbackground", "#e5e7eb"},
      {"later configuration", "frame", {}, {{"-background", "#f6f7f9"}}, "-background", PANEL},
      {"later text colour", "label", {}, {{"-fg", "#6B7280"}}, "-foreground", MUTED},
      {"text default", "text", {}, {}, "-selectbackground", ACCENT},
      {"caller's alias beats the default", "text", {{"-borderwidth", 3}}, {}, "-borderwidth", "3"},
      {"check button default", "checkbutton", {}, {}, "-selectcolor", PANEL},
      {"scale trough", "scale", {{"-troughcolor", "#e5e7eb"}}, {}, "-troughcolor", PANEL2},
      {"pale green status", "label", {{"-bg", "#dcfce7"}, {"-fg", "#166534"}}, {}, "-background",
       "#13261A"},
      {"unlisted colour name", "label", {{"-foreground", "red"}}, {}, "-foreground", "red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = tk::Widget::create(c.cls, root(), c.create);
    if (!c.later.empty()) w.configure(c.later);
    EXPECT_EQ(w.cget(c.option), c.expected);
  }
}

// Values that Tk would not take as a colour, or options a widget does not
// have, go through the option hook directly with a real widget.
TEST_F(ThemeColours, OptionHookOnValuesTkRefuses) {
  // The value is what the hook is handed, and expected is what it must leave in the list. "White "
  // with its blank stays as it is, since case is ignored in the lookup but blanks are not trimmed.
  struct Case {
    const char* what;
    const char* cls;
    const char* option;
    const char* value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"trailing blank", "ttk::label", "-background", "White ", "White "},
      {"themed button is no plain button", "ttk::button", "-background", "#ffffff", BG},
      {"item colour on a non-canvas", "frame", "-fill", "#111827", "#111827"},
      {"item colour on a canvas", "canvas", "-fill", "#111827", TEXT},
      {"option outside the sets", "label", "-highlightcolor", "#111827", "#111827"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = tk::Widget::create(c.cls, root());
    // The option under test stands between two others to show that its neighbours, the order and
    // the length are left alone. "-text" holds "#ffffff" on purpose: it would be translated as a
    // background, but here it is only words to show.
    tk::Options opts = {{"-text", "#ffffff"}, {c.option, c.value}, {"-width", 4}};
    tk::hooks().options(tk::OptionSite{w, c.cls, tk::Target::configure}, opts);
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ(opts.size(), 3u);
    EXPECT_EQ(opts[0].value.str(), "#ffffff");
    EXPECT_EQ(opts[1].name, c.option);
    EXPECT_EQ(opts[1].value.str(), c.expected);
  }
}

std::vector<std::string> names(const tk::Options& opts) {
  std::vector<std::string> out;
  for (const auto& o : opts) out.push_back(o.name);
  return out;
}

// Tk applies options from left to right and the last one wins, so defaults put in front give way
// to whatever the caller wrote.
TEST_F(ThemeColours, DefaultsGoInFrontInTableOrder) {
  tk::Options label = {{"-background", "#fff"}};
  tk::hooks().before_create("label", root(), label);
  EXPECT_EQ(names(label), (std::vector<std::string>{"-fg", "-background"}));
  EXPECT_EQ(label[0].value.str(), TEXT);

  // "-borderwidth" does not hold back the default "-bd", although both name the same option. Both
  // are in the list, and the caller's 3 wins by coming later. "-fg" was given under the name the
  // defaults use and appears once.
  tk::Options text = {{"-borderwidth", 3}, {"-fg", "#111827"}, {"-relief", "ridge"}};
  tk::hooks().before_create("text", root(), text);
  EXPECT_EQ(names(text), (std::vector<std::string>{"-bg", "-insertbackground",
                                                   "-selectbackground", "-selectforeground",
                                                   "-highlightthickness", "-highlightbackground",
                                                   "-highlightcolor", "-bd", "-borderwidth",
                                                   "-fg", "-relief"}));

  // The same list passes through both calls, so a default added for either class would show up in
  // the final comparison.
  tk::Options themed = {{"-text", "x"}};
  tk::hooks().before_create("ttk::frame", root(), themed);
  tk::hooks().before_create("menu", root(), themed);
  EXPECT_EQ(names(themed), (std::vector<std::string>{"-text"}));
}

TEST_F(ThemeColours, CanvasItems) {
  struct Case {
    const char* what;
    const char* type;
    tk::Options opts;
    const char* option;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"text fill", "text", {{"-text", "x"}, {"-fill", "#111827"}}, "-fill", TEXT},
      {"rectangle outline", "rectangle", {{"-outline", "#6b7280"}}, "-outline", MUTED},
      {"black fill stays", "rectangle", {{"-fill", "#000000"}}, "-fill", "#000000"},
      {"white fill stays", "rectangle", {{"-fill", "#ffffff"}}, "-fill", "#ffffff"},
      {"red outline stays", "rectangle", {{"-outline", "#ef4444"}}, "-outline", "#ef4444"},
      {"black by name stays", "line", {{"-fill", "black"}}, "-fill", "black"},
  };
  auto canvas = tk::Widget::create("canvas", root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A text item takes one point, while the rectangles and lines here take two.
    const auto coords = std::string(c.type) == "text" ? std::vector<double>{10, 10}
                                                      : std::vector<double>{1, 1, 20, 20};
    auto id = canvas.canvas_create(c.type, coords, c.opts);
    EXPECT_EQ(canvas.call({"itemcget", id, c.option}).str(), c.expected);
  }
  // Changing an item after creation is translated too, not only the options it was created with.
  auto id = canvas.canvas_create("line", {0, 0, 5, 5});
  canvas.canvas_itemconfigure(id, {{"-fill", "#374151"}});
  EXPECT_EQ(canvas.call({"itemcget", id, "-fill"}).str(), TEXT);
}

// Tags take their colours by a separate call from widget options, so the case-blind lookup is
// checked for them as well: "#DCFCE7" gives the same dark green as the label row with "#dcfce7".
TEST_F(ThemeColours, TreeTagsUpperCase) {
  auto tree = tk::Widget::create("ttk::treeview", root());
  tree.tree_tag_configure("ok", {{"-background", "#DCFCE7"}, {"-foreground", "#16A34A"}});
  EXPECT_EQ(tree.call({"tag", "configure", "ok", "-background"}).str(), "#13261A");
  EXPECT_EQ(tree.call({"tag", "configure", "ok", "-foreground"}).str(), GOOD);
}

TEST_F(ThemeColours, RawWindowKeepsTrueColours) {
  auto raw = tk::Widget::create("frame", root(), {{"-background", "#ffffff"}});
  set_raw_colors(raw, true);
  // Its own creation options were translated already; nothing later is.
  EXPECT_EQ(raw.cget("-background"), BG);
  raw.configure({{"-background", "#f6f7f9"}});
  EXPECT_EQ(raw.cget("-background"), "#f6f7f9");

  auto label = tk::Widget::create("label", raw, {{"-bg", "#fff"}, {"-fg", "#111827"}});
  EXPECT_EQ(label.cget("-background"), "#fff");
  EXPECT_EQ(label.cget("-foreground"), "#111827");

  // Deeper down: no defaults, no translation.
  auto inner = tk::Widget::create("frame", raw);
  auto plain = tk::Widget::create("label", inner);
  EXPECT_NE(inner.cget("-background"), BG);
  EXPECT_NE(plain.cget("-background"), BG);
  EXPECT_NE(plain.cget("-foreground"), TEXT);
  EXPECT_TRUE(is_raw(plain));
  EXPECT_FALSE(is_raw(root()));

  auto canvas = tk::Widget::create("canvas", inner);
  auto id = canvas.canvas_create("text", {5, 5}, {{"-text", "x"}, {"-fill", "#111827"}});
  EXPECT_EQ(canvas.call({"itemcget", id, "-fill"}).str(), "#111827");
  auto tree = tk::Widget::create("ttk::treeview", inner);
  tree.tree_tag_configure("ok", {{"-background", "#dcfce7"}});
  EXPECT_EQ(tree.call({"tag", "configure", "ok", "-background"}).str(), "#dcfce7");

  // A sibling outside is translated as usual, and so is everything once the
  // flag is cleared.
  auto sibling = tk::Widget::create("label", root(), {{"-bg", "#fff"}});
  EXPECT_EQ(sibling.cget("-background"), BG);
  // The label was created under the flag and kept "#fff". The same value now becomes BG, so the
  // state at creation does not stick to a widget.
  set_raw_colors(raw, false);
  label.configure({{"-bg", "#fff"}});
  EXPECT_EQ(label.cget("-background"), BG);
}

// One hook is emptied before install() is called again: if the second call set the hooks anew,
// tree_tag would be filled. This means something only if the theme is installed already, hence the
// assertion first.
TEST_F(ThemeColours, SecondInstallChangesNothing) {
  ASSERT_TRUE(installed());
  const tk::Hooks saved = tk::hooks();
  tk::Hooks probe = saved;
  probe.tree_tag = nullptr;
  tk::set_hooks(probe);
  install();
  const bool reinstalled = static_cast<bool>(tk::hooks().tree_tag);
  // The full hooks go back before the result is checked, so that the tests that follow never run
  // with the emptied one.
  tk::set_hooks(saved);
  EXPECT_FALSE(reinstalled);
}

// Showing or hiding a window takes effect only as events are handled, so the state is polled with
// the event loop running in between. A state already reached returns at once; after 100 rounds the
// answer is false.
bool wait_mapped(tk::App& app, const tk::Widget& w, bool mapped) {
  for (int i = 0; i < 100; ++i) {
    if ((w.winfo_int("ismapped") != 0) == mapped) return true;
    app.pump(20);
  }
  return false;
}

TEST_F(ThemeColours, ToplevelDarkenedOnceWhenFirstShown) {
  auto top = tk::Widget::create("toplevel", root());
  tk::Widget::create("frame", top, {{"-width", 50}, {"-height", 50}}).pack();
  // No events have run yet, so the window is not on screen and the handler for its first showing
  // has not fired.
  EXPECT_FALSE(dark_done(top));
  ASSERT_TRUE(wait_mapped(app(), top, true));
  EXPECT_TRUE(dark_done(top));
  EXPECT_EQ(titlebar_calls(top), 1);

  // Hiding and showing again brings a second <Map> event, which must not darken the title bar
  // again.
  tk::call({"wm", "withdraw", top.path()});
  ASSERT_TRUE(wait_mapped(app(), top, false));
  tk::call({"wm", "deiconify", top.path()});
  ASSERT_TRUE(wait_mapped(app(), top, true));
  // Gives a late handler time to run; without it a second call could come after the count was
  // read.
  pump(50);
  EXPECT_TRUE(dark_done(top));
  EXPECT_EQ(titlebar_calls(top), 1);
}

TEST_F(ThemeColours, ToplevelNeverShownIsNotDarkened) {
  auto top = tk::Widget::create("toplevel", root());
  // Tk shows a new toplevel once it is idle, so withdrawing it before any events run keeps it from
  // ever being mapped.
  tk::call({"wm", "withdraw", top.path()});
  pump(100);
  EXPECT_FALSE(dark_done(top));
  EXPECT_EQ(titlebar_calls(top), 0);
}

// The root is darkened by another path than toplevels, so its count is 1 while dark_done stays
// false. Use titlebar_calls, not dark_done, to tell whether the root was treated.
TEST_F(ThemeColours, RootDarkenedOnceAtCreation) {
  EXPECT_EQ(root().cget("-background"), BG);
  pump(100);
  EXPECT_EQ(titlebar_calls(root()), 1);
  EXPECT_FALSE(dark_done(root()));  // the root has no <Map> handler
}

}  // namespace
}  // namespace kelvaro::theme
