/*
 * Builds the headings, rows, pickers and result boxes that pages share, and passes small jobs such
 * as opening a path or asking a question on to the platform and dialog layers. The builders pack
 * what they create at once, so the order of calls on a parent is the order on the page. The picker
 * rows return the variable behind their entry, and the button's callback writes to that same
 * variable. A result box and set_text() belong together through the tag "r". Nothing is kept here
 * between calls.
 */
#include "ui/blocks.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "platform/platform.h"
#include "theme/theme.h"

namespace kelvaro::ui {

namespace {

using Pair = std::vector<std::string>;

// Tk reads a padding of two elements as left and right for -padx, and as top and bottom for -pady.
Pair pad(int before, int after) { return {std::to_string(before), std::to_string(after)}; }

// The layout shared by the folder and file rows; returns the button.
tk::Widget picker_row(const tk::Widget& parent, std::string_view label,
                      const tk::StringVar& variable) {
  tk::Widget r = row(parent);
  tk::Widget button = tk::Widget::create("ttk::button", r, {{"-text", "اختار"}});
  button.pack({{"-side", "left"}});
  // Only the entry expands: it takes up the spare width while the button holds the left edge and
  // the label the right.
  tk::Widget::create("ttk::entry", r, {{"-textvariable", variable.name()}})
      .pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", 1}, {"-padx", 6}});
  tk::Widget::create("ttk::label", r, {{"-text", label}}).pack({{"-side", "right"}});
  return button;
}

// Attached after the button is made, because the callbacks capture the button itself as the owner
// of their dialog.
void on_press(const tk::Widget& button, std::function<void()> fn) {
  std::string cmd = tk::App::current().command([fn = std::move(fn)](const auto&) { fn(); }, "pick");
  button.configure({{"-command", cmd}});
}

// Relative luminance (sRGB, linear light) of any colour Tk knows.
double luminance(std::string_view colour) {
  // Tk reports each channel in 16 bits, 0 to 65535, whatever form the colour was written in. The
  // main window "." only gives the query a screen to resolve the name on.
  std::vector<tk::Obj> rgb = tk::call({"winfo", "rgb", ".", colour}).as_list();
  double channel[3];
  for (int i = 0; i < 3; ++i) {
    double c = static_cast<double>(rgb.at(static_cast<size_t>(i)).as_int()) / 65535.0;
    // Undoes the sRGB curve, which is a straight line near black and a power above it. #808080
    // comes from Tk as 32896, so c is 0.502 and the linear value about 0.216.
    channel[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  // The weights add up to 1, so white gives 1 and black gives 0.
  return 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2];
}

}  // namespace

double contrast(std::string_view a, std::string_view b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void header(const tk::Widget& parent, std::string_view title, std::string_view description) {
  tk::Widget::create("ttk::label", parent, {{"-text", title}, {"-style", "Title.TLabel"}})
      .pack({{"-anchor", "e"}});
  // Two settings are needed for right alignment: -anchor puts the label at the right edge, and
  // -justify aligns the wrapped lines inside it.
  tk::Widget::create("ttk::label", parent,
                     {{"-text", description},
                      {"-style", "Desc.TLabel"},
                      {"-wraplength", 640},
                      {"-justify", "right"}})
      .pack({{"-anchor", "e"}, {"-pady", pad(2, 12)}});
}

// The padding applies on both sides, so two neighbouring rows with a pady of 4 stand 8 pixels
// apart.
tk::Widget row(const tk::Widget& parent, int pady) {
  tk::Widget r = tk::Widget::create("ttk::frame", parent);
  r.pack({{"-fill", "x"}, {"-pady", pady}});
  return r;
}

tk::Widget labeled(const tk::Widget& parent, std::string_view label, const tk::Var& variable,
                   int width, tk::Options more) {
  tk::Widget::create("ttk::label", parent, {{"-text", label}}).pack({{"-side", "right"}});
  tk::Options opts{{"-textvariable", variable.name()}, {"-width", width}};
  bool justified = false;
  // The default is added only when the caller gave no -justify, so the option is not passed twice.
  // The scan has to come before the loop that moves the options out of more.
  for (const auto& o : more) justified = justified || o.name == "-justify";
  if (!justified) opts.push_back({"-justify", "center"});
  for (auto& o : more) opts.push_back(std::move(o));
  tk::Widget entry = tk::Widget::create("ttk::entry", parent, std::move(opts));
  // 6 pixels on the left, 14 towards the label on the right.
  entry.pack({{"-side", "right"}, {"-padx", pad(6, 14)}});
  return entry;
}

tk::StringVar pick_folder_row(const tk::Widget& parent, std::string_view label) {
  tk::StringVar variable;
  tk::Widget button = picker_row(parent, label, variable);
  // The captured variable and the returned one stand for the same Tk variable, so a chosen folder
  // reaches both the entry and the caller. When the dialog gives no folder, the text stays as it
  // was.
  on_press(button, [button, variable] {
    if (auto folder = tk::dialogs().choose_folder(button, "")) variable.set(*folder);
  });
  return variable;
}

tk::StringVar pick_file_row(const tk::Widget& parent, std::string_view label,
                            const tk::FileTypes& types, bool save,
                            std::string_view default_extension) {
  tk::StringVar variable;
  tk::Widget button = picker_row(parent, label, variable);
  // The callback runs long after this function has returned, so the extension is copied out of its
  // view and the types are captured by value. The extension matters only in save mode.
  on_press(button, [button, variable, types, save, ext = std::string(default_extension)] {
    std::optional<std::string> path =
        save ? tk::dialogs().save_file(button, {"", types, ext, ""})
             : tk::dialogs().open_file(button, "", types);
    if (path) variable.set(*path);
  });
  return variable;
}

// On equal contrast ON_ACCENT wins. The button must be a plain Tk one, since ttk buttons have no
// -bg or -fg option.
void show_colour(const tk::Widget& button, std::string_view colour) {
  // The palette's own text colours, which the dark theme leaves as they are:
  // plain black would be turned light like any dark text colour.
  const char* text =
      contrast(colour, theme::ON_ACCENT) >= contrast(colour, theme::TEXT) ? theme::ON_ACCENT : theme::TEXT;
  button.configure({{"-bg", colour}, {"-fg", text}});
}

tk::Widget result_box(const tk::Widget& parent, int height) {
  tk::Widget box = tk::Widget::create("text", parent,
                                      {{"-height", height},
                                       {"-font", Pair{"Segoe UI", "10"}},
                                       {"-wrap", "word"},
                                       {"-relief", "flat"},
                                       {"-bg", "#f6f7f9"},
                                       {"-padx", 10},
                                       {"-pady", 8},
                                       {"-state", "disabled"}});
  // A Tk text widget has no justification of its own, only tags do, so text has to be inserted
  // with this tag to stand at the right.
  box.text_tag_configure("r", {{"-justify", "right"}});
  box.pack({{"-fill", "both"}, {"-expand", 1}, {"-pady", 6}});
  return box;
}

void set_text(const tk::Widget& box, std::string_view text) {
  // Disabled between reports: keys do not change it and Tab moves on, while
  // its text can still be selected and copied.
  box.configure({{"-state", "normal"}});
  // A disabled text widget ignores changes made by code as well as by keys, so the replacement
  // must stand between the two state changes.
  box.text_replace(text, {"r"});
  box.configure({{"-state", "disabled"}});
}

tk::Widget status_line(const tk::Widget& parent) {
  tk::Widget label = tk::Widget::create(
      "ttk::label", parent, {{"-text", ""}, {"-wraplength", 640}, {"-justify", "right"}});
  label.pack({{"-anchor", "e"}, {"-pady", 6}});
  return label;
}

void copy_text(const tk::Widget& widget, std::string_view text) {
  tk::clipboard_set(widget, text);
}

void open_path(const std::filesystem::path& path) { platform::open_path(path); }

void show_in_folder(const std::filesystem::path& path) { platform::show_in_folder(path); }

// There is no widget parameter, so the question belongs to the application's main window.
bool ask(std::string_view title, std::string_view message) {
  return tk::dialogs().yes_no(tk::App::current().root(), std::string(title),
                              std::string(message));
}

// Reads the variable's raw text and not a converted number, so a half-typed entry reaches
// parse_number() and ends as the fallback. Only Tk's own errors are caught here.
double num(const tk::Var& variable, double fallback) {
  std::string text;
  try {
    text = variable.get_obj().str();
  } catch (const tk::Error&) {
    return fallback;
  }
  return core::parse_number(text).value_or(fallback);
}

}  // namespace kelvaro::ui
