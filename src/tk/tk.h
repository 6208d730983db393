// Thin C++ binding over Tcl/Tk 8.6's C API.
//
// Every command is built as a list of Tcl_Obj words and run with Tcl_EvalObjv:
// no Tcl is ever made by pasting strings, so a caption or a path holding
// brackets, braces, dollars or quotes reaches Tk as itself.
//
// Every option list that configures a widget (creation, configure, canvas
// items, menu entries, text tags, listbox items, tree headings and rows)
// passes one routine, prepare_options() in tk.cpp. The dark theme hooks in
// there, and on X11 that is where display text is shaped and put in visual
// order, since Tk on X11 draws one glyph per code point left to right.
//
// Only the UI thread (the one that made the App) may use anything here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;

namespace kelvaro::tk {

// A Tcl or Tk failure, with the interpreter's message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owning reference to a Tcl value.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* o);  // takes its own reference
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(Obj other) noexcept;
  ~Obj();

  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  std::string str() const;
  long long as_int() const;  // throws Error when it is not an integer
  double as_double() const;
  bool as_bool() const;
  std::vector<Obj> as_list() const;

 private:
  Tcl_Obj* obj_ = nullptr;
};

// One word of a command or one option value: text, a number, a list or an
// existing Tcl value. Only text values are ever translated by the hooks.
class Value {
 public:
  Value(const char* s) : kind_(Kind::text), text_(s) {}
  Value(std::string s) : kind_(Kind::text), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::text), text_(s) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I i) : kind_(Kind::integer), int_(static_cast<long long>(i)) {}
  Value(double d) : kind_(Kind::real), real_(d) {}
  Value(bool b) : kind_(Kind::boolean), int_(b ? 1 : 0) {}
  Value(std::vector<std::string> items) : kind_(Kind::list), list_(std::move(items)) {}
  Value(Obj o) : kind_(Kind::object), obj_(std::move(o)) {}

  bool is_text() const { return kind_ == Kind::text; }
  bool is_list() const { return kind_ == Kind::list; }
  const std::string& text() const { return text_; }
  void set_text(std::string s) { text_ = std::move(s); }
  const std::vector<std::string>& list() const { return list_; }
  void set_list(std::vector<std::string> l) { list_ = std::move(l); }
  // The value as Tcl sees it, for reading back and for tests.
  std::string str() const;
  Tcl_Obj* make() const;  // a new Tcl_Obj with no references yet

 private:
  enum class Kind { text, integer, real, boolean, list, object };
  Kind kind_;
  std::string text_;
  long long int_ = 0;
  double real_ = 0;
  std::vector<std::string> list_;
  Obj obj_;
};

struct Option {
  std::string name;  // with its leading hyphen: "-background"
  Value value;
};
using Options = std::vector<Option>;

class Widget;

// What a Tk event reports to a C++ binding.
struct Event {
  std::string widget;  // path of the window the event happened in
  int x = 0, y = 0, x_root = 0, y_root = 0;
  int width = 0, height = 0;
  int delta = 0;  // mouse wheel
  int button = 0;
  unsigned state = 0;
  std::string keysym;
};

// A widget known by its path. Copies are cheap and refer to the same widget.
class Widget {
 public:
  Widget() = default;
  explicit Widget(std::string path) : path_(std::move(path)) {}

  // cls is the Tk class command: "frame", "label", "ttk::button", ...
  static Widget create(std::string_view cls, const Widget& parent, Options opts = {});

  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  bool operator==(const Widget& o) const { return path_ == o.path_; }

  // The class command this widget was made with ("ttk::label"), found again
  // from Tk for widgets made elsewhere.
  std::string command_class() const;

  void configure(Options opts) const;
  // Reads an option back. Display text comes back as the program gave it
  // (logical order), not as it is drawn.
  std::string cget(std::string_view option) const;

  void pack(Options opts = {}) const;
  void grid(Options opts = {}) const;
  void place(Options opts = {}) const;
  void pack_forget() const;

  // Binds a handler; add=true keeps existing bindings (Tk's "+").
  void bind(std::string_view sequence, std::function<void(const Event&)> handler,
            bool add = true) const;
  // Binds a handler in place of any other for the sequence, after which the
  // event goes no further: the bindings of the later binding tags (the
  // top-level window's, "all") do not run for it.
  void bind_last(std::string_view sequence, std::function<void(const Event&)> handler) const;
  void destroy() const;
  bool exists() const;
  std::string winfo(std::string_view what) const;
  int winfo_int(std::string_view what) const;
  Widget parent() const;
  std::vector<Widget> children() const;

  // Runs one widget subcommand: path followed by the given words. For
  // subcommands that carry option lists use the named calls below.
  Obj call(std::vector<Value> words) const;

  // Option-carrying subcommands, all through the one option routine.
  long long canvas_create(std::string_view type, const std::vector<double>& coords,
                          Options opts = {}) const;
  void canvas_itemconfigure(const Value& tag_or_id, Options opts) const;
  void menu_add(std::string_view type, Options opts) const;
  void menu_entryconfigure(const Value& index, Options opts) const;
  void text_tag_configure(std::string_view tag, Options opts) const;
  void listbox_itemconfigure(const Value& index, Options opts) const;
  void tree_tag_configure(std::string_view tag, Options opts) const;
  void tree_heading(std::string_view column, Options opts) const;
  std::string tree_insert(std::string_view parent, const Value& index, Options opts) const;
  void tree_item(std::string_view item, Options opts) const;
  // Text widget content. On X11 the inserted text is display text.
  void text_insert(std::string_view index, std::string_view text,
                   std::vector<std::string> tags = {}) const;
  // Replaces everything in a text widget with text. On X11 each logical line
  // is broken at the widget's width, measured with its font, before it is
  // shaped piece by piece, so a long right-to-left line starts on the first
  // line shown rather than its last; the lines are broken again whenever the
  // widget's width changes, until someone edits the text.
  void text_replace(std::string_view text, std::vector<std::string> tags = {}) const;

 private:
  std::string path_;
};

// Where an option list is headed; the hooks and the display-text rule use it.
enum class Target {
  create,
  configure,
  canvas_item,
  menu_entry,
  text_tag,
  listbox_item,
  tree_tag,
  tree_heading,
  tree_item,
};

struct OptionSite {
  const Widget& widget;    // the widget the options are for (the new one on create)
  std::string_view cls;    // its class command, "canvas", "ttk::label", ...
  Target target;
};

// Process-wide interception points, set once by the theme before any window.
struct Hooks {
  // The option hook: may replace values in place, never adds or removes.
  std::function<void(const OptionSite&, Options&)> options;
  // Before a widget is made: may put defaults in front of the caller's options.
  std::function<void(std::string_view cls, const Widget& parent, Options&)> before_create;
  // After a widget is made (toplevels get their <Map> handler here).
  std::function<void(const Widget& widget, std::string_view cls)> after_create;
  // After a root window is made.
  std::function<void(const Widget& root)> root_created;
  // Tree-view tag configuration, which the option hook does not see.
  std::function<void(const Widget& tree, Options&)> tree_tag;
};
void set_hooks(Hooks hooks);
const Hooks& hooks();

// The display-text rule on its own: what a given display text looks like once
// shaped for the screen ("" wrap means no wrapping). Identity off X11.
std::string display_text(std::string_view logical);

// The Tcl interpreter with Tk and its root window. Create one on the UI thread.
// The X11 class of a program's windows: its name with a capital first letter
// ("kelvaro-collage" gives "Kelvaro-collage"), as Tk would make it from -name.
std::string window_class(std::string_view program);

class App {
 public:
  // Finds the Tcl/Tk library scripts from argv0 (may be null), loads Tk, makes
  // the root window "." and calls the root hook. Throws Error without a display.
  // program, when given, is the name the window system knows the windows by:
  // the X11 instance name ("kelvaro-collage", through tk appname) and class
  // (the same with a capital first letter, "Kelvaro-collage"), instead of
  // Tk's "tk" and "Tk", which every Tk program shares.
  explicit App(const char* argv0 = nullptr, std::string_view program = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  static App& current();  // the App of this process; throws when there is none
  static bool exists();

  Tcl_Interp* interp() const { return interp_; }
  Widget root() const { return Widget("."); }
  bool x11() const { return x11_; }

  // Runs one command given as words.
  Obj eval(const std::vector<Value>& words);
  // Registers a C++ function as a Tcl command and returns its name. The
  // function sees the words after the command name. It lives as long as the App.
  std::string command(std::function<void(const std::vector<Obj>& args)> fn,
                      std::string_view hint = "cmd");

  // On X11 Tk gives every window an input context on its first event: two
  // round trips to the X server and the input method's own set-up, for each
  // of the dozens of frames and labels of a page. A window being built and
  // drawn for the first time takes no keys, so hold_input_contexts() lets
  // those first events pass without, and release_input_contexts() lets every
  // window make its context on its next event, as Tk does from the start.
  // The hold ends by itself INPUT_HOLD_MAX_MS after it began. Nothing happens
  // off X11 or where Tk uses no input method.
  static constexpr int INPUT_HOLD_MAX_MS = 3000;
  void hold_input_contexts();
  void release_input_contexts();
  bool input_contexts_held() const;

  // On X11, a read of another program's window that closed a moment before
  // fails with BadWindow, which ends the program unless a handler takes it.
  // Drag and drop reads other programs' top-level windows as the pointer
  // moves (tkdnd looks for a virtual root among them at every position), so
  // once it is loaded such failures are let pass. Handlers Tk or a caller
  // sets up later still see them first. Nothing happens off X11.
  void tolerate_closed_windows();

  void mainloop();           // until the root window is destroyed
  void update();             // all pending events and idle work
  void update_idletasks();
  // Processes events for about ms milliseconds (for tests and the bench).
  void pump(int ms);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  Tcl_Interp* interp_ = nullptr;
  bool x11_ = false;
  std::unique_ptr<Impl> impl_;
};

// Shorthand for App::current().eval(words).
Obj call(const std::vector<Value>& words);

// Reports a failure that escaped a handler and lets the window go on.
void report_handler_failure(std::string_view where, std::string_view what);

// A one-shot timer on the UI thread, tied to a widget: when the widget is gone
// by the time it fires, nothing runs.
using TimerId = std::uint64_t;
TimerId after(const Widget& widget, int ms, std::function<void()> fn);
void after_cancel(TimerId id);

// Tk variables. A Var names one global Tcl variable; copies share it.
class Var {
 public:
  Var();                                    // a fresh unique name, unset
  std::string name() const { return *name_; }
  Obj get_obj() const;                      // throws Error when unset
  void set(const Value& v) const;
  // Calls fn after every write to the variable (from Tk or from C++).
  void trace_write(std::function<void()> fn) const;

 protected:
  std::shared_ptr<std::string> name_;
};

class StringVar : public Var {
 public:
  explicit StringVar(std::string_view initial = "");
  // Logical text. A read-only combobox bound to this variable shows its
  // choices shaped for display; get() gives back the logical choice.
  std::string get() const;
  void set(std::string_view s) const;
};

class IntVar : public Var {
 public:
  explicit IntVar(long long initial = 0);
  long long get() const;  // throws Error when the text is not an integer
  void set(long long v) const;
};

class DoubleVar : public Var {
 public:
  explicit DoubleVar(double initial = 0);
  double get() const;
  void set(double v) const;
};

class BoolVar : public Var {
 public:
  explicit BoolVar(bool initial = false);
  bool get() const;
  void set(bool v) const;
};

// A Tk photo image filled straight from pixels. Deleted with its owner.
class Photo {
 public:
  Photo();  // an empty photo image
  Photo(const std::uint8_t* pixels, int width, int height, int channels, int stride = 0);
  // A photo image read by Tk from an image file (PNG, GIF, PPM). Throws Error
  // when Tk cannot read it.
  static Photo from_file(const std::string& path);
  ~Photo();
  Photo(Photo&& other) noexcept;
  Photo& operator=(Photo&& other) noexcept;
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;

  // channels: 3 (R,G,B) or 4 (R,G,B,A); stride in bytes, 0 for packed rows.
  void put(const std::uint8_t* pixels, int width, int height, int channels, int stride = 0);
  // Writes width x height pixels over the photo's own from (x, y), leaving the
  // rest and the photo's size as they are: a view mends one changed patch
  // without handing Tk the whole picture again. The patch must lie inside.
  void put_at(int x, int y, const std::uint8_t* pixels, int width, int height, int channels,
              int stride = 0);
  const std::string& name() const { return name_; }
  int width() const;
  int height() const;

 private:
  std::string name_;
};

// The text clipboard of a widget's display.
void clipboard_set(const Widget& widget, std::string_view text);
std::string clipboard_get(const Widget& widget);  // "" when empty

// Width in pixels of text drawn in a Tk font description.
int font_measure(const Value& font, std::string_view text);

}  // namespace kelvaro::tk
