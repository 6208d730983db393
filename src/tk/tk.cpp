/*
 * Drives Tk from C++ through one Tcl interpreter held by App. Almost every widget operation
 * becomes a list of words that App::eval() runs as one Tcl command, with a Tcl failure thrown as
 * Error. Option lists that set up widgets and their items first pass prepare_options(), where the
 * installed hooks and, on X11, the text shaping may change them, while App::Impl remembers logical
 * texts and classes by widget path. Control comes back from Tcl through dispatch_command(),
 * fire_timer() and trace_proc(), which catch exceptions so that none crosses Tcl's C frames. An
 * App must exist before widgets, variables, photos or timers are made, and it owns the callbacks
 * they register.
 */
#include "tk/tk.h"

#include <tcl.h>
#include <tk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "core/utf8_path.h"
#include "platform/platform.h"
#include "text/arabic.h"
#include "tk/internal.h"
#if defined(__unix__) && !defined(__APPLE__)
#include <X11/Xproto.h>

#include "tk/x11_colours.h"
#endif

namespace kelvaro::tk {

namespace detail {

// Copies by the length Tcl reports, so the result no longer depends on the object, whose string
// Tcl may free or rewrite.
std::string obj_text(Tcl_Obj* o) {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(o, &len);
  return std::string(s, static_cast<size_t>(len));
}

// The new object has a reference count of zero: whoever receives it must take a reference or hand
// it to a Tcl call that does.
Tcl_Obj* new_text(std::string_view s) {
  return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

// A list of exceptions, so a class nobody could name (an empty cls from command_class()) counts as
// having display text.
bool has_display_text(std::string_view cls) {
  return cls != "entry" && cls != "ttk::entry" && cls != "spinbox" && cls != "ttk::spinbox" &&
         cls != "text";
}

// substr() shortens the count to what s has, so an s shorter than prefix compares unequal and
// nothing is read past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// ".w3" and "-text" give ".w3\n-text". Widget::destroy() relies on the newline to find the entries
// of ".w3" without touching those of ".w31".
std::string key(const std::string& path, std::string_view option) {
  return path + '\n' + std::string(option);
}

// Searched from the end because Tk applies options from left to right and the last one wins. The
// pointer leads into opts and goes stale when the list grows or shrinks.
const Option* find_option(const Options& opts, std::string_view name) {
  for (auto it = opts.rbegin(); it != opts.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

}  // namespace detail

using detail::find_option;
using detail::key;
using detail::new_text;
using detail::obj_text;
using detail::starts_with;

namespace {

// Set by App's constructor once Tk has started and cleared at the end of its destructor.
// App::current() and the free functions built on it depend on it.
App* g_app = nullptr;
// Kept outside App, so hooks can be installed before there is one; root_created is seen only that
// way.
Hooks g_hooks;

// Tk class name (winfo class) to the class command that makes such a widget.
std::string command_for_class(std::string_view tk_class) {
  // Keys and values are views of string literals, so they stay valid for the whole run. A class
  // not listed yields an empty string rather than an error.
  static const std::unordered_map<std::string_view, std::string_view> known = {
      {"Frame", "frame"},           {"Toplevel", "toplevel"},
      {"Label", "label"},           {"Button", "button"},
      {"Checkbutton", "checkbutton"}, {"Radiobutton", "radiobutton"},
      {"Canvas", "canvas"},         {"Text", "text"},
      {"Listbox", "listbox"},       {"Entry", "entry"},
      {"Spinbox", "spinbox"},       {"Scale", "scale"},
      {"Labelframe", "labelframe"}, {"Message", "message"},
      {"Menu", "menu"},             {"Menubutton", "menubutton"},
      {"Scrollbar", "scrollbar"},   {"Panedwindow", "panedwindow"},
      {"TFrame", "ttk::frame"},     {"TLabel", "ttk::label"},
      {"TButton", "ttk::button"},   {"TCheckbutton", "ttk::checkbutton"},
      {"TRadiobutton", "ttk::radiobutton"}, {"TEntry", "ttk::entry"},
      {"TCombobox", "ttk::combobox"}, {"TSpinbox", "ttk::spinbox"},
      {"Treeview", "ttk::treeview"}, {"TNotebook", "ttk::notebook"},
      {"TLabelframe", "ttk::labelframe"}, {"TSeparator", "ttk::separator"},
      {"TScrollbar", "ttk::scrollbar"}, {"TProgressbar", "ttk::progressbar"},
      {"TScale", "ttk::scale"},     {"TMenubutton", "ttk::menubutton"},
      {"TPanedwindow", "ttk::panedwindow"}, {"TSizegrip", "ttk::sizegrip"},
  };
  auto it = known.find(tk_class);
  return it == known.end() ? std::string() : std::string(it->second);
}

}  // namespace

// ---------------------------------------------------------------- Obj, Value

Obj::Obj(Tcl_Obj* o) : obj_(o) {
  // Takes a reference of its own. An object fresh from Value::make() goes from zero to one and is
  // freed when this Obj goes.
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const Obj& other) : obj_(other.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
// The reference moves without touching the count; the source is left null, which the destructor
// and the readers allow for.
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
// The argument is already a copy or a moved value, so swapping is enough: the old object leaves
// with other, and assigning an Obj to itself leaves the count as it was.
Obj& Obj::operator=(Obj other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

std::string Obj::str() const { return obj_ ? obj_text(obj_) : std::string(); }

// With a null interpreter Tcl leaves no message behind, so the error text is built here. A null
// Obj throws as well and never reads as 0.
long long Obj::as_int() const {
  Tcl_WideInt v = 0;
  if (!obj_ || Tcl_GetWideIntFromObj(nullptr, obj_, &v) != TCL_OK)
    throw Error("not an integer: " + str());
  return v;
}

double Obj::as_double() const {
  double v = 0;
  if (!obj_ || Tcl_GetDoubleFromObj(nullptr, obj_, &v) != TCL_OK)
    throw Error("not a number: " + str());
  return v;
}

// Takes Tcl's spellings of a boolean, such as yes, off or true, and numbers, where nonzero is
// true.
bool Obj::as_bool() const {
  int v = 0;
  if (!obj_ || Tcl_GetBooleanFromObj(nullptr, obj_, &v) != TCL_OK)
    throw Error("not a boolean: " + str());
  return v != 0;
}

// The element array belongs to the list object, so each Obj takes its own reference and may
// outlive the list. A null Obj gives an empty vector, while text that is not a well-formed list
// throws.
std::vector<Obj> Obj::as_list() const {
  std::vector<Obj> out;
  if (!obj_) return out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj_, &n, &items) != TCL_OK)
    throw Error("not a list: " + str());
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
  return out;
}

// Fresh objects come back with a count of zero, but the object kind returns the one this Value
// already holds. A caller must therefore raise the count before lowering it; lowering alone would
// free an object still held here.
Tcl_Obj* Value::make() const {
  switch (kind_) {
    case Kind::text:
      return new_text(text_);
    case Kind::integer:
      return Tcl_NewWideIntObj(int_);
    case Kind::real:
      return Tcl_NewDoubleObj(real_);
    case Kind::boolean:
      return Tcl_NewBooleanObj(static_cast<int>(int_));
    case Kind::list: {
      Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
      // The append cannot fail for want of a list: l was made just above and nobody shares it.
      for (const auto& item : list_) Tcl_ListObjAppendElement(nullptr, l, new_text(item));
      return l;
    }
    case Kind::object:
      return obj_ ? obj_.get() : Tcl_NewObj();
  }
  return Tcl_NewObj();
}

std::string Value::str() const {
  if (kind_ == Kind::text) return text_;
  // The other kinds are formatted by Tcl itself, so the text is what Tk would see; the Obj frees
  // the temporary object.
  Obj o(make());
  return o.str();
}

// ---------------------------------------------------------------- App

namespace {

// The one C entry point for commands made by App::command(). cd points at the Command owned by
// App::Impl, and objv[0] is the command's own name, so fn gets the words from objv[1] on.
// Exceptions end here, because Tcl's C code between this call and the C++ caller cannot unwind
// them.
int dispatch_command(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* cmd = static_cast<App::Impl::Command*>(cd);
  std::vector<Obj> args;
  args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
  for (int i = 1; i < objc; ++i) args.emplace_back(objv[i]);
  try {
    cmd->fn(args);
  } catch (const std::exception& e) {
    report_handler_failure(cmd->name, e.what());
  } catch (...) {
    report_handler_failure(cmd->name, "unknown failure");
  }
  // Calls made inside fn leave their results in the interpreter; they are cleared so that the
  // script does not get them as this command's result. The code still goes back after a failed
  // handler.
  Tcl_ResetResult(interp);
  return cmd->code;
}

void check_thread() {
  static thread_local bool dummy = false;
  (void)dummy;
}

// Tcl and Tk's script libraries in lib/ beside the program, where the
// Windows programs' folder holds them: Tcl would look one folder up. Where
// there are none (a Linux build), Tcl and Tk find the system's own.
void use_script_libraries_beside_program(Tcl_Interp* interp) {
  // Must run before Tcl_Init() and Tk_Init(), which consult these two variables when they look for
  // their scripts. Each library is checked on its own, so one may come from here and the other
  // from the system.
  const std::filesystem::path lib = platform::program_dir() / "lib";
  for (const auto& [name, variable, script] : {std::tuple{"tcl8.6", "tcl_library", "init.tcl"},
                                                std::tuple{"tk8.6", "tk_library", "tk.tcl"}}) {
    // With an error code a missing or unreadable folder counts as "not there" and does not throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(lib / name / script, ec)) continue;
    const std::string dir = core::utf8_string(lib / name);
    Tcl_SetVar(interp, variable, dir.c_str(), TCL_GLOBAL_ONLY);
  }
}

}  // namespace

// Tk class names start with a capital: "viewer" becomes "Viewer". Only an ASCII a to z is changed,
// and an empty name stays empty.
std::string window_class(std::string_view program) {
  std::string cls(program);
  if (!cls.empty() && cls[0] >= 'a' && cls[0] <= 'z') cls[0] = static_cast<char>(cls[0] - 'a' + 'A');
  return cls;
}

// The order of the steps matters: script folders before Tcl_Init(), g_app only once Tk runs, and
// the window class before the event loop can map the root. A second App while one lives throws
// before an interpreter is made.
App::App(const char* argv0, std::string_view program) : impl_(std::make_unique<Impl>()) {
  if (g_app) throw Error("a Tk application already exists in this process");
  // Tcl_FindExecutable() sets state for the whole process, so it runs once even when a later App
  // follows a destroyed one.
  static std::once_flag found;
  std::call_once(found, [argv0] { Tcl_FindExecutable(argv0); });
  interp_ = Tcl_CreateInterp();
  impl_->interp = interp_;
  use_script_libraries_beside_program(interp_);
#if defined(__unix__) && !defined(__APPLE__)
  x11::answer_colours_locally();
#endif
  // Tk_Init() is tried only after Tcl_Init() has succeeded, since it needs Tcl's library.
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // Copied first, because the result string belongs to the interpreter deleted on the next line.
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw Error("cannot start Tk: " + msg);
  }
  // From here App::current() answers, which the bindings and the root_created hook below need.
  g_app = this;
  x11_ = eval({"tk", "windowingsystem"}).str() == "x11";
  if (!program.empty()) {
    // Before the root is first mapped, when Tk hands both to the window manager.
    Tk_SetClass(Tk_MainWindow(interp_), window_class(program).c_str());
    eval({"tk", "appname", std::string(program)});
  }
  // Errors of Tcl scripts that run from the event loop go to stderr instead
  // of Tk's error dialog; the window goes on.
  std::string bg = command([](const std::vector<Obj>& args) {
    // Tcl passes the message and a dictionary of return options; only the message is printed.
    report_handler_failure("Tcl", args.empty() ? "" : args[0].str());
  }, "bgerror");
  eval({"interp", "bgerror", "", bg});
  // Enter on a focused button presses it, as Space does. The key goes no
  // further, so a window's own Enter (a prompt's OK) does not act as well.
  for (const char* key : {"<Return>", "<KP_Enter>"}) {
    // The Widget holds a class name here instead of a path. Tk's bind takes either, so one binding
    // serves all buttons of that class, and e.widget tells which one has the focus.
    Widget("TButton").bind_last(key, [](const Event& e) { call({"ttk::button::activate", e.widget}); });
    Widget("Button").bind_last(key, [](const Event& e) { call({"tk::ButtonInvoke", e.widget}); });
  }
  // Entered by hand because the root may carry the program's name as its Tk class, which
  // command_for_class() does not know.
  impl_->classes["."] = "tk";
  if (g_hooks.root_created) g_hooks.root_created(root());
}

// Switches Tk's input methods off for a while. If they are off already nothing is marked as held,
// so release_input_contexts() will not switch on what was not switched off here.
void App::hold_input_contexts() {
  if (!x11_ || impl_->input_held) return;
  if (!eval({"tk", "useinputmethods"}).as_bool()) return;
  eval({"tk", "useinputmethods", 0});
  impl_->input_held = true;
  // An upper limit in case nobody calls release_input_contexts(); when it was called already, the
  // timer finds nothing held and returns.
  after(root(), INPUT_HOLD_MAX_MS, [] { App::current().release_input_contexts(); });
}

void App::release_input_contexts() {
  if (!impl_->input_held) return;
  // Cleared before the call to Tk, so a failing call does not leave the hold marked as still in
  // force.
  impl_->input_held = false;
  eval({"tk", "useinputmethods", 1});
}

bool App::input_contexts_held() const { return impl_->input_held; }

// An X error that no Tk handler claims reaches Xlib's handler, which by default ends the process.
// The handler made here claims just BadWindow in answer to a property request, the error for a
// window that is already gone. The flag keeps repeated calls from stacking handlers.
void App::tolerate_closed_windows() {
#if defined(__unix__) && !defined(__APPLE__)
  if (!x11_ || impl_->closed_windows_tolerated) return;
  Tk_Window main = Tk_MainWindow(interp_);
  if (main == nullptr) return;
  // No procedure: a matching error is taken and nothing else happens. It
  // lasts as long as the display.
  Tk_CreateErrorHandler(Tk_Display(main), BadWindow, X_GetProperty, -1, nullptr, nullptr);
  impl_->closed_windows_tolerated = true;
#endif
}

// Timers go first, so none can fire into a half-dismantled App. The root is destroyed while g_app
// and the commands still exist, because destroying widgets can run bindings. impl_ is released
// only after this body, so the pointers Tcl holds to commands and traces stay valid until the
// interpreter is deleted.
App::~App() {
  for (auto& [id, timer] : impl_->timers) Tcl_DeleteTimerHandler(timer->token);
  impl_->timers.clear();
  if (interp_) {
    if (Tk_MainWindow(interp_) != nullptr) {
      // Evaluated directly and not through eval(), which throws on a Tcl error; a destructor must
      // not. The result is ignored.
      Tcl_Obj* words[2] = {Tcl_NewStringObj("destroy", -1), Tcl_NewStringObj(".", -1)};
      for (auto* w : words) Tcl_IncrRefCount(w);
      Tcl_EvalObjv(interp_, 2, words, TCL_EVAL_GLOBAL);
      for (auto* w : words) Tcl_DecrRefCount(w);
    }
    Tcl_DeleteInterp(interp_);
  }
  g_app = nullptr;
}

App& App::current() {
  if (!g_app) throw Error("no Tk application");
  return *g_app;
}

bool App::exists() { return g_app != nullptr; }

// Each Value arrives as one finished word, with no parsing or substitution: a title such as "a [b]
// $c" reaches Tk exactly so. The returned Obj holds its own reference, since the next command
// replaces the interpreter's result.
Obj App::eval(const std::vector<Value>& words) {
  check_thread();
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) {
    Tcl_Obj* o = w.make();
    // The words need a reference for the length of the call; the matching release comes before the
    // error check, so it happens on failure too.
    Tcl_IncrRefCount(o);
    objv.push_back(o);
  }
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (auto* o : objv) Tcl_DecrRefCount(o);
  if (rc != TCL_OK) throw Error(Tcl_GetStringResult(interp_));
  return Obj(Tcl_GetObjResult(interp_));
}

// Returns the Tcl name to put in scripts: hint "bind" with id 7 gives "kelvaro_bind7". The counter
// is shared with widgets, timers and variables, so names do not repeat within an App. Tcl keeps
// the raw pointer, which stays good as the vector grows because the vector holds unique_ptrs. The
// command, with whatever fn captured, lives as long as the App.
std::string App::command(std::function<void(const std::vector<Obj>&)> fn, std::string_view hint) {
  auto cmd = std::make_unique<Impl::Command>();
  cmd->name = "kelvaro_" + std::string(hint) + std::to_string(impl_->next_id++);
  cmd->fn = std::move(fn);
  Tcl_CreateObjCommand(interp_, cmd->name.c_str(), dispatch_command, cmd.get(), nullptr);
  std::string name = cmd->name;
  impl_->commands.push_back(std::move(cmd));
  return name;
}

// Blocks in Tcl_DoOneEvent() until something happens and returns once the last main window is
// destroyed.
void App::mainloop() {
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

// Handles all pending events, input and timers included, so handlers may run, and widgets may be
// destroyed, before it returns. update_idletasks() runs just idle work such as redrawing and
// layout.
void App::update() { eval({"update"}); }
void App::update_idletasks() { eval({"update", "idletasks"}); }

// Runs the event loop for about ms milliseconds. The time is checked between events, so a slow
// handler can overrun it, and with ms of zero or less no event is handled.
void App::pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    // With nothing pending, a short sleep keeps the wait from using a whole processor core.
    if (!Tcl_DoOneEvent(TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

Obj call(const std::vector<Value>& words) { return App::current().eval(words); }

// The views need not end in a null byte, hence the explicit lengths. Flushed at once so the
// message is out even if the program ends soon after.
void report_handler_failure(std::string_view where, std::string_view what) {
  std::fprintf(stderr, "kelvaro: a handler failed (%.*s): %.*s\n", static_cast<int>(where.size()),
               where.data(), static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
}

void set_hooks(Hooks hooks) { g_hooks = std::move(hooks); }
const Hooks& hooks() { return g_hooks; }

namespace {

// Option pairs as the flat word list Tk takes.
std::vector<Value> flatten(Options opts) {
  std::vector<Value> flat;
  flat.reserve(opts.size() * 2);
  for (auto& opt : opts) {
    flat.emplace_back(opt.name);
    flat.push_back(std::move(opt.value));
  }
  return flat;
}

// The one routine every option list passes on its way to Tk.
std::vector<Value> prepare_options(const Widget& w, std::string_view cls, Target target,
                                   Options& opts, bool widget_exists) {
  // Hooks run before shaping, so the text and font they set are the ones that get shaped and
  // measured. Tree tags have a hook of their own and do not reach the general one.
  if (target == Target::tree_tag) {
    if (g_hooks.tree_tag) g_hooks.tree_tag(w, opts);
  } else if (g_hooks.options) {
    g_hooks.options(OptionSite{w, cls, target}, opts);
  }
  App& app = App::current();
  if (app.x11()) {
    // A new wrapping label gets its text once it exists and can be measured.
    detail::shape_display_texts(w, cls, target, opts, widget_exists);
  } else if (target == Target::create || target == Target::configure) {
    // Without shaping the text goes to Tk unchanged, but it is still kept so that cget() answers
    // from the same place on every system.
    for (const auto& opt : opts)
      if (opt.name == "-text" && opt.value.is_text())
        app.impl().logical[key(w.path(), opt.name)] = opt.value.text();
  }
  // The values are moved out, so the caller's opts are used up after this call.
  return flatten(std::move(opts));
}

// Returns the command's result, which canvas_create() and tree_insert() need for the id of the new
// item.
Obj run_with_options(std::vector<Value> head, std::vector<Value> flat) {
  for (auto& v : flat) head.push_back(std::move(v));
  return call(head);
}

}  // namespace

// ---------------------------------------------------------------- Widget

Widget Widget::create(std::string_view cls, const Widget& parent, Options opts) {
  App& app = App::current();
  auto& impl = app.impl();
  // The root's path is itself a dot, so it is dropped: id 9 under "." gives ".w9", and under ".w2"
  // it gives ".w2.w9".
  std::string path = (parent.path() == "." ? "" : parent.path()) + ".w" +
                     std::to_string(impl.next_id++);
  Widget w(path);
  if (g_hooks.before_create) g_hooks.before_create(cls, parent, opts);
  // Recorded before Tk makes the widget, so command_class() already answers for a hook that asks
  // during prepare_options(). A failed creation takes the entry out again.
  impl.classes[path] = std::string(cls);
  // A wrapping label's text is measured against the label's own font, so on
  // X11 it is given once the label exists.
  std::optional<Option> deferred_text;
  if (app.x11()) {
    // Only text that needs shaping and comes with a wrap length is held back. It is copied before
    // the erase, and the loop ends there because erasing invalidates the iterator.
    for (auto it = opts.begin(); it != opts.end(); ++it) {
      if (it->name == "-text" && it->value.is_text() && text::needs_shaping(it->value.text()) &&
          find_option(opts, "-wraplength")) {
        deferred_text = *it;
        opts.erase(it);
        break;
      }
    }
  }
  std::vector<Value> flat = prepare_options(w, cls, Target::create, opts, false);
  try {
    run_with_options({std::string(cls), path}, std::move(flat));
  } catch (...) {
    impl.classes.erase(path);
    throw;
  }
  if (deferred_text) {
    // configure() treats the widget as existing, so shaping can read the wrap length and font from
    // the label itself. This comes before after_create, which thus sees the label with its text.
    Options rest{*deferred_text};
    w.configure(std::move(rest));
  }
  if (g_hooks.after_create) g_hooks.after_create(w, cls);
  return w;
}

// Widgets not made by create(), such as those inside Tk's own dialogs, are looked up by their Tk
// class, and the answer is cached, including an empty one for an unknown class. A widget that is
// gone gives an empty string and is not cached.
std::string Widget::command_class() const {
  if (!App::exists()) return {};
  auto& impl = App::current().impl();
  auto it = impl.classes.find(path_);
  if (it != impl.classes.end()) return it->second;
  try {
    std::string cls = command_for_class(winfo("class"));
    impl.classes[path_] = cls;
    return cls;
  } catch (const Error&) {
    return {};
  }
}

void Widget::configure(Options opts) const {
  std::string cls = command_class();
  auto& impl = App::current().impl();
  // A new wrap length or font changes where lines break: re-wrap the text.
  if (App::current().x11() && !find_option(opts, "-text") &&
      (find_option(opts, "-wraplength") || find_option(opts, "-font"))) {
    // Example: a label made with a long Arabic text gets only "-wraplength 200". The kept logical
    // text is added as "-text", so shaping breaks it anew for 200 pixels; the text on display
    // already holds the old line breaks. Text that needs no shaping is left to Tk's own wrapping.
    auto it = impl.logical.find(key(path_, "-text"));
    if (it != impl.logical.end() && text::needs_shaping(it->second))
      opts.push_back({"-text", it->second});
  }
  std::vector<Value> flat = prepare_options(*this, cls, Target::configure, opts, true);
  run_with_options({path_, "configure"}, std::move(flat));
}

std::string Widget::cget(std::string_view option) const {
  // Tk is asked first even for "-text", so a destroyed widget or an invalid option throws and no
  // remembered text is returned for it.
  std::string raw = tk::call({path_, "cget", option}).str();
  if (option == "-text") {
    auto& impl = App::current().impl();
    auto it = impl.logical.find(key(path_, option));
    if (it != impl.logical.end()) return it->second;
  }
  return raw;
}

// Layout options hold no display text, so pack, grid and place skip prepare_options() and its
// hooks.
void Widget::pack(Options opts) const {
  run_with_options({"pack", path_}, flatten(std::move(opts)));
}

void Widget::grid(Options opts) const {
  run_with_options({"grid", path_}, flatten(std::move(opts)));
}

void Widget::place(Options opts) const {
  run_with_options({"place", path_}, flatten(std::move(opts)));
}

void Widget::pack_forget() const { tk::call({"pack", "forget", path_}); }

namespace {

int field_int(const std::vector<Obj>& args, size_t i) {
  if (i >= args.size()) return 0;
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(nullptr, args[i].get(), &v) != TCL_OK) return 0;
  return static_cast<int>(v);
}

// A binding whose script runs handler with the event's fields; the command
// gives Tcl code back when it ends.
void bind_script(const std::string& path, std::string_view sequence, std::function<void(const Event&)> handler,
                 bool add, int code) {
  App& app = App::current();
  std::string cmd = app.command(
      [handler = std::move(handler)](const std::vector<Obj>& a) {
        // The indices follow the order of the % fields in the script below: a[0] is %W and a[10]
        // is %K. Adding a field means changing both places.
        Event e;
        e.widget = a.size() > 0 ? a[0].str() : std::string();
        e.x = field_int(a, 1);
        e.y = field_int(a, 2);
        e.x_root = field_int(a, 3);
        e.y_root = field_int(a, 4);
        e.width = field_int(a, 5);
        e.height = field_int(a, 6);
        e.delta = field_int(a, 7);
        e.button = field_int(a, 8);
        e.state = static_cast<unsigned>(field_int(a, 9));
        e.keysym = a.size() > 10 ? a[10].str() : std::string();
        handler(e);
      },
      "bind");
  // back() is the command just registered, so no other command may be created between the two
  // statements.
  app.impl().commands.back()->code = code;
  // The script is a canonical Tcl list: the command and Tk's % fields.
  Obj script(Value(std::vector<std::string>{cmd, "%W", "%x", "%y", "%X", "%Y", "%w", "%h", "%D",
                                            "%b", "%s", "%K"})
                 .make());
  // A leading "+" makes Tk append the script to what is bound already; without it the earlier
  // script for this sequence is replaced. Tk quotes each field it fills in as a list element, so
  // odd characters do not split words.
  std::string text = (add ? "+" : "") + script.str();
  tk::call({"bind", path, sequence, text});
}

}  // namespace

// Gives TCL_OK back, so bindings on the widget's class and its toplevel run after this one.
void Widget::bind(std::string_view sequence, std::function<void(const Event&)> handler,
                  bool add) const {
  bind_script(path_, sequence, std::move(handler), add, TCL_OK);
}

// TCL_BREAK stops Tk from going on to the remaining binding tags. It replaces any earlier script
// for the sequence here, since one placed after the break would not run.
void Widget::bind_last(std::string_view sequence, std::function<void(const Event&)> handler) const {
  bind_script(path_, sequence, std::move(handler), false, TCL_BREAK);
}

// Tk destroys the descendants as well, so their records go too. For ".w3" the prefix ".w3."
// matches ".w3.w5" but not ".w31". The records are cleared only after Tk has succeeded.
void Widget::destroy() const {
  tk::call({"destroy", path_});
  auto& impl = App::current().impl();
  std::string prefix = path_ + ".";
  std::erase_if(impl.logical, [&](const auto& kv) {
    return starts_with(kv.first, path_ + "\n") || starts_with(kv.first, prefix);
  });
  std::erase_if(impl.classes,
                [&](const auto& kv) { return kv.first == path_ || starts_with(kv.first, prefix); });
  std::erase_if(impl.wrapped,
                [&](const auto& kv) { return kv.first == path_ || starts_with(kv.first, prefix); });
}

// Answers false when there is no App or no path, so late callbacks can ask without catching an
// error first.
bool Widget::exists() const {
  if (!App::exists() || path_.empty()) return false;
  return tk::call({"winfo", "exists", path_}).as_int() != 0;
}

std::string Widget::winfo(std::string_view what) const {
  return tk::call({"winfo", what, path_}).str();
}

int Widget::winfo_int(std::string_view what) const {
  return static_cast<int>(tk::call({"winfo", what, path_}).as_int());
}

// For the root Tk reports no parent; the Widget then has an empty path and its exists() is false.
Widget Widget::parent() const { return Widget(winfo("parent")); }

std::vector<Widget> Widget::children() const {
  std::vector<Widget> out;
  for (const auto& o : tk::call({"winfo", "children", path_}).as_list()) out.emplace_back(o.str());
  return out;
}

// Puts the widget's path in front as the command word. The free function needs its tk:: here
// because this member hides it.
Obj Widget::call(std::vector<Value> words) const {
  words.insert(words.begin(), Value(path_));
  return tk::call(words);
}

// Returns Tk's id for the new item. A "-text" option is shaped on X11, but its logical form is not
// kept: that happens for options of whole widgets only.
long long Widget::canvas_create(std::string_view type, const std::vector<double>& coords,
                                Options opts) const {
  std::vector<Value> head{path_, "create", type};
  for (double c : coords) head.emplace_back(c);
  auto flat = prepare_options(*this, command_class(), Target::canvas_item, opts, true);
  return run_with_options(std::move(head), std::move(flat)).as_int();
}

void Widget::canvas_itemconfigure(const Value& tag_or_id, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::canvas_item, opts, true);
  run_with_options({path_, "itemconfigure", tag_or_id}, std::move(flat));
}

// For menu entries shaping applies to "-label" too, which it leaves alone elsewhere.
void Widget::menu_add(std::string_view type, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::menu_entry, opts, true);
  run_with_options({path_, "add", type}, std::move(flat));
}

void Widget::menu_entryconfigure(const Value& index, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::menu_entry, opts, true);
  run_with_options({path_, "entryconfigure", index}, std::move(flat));
}

void Widget::text_tag_configure(std::string_view tag, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::text_tag, opts, true);
  run_with_options({path_, "tag", "configure", tag}, std::move(flat));
}

void Widget::listbox_itemconfigure(const Value& index, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::listbox_item, opts, true);
  run_with_options({path_, "itemconfigure", index}, std::move(flat));
}

void Widget::tree_tag_configure(std::string_view tag, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::tree_tag, opts, true);
  run_with_options({path_, "tag", "configure", tag}, std::move(flat));
}

void Widget::tree_heading(std::string_view column, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::tree_heading, opts, true);
  run_with_options({path_, "heading", column}, std::move(flat));
}

// Each cell of "-values" is shaped on its own on X11, so the order of the columns does not change.
// Returns the item id Tk chose or was given.
std::string Widget::tree_insert(std::string_view parent, const Value& index, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::tree_item, opts, true);
  return run_with_options({path_, "insert", parent, index}, std::move(flat)).str();
}

void Widget::tree_item(std::string_view item, Options opts) const {
  auto flat = prepare_options(*this, command_class(), Target::tree_item, opts, true);
  run_with_options({path_, "item", item}, std::move(flat));
}

// Inserts without updating the record text_replace() keeps. Added to such a widget, the text makes
// its content differ from that record, so it is no longer broken again when the width changes,
// until the next text_replace().
void Widget::text_insert(std::string_view index, std::string_view text,
                         std::vector<std::string> tags) const {
  call({"insert", index, display_text(text), Value(std::move(tags))});
}

// ---------------------------------------------------------------- timers

namespace {

// Runs in the event loop when a timer from after() is due. The callback is dropped without a call
// if its widget is gone, so it may rely on the widget existing when it starts.
void fire_timer(ClientData cd) {
  auto* t = static_cast<App::Impl::Timer*>(cd);
  auto& timers = t->impl->timers;
  // Taken out of the map before fn runs: fn may then cancel its own id or start new timers without
  // freeing the closure that is executing.
  auto node = timers.extract(t->id);  // owns the timer from here on
  bool alive = false;
  try {
    alive = Widget(t->widget).exists();
  } catch (const Error&) {
  }
  if (!alive) return;
  try {
    t->fn();
  } catch (const std::exception& e) {
    report_handler_failure("timer", e.what());
  } catch (...) {
    report_handler_failure("timer", "unknown failure");
  }
}

}  // namespace

// Runs fn once, from the event loop. Tcl does not fire the handler inside
// Tcl_CreateTimerHandler(), even for 0 ms, so entering the timer in the map afterwards is early
// enough. A negative delay counts as 0.
TimerId after(const Widget& widget, int ms, std::function<void()> fn) {
  auto& impl = App::current().impl();
  auto t = std::make_unique<App::Impl::Timer>();
  t->impl = &impl;
  t->id = impl.next_id++;
  t->widget = widget.path();
  t->fn = std::move(fn);
  t->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, fire_timer, t.get());
  TimerId id = t->id;
  impl.timers.emplace(id, std::move(t));
  return id;
}

// An id that has fired or was cancelled before is ignored, as is a call after the App is gone. The
// Tcl handler is deleted first, since it points at the Timer being freed.
void after_cancel(TimerId id) {
  if (!App::exists()) return;
  auto& timers = App::current().impl().timers;
  auto it = timers.find(id);
  if (it == timers.end()) return;
  Tcl_DeleteTimerHandler(it->second->token);
  timers.erase(it);
}

// ---------------------------------------------------------------- variables

namespace {

// Looks in the global scope even when called from inside a Tcl procedure. A variable that was
// never set throws with Tcl's message.
Obj read_var(const std::string& name) {
  Tcl_Interp* interp = App::current().interp();
  Tcl_Obj* o = Tcl_GetVar2Ex(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!o) throw Error(Tcl_GetStringResult(interp));
  return Obj(o);
}

// Returning null tells Tcl the write stands, so a failing handler is reported and does not undo
// it. While the interpreter is being deleted fn is not called.
char* trace_proc(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
  if (flags & TCL_INTERP_DESTROYED) return nullptr;
  auto* t = static_cast<App::Impl::Trace*>(cd);
  try {
    t->fn();
  } catch (const std::exception& e) {
    report_handler_failure("variable trace", e.what());
  } catch (...) {
    report_handler_failure("variable trace", "unknown failure");
  }
  return nullptr;
}

}  // namespace

// Only the name is made here, such as "kelvaro_var12". The Tcl variable comes into being with the
// first set(), and reading it before then throws; the typed variables set a value in their
// constructors.
Var::Var()
    : name_(std::make_shared<std::string>("kelvaro_var" +
                                          std::to_string(App::current().impl().next_id++))) {}

Obj Var::get_obj() const { return read_var(*name_); }

// Write traces and widgets tied to the variable react inside this call, so handlers may have run
// by the time it returns.
void Var::set(const Value& v) const {
  Tcl_Interp* interp = App::current().interp();
  if (!Tcl_SetVar2Ex(interp, name_->c_str(), nullptr, v.make(),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw Error(Tcl_GetStringResult(interp));
}

// Calls fn after every write, whether from the program, a widget or link_choices(). The trace
// lasts as long as the App, so what fn captures must last as long too.
void Var::trace_write(std::function<void()> fn) const {
  auto& impl = App::current().impl();
  auto t = std::make_unique<App::Impl::Trace>();
  t->fn = std::move(fn);
  Tcl_TraceVar2(App::current().interp(), name_->c_str(), nullptr,
                TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, trace_proc, t.get());
  impl.traces.push_back(std::move(t));
}

StringVar::StringVar(std::string_view initial) { Var::set(Value(initial)); }

// When a combobox shows this variable on X11, the raw value is shaped text, and the map leads back
// to the logical choice. A value not in the map, such as one typed by the user, comes back as it
// is.
std::string StringVar::get() const {
  std::string raw = get_obj().str();
  auto& displays = App::current().impl().var_display;
  auto it = displays.find(*name_);
  if (it != displays.end()) {
    auto found = it->second.find(raw);
    if (found != it->second.end()) return found->second;
  }
  return raw;
}

void StringVar::set(std::string_view s) const {
  auto& displays = App::current().impl().var_display;
  auto it = displays.find(*name_);
  if (it != displays.end()) {
    // Shown by a combobox: store what it shows, remember what it means.
    std::string shown = display_text(s);
    // Recorded before the write, because a trace that runs during Var::set() may call get() and
    // must find the logical text.
    it->second[shown] = std::string(s);
    Var::set(Value(shown));
    return;
  }
  Var::set(Value(s));
}

IntVar::IntVar(long long initial) { Var::set(Value(initial)); }

// Reals are accepted because a scale can write them: "12.7" reads as 12 and "-2.5" as -2, cut
// towards zero.
long long IntVar::get() const {
  Obj o = get_obj();
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(nullptr, o.get(), &v) == TCL_OK) return v;
  double d = 0;
  if (Tcl_GetDoubleFromObj(nullptr, o.get(), &d) == TCL_OK) return static_cast<long long>(d);
  throw Error("not an integer: " + o.str());
}

void IntVar::set(long long v) const { Var::set(Value(v)); }

DoubleVar::DoubleVar(double initial) { Var::set(Value(initial)); }
double DoubleVar::get() const { return get_obj().as_double(); }
void DoubleVar::set(double v) const { Var::set(Value(v)); }

BoolVar::BoolVar(bool initial) { Var::set(Value(initial)); }
bool BoolVar::get() const { return get_obj().as_bool(); }
void BoolVar::set(bool v) const { Var::set(Value(v)); }

// ---------------------------------------------------------------- photos

Photo::Photo() { name_ = call({"image", "create", "photo"}).str(); }

// Delegating to Photo() completes the object first, so if put() throws, the destructor runs and
// deletes the Tk image.
Photo::Photo(const std::uint8_t* pixels, int width, int height, int channels, int stride)
    : Photo() {
  put(pixels, width, height, channels, stride);
}

Photo Photo::from_file(const std::string& path) {
  Photo photo;
  // On a failure the empty image goes with photo.
  call({photo.name_, "read", path});
  return photo;
}

// An empty name marks a photo that was moved from. Without an App the images went with the
// interpreter, and errors are swallowed because a destructor must not throw.
Photo::~Photo() {
  if (name_.empty() || !App::exists()) return;
  try {
    call({"image", "delete", name_});
  } catch (const Error&) {
  }
}

// The source is cleared explicitly: a moved-from string may keep its content, and both objects
// would then delete the same image.
Photo::Photo(Photo&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }

Photo& Photo::operator=(Photo&& other) noexcept {
  if (this != &other) {
    // old takes over the present image and deletes it at the end of this block, after the new name
    // is in place.
    Photo old(std::move(*this));
    name_ = std::move(other.name_);
    other.name_.clear();
  }
  return *this;
}

namespace {

// Looked up again for each use, since a script may delete the image in the meantime; Tk then
// returns null.
Tk_PhotoHandle photo_handle(Tcl_Interp* interp, const std::string& name, int channels) {
  if (channels != 3 && channels != 4) throw Error("a photo takes 3 or 4 channels");
  Tk_PhotoHandle handle = Tk_FindPhoto(interp, name.c_str());
  if (!handle) throw Error("photo image is gone: " + name);
  return handle;
}

void put_block(Tcl_Interp* interp, Tk_PhotoHandle handle, int x, int y, const std::uint8_t* pixels,
               int width, int height, int channels, int stride) {
  if (width == 0 || height == 0) return;
  Tk_PhotoImageBlock block{};
  // Tk only reads the pixels and copies them during the call, so the buffer need not outlive it.
  // The cast is there because the field is not const.
  block.pixelPtr = const_cast<unsigned char*>(pixels);
  block.width = width;
  block.height = height;
  block.pixelSize = channels;
  // Bytes from one row to the next. Without a stride the rows are packed: 10 pixels of 3 channels
  // make 30.
  block.pitch = stride > 0 ? stride : width * channels;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = channels == 4 ? 3 : channels;  // past the pixel: no alpha
  // COMPOSITE_SET replaces the old pixels, alpha included; it does not blend over them.
  if (Tk_PhotoPutBlock(interp, handle, &block, x, y, width, height, TK_PHOTO_COMPOSITE_SET) !=
      TCL_OK)
    throw Error(Tcl_GetStringResult(interp));
}

}  // namespace

// Replaces the whole picture and gives the photo the new size; blanking first keeps no old pixels
// around. With a zero width or height the photo stays blank.
void Photo::put(const std::uint8_t* pixels, int width, int height, int channels, int stride) {
  Tcl_Interp* interp = App::current().interp();
  Tk_PhotoHandle handle = photo_handle(interp, name_, channels);
  Tk_PhotoBlank(handle);
  if (Tk_PhotoSetSize(interp, handle, width, height) != TCL_OK)
    throw Error(Tcl_GetStringResult(interp));
  put_block(interp, handle, 0, 0, pixels, width, height, channels, stride);
}

// Changes part of the picture in place. The patch must lie wholly inside: in a photo 100 wide, x =
// 90 with a width of 10 fits and a width of 11 throws before anything is drawn.
void Photo::put_at(int x, int y, const std::uint8_t* pixels, int width, int height, int channels,
                   int stride) {
  Tcl_Interp* interp = App::current().interp();
  Tk_PhotoHandle handle = photo_handle(interp, name_, channels);
  int w = 0, h = 0;
  Tk_PhotoGetSize(handle, &w, &h);
  // Tk would grow the photo to take a patch that reaches past it.
  if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > w || y + height > h)
    throw Error("patch outside the photo " + name_);
  put_block(interp, handle, x, y, pixels, width, height, channels, stride);
}

int Photo::width() const { return static_cast<int>(call({"image", "width", name_}).as_int()); }
int Photo::height() const { return static_cast<int>(call({"image", "height", name_}).as_int()); }

// ---------------------------------------------------------------- clipboard, fonts

void clipboard_set(const Widget& widget, std::string_view text) {
  call({"clipboard", "clear", "-displayof", widget.path()});
  // The "--" ends the options, so text that starts with a dash is still taken as text.
  call({"clipboard", "append", "-displayof", widget.path(), "--", text});
}

std::string clipboard_get(const Widget& widget) {
  try {
    // Tk raises an error when the clipboard is empty or holds no text; the caller gets an empty
    // string for both.
    return call({"clipboard", "get", "-displayof", widget.path()}).str();
  } catch (const Error&) {
    return {};
  }
}

// Width in pixels of the text exactly as given. On X11 the caller must pass shaped text, as
// wrap_display() does, because joined letters differ in width from separate ones.
int font_measure(const Value& font, std::string_view text) {
  return static_cast<int>(call({"font", "measure", font, "-displayof", ".", text}).as_int());
}

}  // namespace kelvaro::tk
