// The colour translation layer: palette maps, creation defaults and the hooks
// that the Tk binding calls for every option list and every new widget.
#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "theme/internal.h"
#include "theme/theme.h"

namespace kelvaro::theme {
namespace {

// Per-interpreter state, keyed by widget path. A new root window means a new
// interpreter, so everything here is cleared when one is made.
struct WindowFlags {
  std::unordered_set<std::string> raw;          // windows with raw_colors set
  std::unordered_set<std::string> dark;         // toplevels whose title bar is dark
  std::unordered_map<std::string, int> titlebar;  // dark_titlebar calls per window
};

WindowFlags& flags() {
  static WindowFlags f;
  return f;
}

bool installed_flag = false;

// Tk paths: "." is the root, ".a.b" lives in ".a".
std::string parent_path(const std::string& path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0) return ".";
  return path.substr(0, dot);
}

std::string lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Replaces a text value by its map entry, if it has one; leaves it otherwise.
void map_value(const ColourMap& map, tk::Value& value) {
  auto it = map.find(lower(value.text()));
  if (it != map.end()) value.set_text(it->second);
}

// The option names counted as one another when the caller's names are
// compared with the creation defaults.
std::string short_name(const std::string& name) {
  if (name == "-background") return "-bg";
  if (name == "-foreground") return "-fg";
  return name;
}

void before_create(std::string_view cls, const tk::Widget& parent, tk::Options& opts) {
  const auto& all = DEFAULTS();
  auto entry = all.find(std::string(cls));
  if (entry == all.end() || is_raw(parent)) return;

  std::unordered_set<std::string> given;
  for (const auto& o : opts) given.insert(short_name(o.name));

  tk::Options front;
  for (const auto& [name, value] : entry->second)
    if (!given.count(name)) front.push_back({name, tk::Value(value)});
  if (front.empty()) return;
  // The caller's options come later, so where the caller uses another alias
  // of a default's name (-borderwidth for -bd) the caller's value wins.
  front.insert(front.end(), std::make_move_iterator(opts.begin()),
               std::make_move_iterator(opts.end()));
  opts = std::move(front);
}

void after_create(const tk::Widget& widget, std::string_view cls) {
  // A path may be used again after its window was destroyed; a new window
  // starts with no flags.
  auto& f = flags();
  f.raw.erase(widget.path());
  f.dark.erase(widget.path());
  f.titlebar.erase(widget.path());
  if (cls != "toplevel") return;

  // A toplevel also sees the <Map> events of everything inside it, so the
  // handler acts only for the toplevel itself, and only the first time.
  tk::Widget top = widget;
  widget.bind(
      "<Map>",
      [top](const tk::Event& event) {
        if (event.widget != top.path() || dark_done(top)) return;
        flags().dark.insert(top.path());
        dark_titlebar(top, true);
      },
      true);
}

void root_created(const tk::Widget& root) {
  auto& f = flags();
  f.raw.clear();
  f.dark.clear();
  f.titlebar.clear();
  try {
    style(root);
  } catch (const tk::Error&) {
    // The window opens with Tk's own look.
  }
}

void tree_tag(const tk::Widget& tree, tk::Options& opts) {
  if (is_raw(tree)) return;
  for (auto& o : opts) {
    if (!o.value.is_text()) continue;
    if (o.name == "-background")
      map_value(BG_MAP(), o.value);
    else if (o.name == "-foreground")
      map_value(FG_MAP(), o.value);
  }
}

}  // namespace

const ColourMap& BG_MAP() {
  static const ColourMap map = [] {
    ColourMap m;
    auto add = [&m](std::initializer_list<const char*> keys, const char* target) {
      for (const char* k : keys) m.emplace(k, target);
    };
    add({"#ffffff", "#fff", "white"}, BG);
    add({"#f6f7f9", "#f1f3f6", "#f1f5f9", "#f8fafc", "#f3f4f6", "#f9fafb", "#fffdf7",
         "systembuttonface"},
        PANEL);
    add({"#e5e7eb", "#e2e8f0", "#d1d5db", "#cbd5e1"}, PANEL2);
    add({"#dcfce7", "#f0fdf4", "#ecfdf5", "#bbf7d0"}, "#13261A");
    add({"#fee2e2", "#fecaca", "#fef2f2"}, "#2B1517");
    add({"#eff6ff", "#dbeafe", "#bfdbfe"}, "#172036");
    add({"#fffbeb", "#fef08a", "#fde68a", "#ffedd5", "#fef3c7", "#fef9c3"}, "#2A2410");
    add({"#e9d5ff", "#f3e8ff"}, "#231A33");
    add({"#111827", "#0f172a", "#1f2937"}, "#0B0C10");
    return m;
  }();
  return map;
}

const ColourMap& FG_MAP() {
  static const ColourMap map = [] {
    ColourMap m;
    auto add = [&m](std::initializer_list<const char*> keys, const char* target) {
      for (const char* k : keys) m.emplace(k, target);
    };
    add({"#111827", "#000000", "#000", "black", "#0f172a", "#1f2937", "#374151", "#222222"},
        TEXT);
    add({"#6b7280", "#4b5563", "#9ca3af", "#64748b"}, MUTED);
    add({"#1e3a8a", "#1e40af", "#1d4ed8", "#2563eb"}, ACCENT);
    add({"#16a34a", "#15803d", "#166534", "#14532d"}, GOOD);
    add({"#dc2626", "#b91c1c", "#991b1b", "#7f1d1d"}, BAD);
    add({"#b45309", "#92400e", "#9a3412", "#d97706", "#c2410c"}, WARN);
    add({"#7c3aed", "#6d28d9", "#5b21b6"}, "#C4B5FD");
    return m;
  }();
  return map;
}

const ColourMap& ITEM_MAP() {
  // Canvases carry drawings as well as text: only the dark greys that pages
  // use for text change; pure black and every other colour stay.
  static const ColourMap map = [] {
    const std::string text = TEXT, muted = MUTED;
    const std::unordered_set<std::string> black = {"#000000", "#000", "black"};
    ColourMap m;
    for (const auto& [key, target] : FG_MAP())
      if ((target == text || target == muted) && !black.count(key)) m.emplace(key, target);
    return m;
  }();
  return map;
}

const NameSet& BG_KEYS() {
  static const NameSet keys = {"-bg",
                               "-background",
                               "-troughcolor",
                               "-activebackground",
                               "-disabledbackground",
                               "-readonlybackground",
                               "-highlightbackground"};
  return keys;
}

const NameSet& FG_KEYS() {
  // The text cursor's colour counts as a text colour.
  static const NameSet keys = {"-fg", "-foreground", "-activeforeground", "-insertbackground",
                               "-disabledforeground"};
  return keys;
}

const NameSet& ITEM_KEYS() {
  static const NameSet keys = {"-fill", "-outline"};
  return keys;
}

const std::unordered_map<std::string, Defaults>& DEFAULTS() {
  // Check and radio buttons share theirs.
  static const Defaults indicator = {{"-bg", BG},
                                     {"-fg", TEXT},
                                     {"-selectcolor", PANEL},
                                     {"-activebackground", BG},
                                     {"-activeforeground", TEXT}};
  static const std::unordered_map<std::string, Defaults> table = {
      {"frame", {{"-bg", BG}}},
      {"toplevel", {{"-bg", BG}}},
      {"labelframe", {{"-bg", BG}, {"-fg", TEXT}}},
      {"label", {{"-bg", BG}, {"-fg", TEXT}}},
      {"message", {{"-bg", BG}, {"-fg", TEXT}}},
      {"canvas", {{"-bg", BG}, {"-highlightthickness", "0"}}},
      {"text",
       {{"-bg", PANEL},
        {"-fg", TEXT},
        {"-insertbackground", TEXT},
        {"-selectbackground", ACCENT},
        {"-selectforeground", ON_ACCENT},
        {"-highlightthickness", "1"},
        {"-highlightbackground", LINE},
        {"-highlightcolor", ACCENT},
        {"-relief", "flat"},
        {"-bd", "0"}}},
      {"listbox",
       {{"-bg", PANEL},
        {"-fg", TEXT},
        {"-selectbackground", ACCENT},
        {"-selectforeground", ON_ACCENT},
        {"-highlightthickness", "1"},
        {"-highlightbackground", LINE},
        {"-highlightcolor", ACCENT},
        {"-relief", "flat"},
        {"-bd", "0"}}},
      {"entry",
       {{"-bg", PANEL},
        {"-fg", TEXT},
        {"-insertbackground", TEXT},
        {"-selectbackground", ACCENT},
        {"-selectforeground", ON_ACCENT},
        {"-relief", "flat"},
        {"-highlightthickness", "1"},
        {"-highlightbackground", LINE},
        {"-highlightcolor", ACCENT}}},
      {"spinbox",
       {{"-bg", PANEL}, {"-fg", TEXT}, {"-insertbackground", TEXT}, {"-buttonbackground", PANEL2}}},
      {"checkbutton", indicator},
      {"radiobutton", indicator},
      {"button",
       {{"-bg", PANEL2}, {"-fg", TEXT}, {"-activebackground", LINE}, {"-activeforeground", TEXT}}},
      {"scale",
       {{"-bg", BG}, {"-fg", TEXT}, {"-troughcolor", PANEL2}, {"-highlightthickness", "0"}}},
  };
  return table;
}

void set_raw_colors(const tk::Widget& widget, bool raw) {
  auto& f = flags();
  if (!raw) {
    f.raw.erase(widget.path());
    return;
  }
  if (!f.raw.insert(widget.path()).second) return;
  // Forget the flag with the window, so a later window that gets the same
  // path does not inherit it.
  std::string path = widget.path();
  try {
    widget.bind(
        "<Destroy>",
        [path](const tk::Event& event) {
          if (event.widget == path) flags().raw.erase(path);
        },
        true);
  } catch (const tk::Error&) {
    // No such window: nothing will ever be created inside it.
  }
}

bool is_raw(const tk::Widget& widget) {
  const auto& raw = flags().raw;
  if (raw.empty() || widget.empty()) return false;
  std::string path = widget.path();
  while (true) {
    if (raw.count(path)) return true;
    if (path == ".") return false;
    path = parent_path(path);
  }
}

void translate(const tk::OptionSite& site, tk::Options& options) {
  if (is_raw(site.widget)) return;
  const bool canvas = site.cls == "canvas";
  // Colour-picker buttons show the colour the user chose: the background of
  // a plain Tk button is never translated (its text colours still are).
  const bool plain_button = site.cls == "button";
  for (auto& o : options) {
    if (!o.value.is_text()) continue;
    if (!plain_button && BG_KEYS().count(o.name))
      map_value(BG_MAP(), o.value);
    else if (FG_KEYS().count(o.name))
      map_value(FG_MAP(), o.value);
    else if (canvas && ITEM_KEYS().count(o.name))
      map_value(ITEM_MAP(), o.value);
  }
}

void install() {
  if (installed_flag) return;
  installed_flag = true;
  tk::Hooks h;
  h.options = translate;
  h.before_create = before_create;
  h.after_create = after_create;
  h.root_created = root_created;
  h.tree_tag = tree_tag;
  tk::set_hooks(std::move(h));
}

bool installed() { return installed_flag; }

bool dark_done(const tk::Widget& toplevel) { return flags().dark.count(toplevel.path()) > 0; }

int titlebar_calls(const tk::Widget& window) {
  auto it = flags().titlebar.find(window.path());
  return it == flags().titlebar.end() ? 0 : it->second;
}

namespace detail {
void count_titlebar(const tk::Widget& window) { ++flags().titlebar[window.path()]; }
}  // namespace detail

}  // namespace kelvaro::theme
