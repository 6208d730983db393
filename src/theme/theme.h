// The dark theme. Pages ask for the colours of a white window; this layer
// turns them into the dark palette where option lists reach Tk, gives classic
// widgets dark defaults, styles themed widgets and darkens title bars.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::theme {

inline constexpr const char* BG = "#101218";
inline constexpr const char* SIDE = "#15171E";
inline constexpr const char* PANEL = "#1C1F27";
inline constexpr const char* PANEL2 = "#262A35";
inline constexpr const char* LINE = "#323745";
inline constexpr const char* TEXT = "#F7F5EF";
inline constexpr const char* MUTED = "#A9AEBA";
inline constexpr const char* ACCENT = "#FFD12E";
inline constexpr const char* ACCENT_HOVER = "#FFE066";
inline constexpr const char* ON_ACCENT = "#101218";
inline constexpr const char* GOOD = "#4ADE80";
inline constexpr const char* BAD = "#F87171";
inline constexpr const char* WARN = "#FBBF24";
inline constexpr const char* FONT = "Segoe UI";

using ColourMap = std::unordered_map<std::string, std::string>;
using NameSet = std::unordered_set<std::string>;

// Keys are lower case; a value is looked up lower-cased, as a whole.
const ColourMap& BG_MAP();    // 36 light backgrounds
const ColourMap& FG_MAP();    // 32 dark text colours
const ColourMap& ITEM_MAP();  // 9 canvas item colours, derived from FG_MAP
const NameSet& BG_KEYS();
const NameSet& FG_KEYS();
const NameSet& ITEM_KEYS();

// Creation defaults of classic widgets, keyed by class command, in table order.
using Defaults = std::vector<std::pair<std::string, std::string>>;
const std::unordered_map<std::string, Defaults>& DEFAULTS();

// Opting a window and everything inside it out of the translation.
void set_raw_colors(const tk::Widget& widget, bool raw);
bool is_raw(const tk::Widget& widget);  // the widget or any ancestor

// The option hook: replaces colour values in place (positions kept).
void translate(const tk::OptionSite& site, tk::Options& options);

// Switches the layer on; only the first call acts. Call before the first App.
void install();
bool installed();

// Whether a top-level window's title bar has been darkened.
bool dark_done(const tk::Widget& toplevel);
// How often dark_titlebar has reached the native call for this window since
// it was made; shows that a toplevel is darkened once, when first shown.
int titlebar_calls(const tk::Widget& window);

// The style sheet, option database, root background and dark title bar.
void style(const tk::Widget& root);
// Dark title bar on Windows; nothing elsewhere. Never throws.
void dark_titlebar(const tk::Widget& window, bool redraw = false);

}  // namespace kelvaro::theme
