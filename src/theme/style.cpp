// The style sheet for themed widgets, the option-database entries for the
// classic widgets no style reaches, and the dark Windows title bar.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "theme/internal.h"
#include "theme/theme.h"

namespace kelvaro::theme {
namespace {

using List = std::vector<std::string>;

// Fixed colours of the sheet besides the palette.
constexpr const char* DISABLED_TEXT = "#6B7080";
constexpr const char* BUTTON_HOVER = "#2F3441";
constexpr const char* ACCENT_DISABLED = "#5C5326";
constexpr const char* ACCENT_DISABLED_TEXT = "#A39878";
constexpr const char* ACCENT_PRESSED = "#E6BC1F";
constexpr const char* CARD_HOVER = "#2A2614";

// The weight is chosen through the family name, so semibold() needs no style word after the size.
const std::string SEMIBOLD = std::string(FONT) + " Semibold";

// A Tk font description as a list, so a family name with spaces stays one element. Tk reads a
// positive size as points: font(10) is ten points, not ten pixels.
List font(int size) { return {FONT, std::to_string(size)}; }
List semibold(int size) { return {SEMIBOLD, std::to_string(size)}; }

// Holding a tk::Value lets a colour, a number such as a row height of 30 and a list such as a
// padding stand side by side in one braced table.
struct Setting {
  const char* option;  // without its hyphen
  tk::Value value;
};

// A state map's pairs of state and value; Tk takes the first state that
// matches, so the order is part of the style.
struct StateMap {
  const char* option;
  // States and values alternate, so the length must be even: {"disabled", PANEL, "active", LINE}
  // is two rules.
  List pairs;
};

// Builds one ttk command, so configure("TSeparator", {{"background", LINE}}) runs ttk::style
// configure TSeparator -background with LINE. Options not named here keep what the theme or an
// earlier call gave them.
void configure(const char* style, std::initializer_list<Setting> settings) {
  std::vector<tk::Value> words = {"ttk::style", "configure", style};
  for (const auto& s : settings) {
    words.emplace_back(std::string("-") + s.option);
    words.push_back(s.value);
  }
  tk::call(words);
}

// Each option's pairs go in as a single list word, the form ttk expects. The new list replaces the
// style's whole earlier map for that option; nothing is merged state by state.
void map(const char* style, std::initializer_list<StateMap> maps) {
  std::vector<tk::Value> words = {"ttk::style", "map", style};
  for (const auto& m : maps) {
    words.emplace_back(std::string("-") + m.option);
    words.emplace_back(m.pairs);
  }
  tk::call(words);
}

// The database is read when a widget is created, so an entry changes only widgets made after it,
// and an option given explicitly at creation still wins.
void option_add(const char* pattern, const char* value) {
  tk::call({"option", "add", pattern, value});
}

// Ttk looks an option up in the full style name, then drops the leading part, and ends at ".".
// Desc.TLabel thus sets only its foreground: the background comes from TLabel and the font from
// ".".
void base_frames_labels() {
  configure(".", {{"background", BG},
                  {"foreground", TEXT},
                  {"fieldbackground", PANEL},
                  {"font", font(10)},
                  {"bordercolor", LINE},
                  {"darkcolor", PANEL},
                  {"lightcolor", PANEL},
                  {"troughcolor", PANEL},
                  {"selectbackground", ACCENT},
                  {"selectforeground", ON_ACCENT},
                  {"insertcolor", TEXT},
                  {"focuscolor", ACCENT},
                  {"arrowcolor", TEXT}});
  // Inherited in the same way, but a closer style's map for the same option hides this one
  // completely. Accent.TButton uses that to give its disabled text another colour.
  map(".", {{"foreground", {"disabled", DISABLED_TEXT}}});

  configure("TFrame", {{"background", BG}});
  configure("Card.TFrame", {{"background", PANEL}});
  configure("TLabel", {{"background", BG}, {"foreground", TEXT}});
  configure("Title.TLabel", {{"font", semibold(17)}});
  configure("Desc.TLabel", {{"foreground", MUTED}});
  configure("Cat.TLabel", {{"font", semibold(12)}, {"foreground", ACCENT}});
}

// Clam draws lightcolor and darkcolor as a bevel inside the border. Giving both the background's
// colour makes the button flat, so a change to a background, hover colour included, needs the same
// change in these two or a rim shows.
void buttons() {
  configure("TButton", {{"padding", List{"14", "7"}},
                        {"background", PANEL2},
                        {"foreground", TEXT},
                        {"borderwidth", 1},
                        {"bordercolor", LINE},
                        {"lightcolor", PANEL2},
                        {"darkcolor", PANEL2},
                        {"relief", "flat"}});
  // A button held down under the pointer is both pressed and active. Because pressed comes first
  // its background is LINE; with active first it would stay BUTTON_HOVER and the press would not
  // show.
  map("TButton", {{"background", {"disabled", PANEL, "pressed", LINE, "active", BUTTON_HOVER}},
                  {"bordercolor", {"active", MUTED}},
                  {"lightcolor", {"active", BUTTON_HOVER}},
                  {"darkcolor", {"active", BUTTON_HOVER}}});

  configure("Accent.TButton", {{"background", ACCENT},
                               {"foreground", ON_ACCENT},
                               {"bordercolor", ACCENT},
                               {"lightcolor", ACCENT},
                               {"darkcolor", ACCENT},
                               {"font", semibold(10)}});
  // When no state matches, the configured value applies: an enabled button keeps ON_ACCENT for its
  // text.
  map("Accent.TButton",
      {{"background",
        {"disabled", ACCENT_DISABLED, "pressed", ACCENT_PRESSED, "active", ACCENT_HOVER}},
       {"foreground", {"disabled", ACCENT_DISABLED_TEXT}},
       {"bordercolor", {"active", ACCENT_HOVER}},
       {"lightcolor", {"active", ACCENT_HOVER}},
       {"darkcolor", {"active", ACCENT_HOVER}}});

  // Text colour, border width and relief are not set here and come from TButton.
  configure("Card.TButton", {{"padding", List{"12", "12"}},
                             {"background", PANEL},
                             {"bordercolor", LINE},
                             {"lightcolor", PANEL},
                             {"darkcolor", PANEL}});
  map("Card.TButton", {{"background", {"active", CARD_HOVER}},
                       {"bordercolor", {"active", ACCENT}},
                       {"lightcolor", {"active", CARD_HOVER}},
                       {"darkcolor", {"active", CARD_HOVER}}});

  configure("Ghost.TButton", {{"padding", List{"10", "5"}},
                              {"background", SIDE},
                              {"bordercolor", SIDE},
                              {"lightcolor", SIDE},
                              {"darkcolor", SIDE},
                              {"foreground", MUTED}});
  // The entries that repeat SIDE are needed: without them the lookup would go on to TButton's maps
  // and hovering would turn the button BUTTON_HOVER. Only the text reacts to the pointer.
  map("Ghost.TButton", {{"foreground", {"active", ACCENT}},
                        {"background", {"active", SIDE}},
                        {"bordercolor", {"active", SIDE}},
                        {"lightcolor", {"active", SIDE}},
                        {"darkcolor", {"active", SIDE}}});
}

void entry_fields() {
  for (const char* style : {"TEntry", "TCombobox", "TSpinbox"}) {
    configure(style, {{"fieldbackground", PANEL},
                      {"foreground", TEXT},
                      {"background", PANEL2},
                      {"bordercolor", LINE},
                      {"lightcolor", PANEL},
                      {"darkcolor", PANEL},
                      {"padding", 5},
                      {"arrowcolor", TEXT},
                      {"insertcolor", TEXT}});
    // The first match wins here too: a field that is both readonly and disabled keeps PANEL behind
    // it, while its text still turns DISABLED_TEXT.
    map(style, {{"bordercolor", {"focus", ACCENT}},
                {"lightcolor", {"focus", PANEL}},
                {"fieldbackground", {"readonly", PANEL, "disabled", BG}},
                {"foreground", {"disabled", DISABLED_TEXT}}});
  }
}

// The drop-down list of every combo box and every menu are classic widgets
// that Tk makes itself; the option database reaches them.
void option_database() {
  // Widget classes are capitalised in a pattern, and the last part is the option's database name,
  // which is case-sensitive: selectBackground, not selectbackground.
  option_add("*TCombobox*Listbox.background", PANEL);
  option_add("*TCombobox*Listbox.foreground", TEXT);
  option_add("*TCombobox*Listbox.selectBackground", ACCENT);
  option_add("*TCombobox*Listbox.selectForeground", ON_ACCENT);
  // DEFAULTS() has no entry for menus, so these lines also colour the menus the program creates
  // itself.
  option_add("*Menu.background", PANEL);
  option_add("*Menu.foreground", TEXT);
  option_add("*Menu.activeBackground", ACCENT);
  option_add("*Menu.activeForeground", ON_ACCENT);
  // The list of Tk's own file and folder dialogs: a canvas the dialogs layer
  // paints from these when it is shown.
  for (const char* dialog : {"*TkFDialog", "*TkChooseDir"}) {
    option_add((std::string(dialog) + "*Canvas.background").c_str(), PANEL);
    // A canvas has no -foreground option, so Tk does not apply this entry by itself; whoever
    // paints the list has to ask the database for it.
    option_add((std::string(dialog) + "*Canvas.foreground").c_str(), TEXT);
  }
}

void checks() {
  for (const char* style : {"TCheckbutton", "TRadiobutton"}) {
    configure(style, {{"background", BG},
                      {"foreground", TEXT},
                      {"indicatorbackground", PANEL},
                      {"indicatorforeground", ON_ACCENT},
                      {"upperbordercolor", LINE},
                      {"lowerbordercolor", LINE}});
    // Mapping active to BG stops clam from lighting up the background under the pointer. With
    // selected before pressed, a ticked box stays ACCENT while held down, and an unticked one
    // shows PANEL2.
    map(style, {{"background", {"active", BG}},
                {"indicatorbackground", {"selected", ACCENT, "pressed", PANEL2}}});
  }
}

void trees() {
  // The row height is in pixels and does not follow the font, so a larger font needs a larger
  // value here or its text is cut. The field background fills the area below the last row.
  configure("Treeview", {{"background", PANEL},
                         {"fieldbackground", PANEL},
                         {"foreground", TEXT},
                         {"rowheight", 30},
                         {"bordercolor", LINE},
                         {"lightcolor", PANEL},
                         {"darkcolor", PANEL}});
  map("Treeview", {{"background", {"selected", ACCENT}}, {"foreground", {"selected", ON_ACCENT}}});

  configure("Treeview.Heading", {{"background", PANEL2},
                                 {"foreground", MUTED},
                                 {"relief", "flat"},
                                 {"bordercolor", LINE},
                                 {"lightcolor", PANEL2},
                                 {"darkcolor", PANEL2},
                                 {"font", semibold(10)},
                                 {"padding", 6}});
  map("Treeview.Heading", {{"background", {"active", LINE}}, {"foreground", {"active", TEXT}}});

  // Only the differences from Treeview are set; the text colour is inherited.
  configure("Nav.Treeview",
            {{"background", SIDE}, {"fieldbackground", SIDE}, {"borderwidth", 0}, {"rowheight", 34}});
  map("Nav.Treeview",
      {{"background", {"selected", ACCENT}}, {"foreground", {"selected", ON_ACCENT}}});
  // The tree area alone, without field, border and padding: no frame.
  tk::call({"ttk::style", "layout", "Nav.Treeview",
            List{"Treeview.treearea", "-sticky", "nswe"}});
}

void notebooks_frames_separators() {
  // The tab margins are left, top, right and bottom; the 0 at the bottom lets the tabs touch the
  // page below them.
  configure("TNotebook",
            {{"background", BG}, {"bordercolor", LINE}, {"tabmargins", List{"2", "4", "2", "0"}}});
  configure("TNotebook.Tab", {{"background", PANEL},
                              {"foreground", MUTED},
                              {"padding", List{"14", "6"}},
                              {"bordercolor", LINE},
                              {"lightcolor", PANEL},
                              {"darkcolor", PANEL}});
  // The light edge changes with the background, so the selected tab shows no line in the old
  // colour.
  map("TNotebook.Tab", {{"background", {"selected", PANEL2}},
                        {"foreground", {"selected", ACCENT}},
                        {"lightcolor", {"selected", PANEL2}}});

  configure("TLabelframe",
            {{"background", BG}, {"bordercolor", LINE}, {"lightcolor", BG}, {"darkcolor", BG}});
  // The caption is styled apart from its frame and needs its own background.
  configure("TLabelframe.Label",
            {{"background", BG}, {"foreground", ACCENT}, {"font", semibold(10)}});
  configure("TSeparator", {{"background", LINE}});
}

// Ttk puts the orientation before the class name, so orient must be exactly "Vertical" or
// "Horizontal". Any other word would make styles that no bar picks up by default.
void bars(const std::string& orient) {
  const std::string scrollbar = orient + ".TScrollbar";
  // A grip count of 0 removes the ridges clam draws on the thumb.
  configure(scrollbar.c_str(), {{"background", PANEL2},
                                {"troughcolor", BG},
                                {"bordercolor", BG},
                                {"lightcolor", PANEL2},
                                {"darkcolor", PANEL2},
                                {"arrowcolor", MUTED},
                                {"gripcount", 0}});
  map(scrollbar.c_str(), {{"background", {"active", LINE}}});

  const std::string progressbar = orient + ".TProgressbar";
  // The background is the filled part of the bar, the trough the rest.
  configure(progressbar.c_str(), {{"background", ACCENT},
                                  {"troughcolor", PANEL},
                                  {"bordercolor", LINE},
                                  {"lightcolor", ACCENT},
                                  {"darkcolor", ACCENT}});

  const std::string scale = orient + ".TScale";
  configure(scale.c_str(), {{"background", ACCENT},
                            {"troughcolor", PANEL2},
                            {"bordercolor", LINE},
                            {"lightcolor", ACCENT},
                            {"darkcolor", ACCENT}});
}

}  // namespace

// The theme must be chosen first, because style settings are stored in the theme current at the
// time. Styles and database belong to one interpreter, so root_created runs this for each new
// root; a tk::Error thrown on the way skips the remaining steps and is caught there.
void style(const tk::Widget& root) {
  tk::call({"ttk::style", "theme", "use", "clam"});
  base_frames_labels();
  buttons();
  entry_fields();
  option_database();
  checks();
  trees();
  notebooks_frames_separators();
  bars("Vertical");
  bars("Horizontal");
  // A classic configuration: it passes the option hook and stays BG.
  root.configure({{"-background", BG}});
  dark_titlebar(root);
}

// Lets no exception out, so neither style() nor the <Map> handler in after_create has to deal with
// a failure. A window that no longer exists is left alone and not counted.
void dark_titlebar(const tk::Widget& window, bool redraw) {
  try {
    if (!window.exists()) return;
    // The native window must exist with its final frame.
    tk::call({"update", "idletasks"});
    // Tk gives the id as text in hexadecimal; base 0 makes stoull accept the prefix, so "0x1A"
    // becomes 26. Text that is no number throws and ends in the catch below.
    const std::uintptr_t id = std::stoull(window.winfo("id"), nullptr, 0);
    // Counted before the native call, so titlebar_calls() includes calls that then fail.
    detail::count_titlebar(window);
    platform::dark_titlebar(id, redraw);
  } catch (...) {
    // The window keeps the system's title bar.
  }
}

}  // namespace kelvaro::theme
