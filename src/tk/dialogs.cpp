#include "tk/dialogs.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#ifndef _WIN32
#include "core/utf8_path.h"
#include "platform/file_chooser.h"
#endif

namespace kelvaro::tk {

namespace {

void prepare_tk_dialogs();

std::unique_ptr<Dialogs>& installed() {
  static std::unique_ptr<Dialogs> d;
  return d;
}

// Tk's X11 file dialog matches its patterns case-sensitively, as GTK's
// chooser does, and cameras name their photos IMG_0001.JPG: each pattern is
// listed in both cases there.
std::vector<std::string> both_cases(std::string_view patterns) {
  std::vector<std::string> out;
  auto add = [&out](std::string p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  for (size_t s = 0; s < patterns.size();) {
    size_t e = patterns.find(' ', s);
    if (e == std::string_view::npos) e = patterns.size();
    std::string p(patterns.substr(s, e - s));
    s = e + 1;
    if (p.empty()) continue;
    std::string lower = p, upper = p;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    add(std::move(p));
    add(std::move(lower));
    add(std::move(upper));
  }
  return out;
}

// {{description {*.jpg *.png}} ...} as Tk's file dialogs take it.
Value type_list(const FileTypes& types) {
  const bool x11 = App::current().x11();
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const auto& t : types) {
    Tcl_Obj* pair = Tcl_NewListObj(0, nullptr);
    std::string shown = display_text(t.description);
    Tcl_ListObjAppendElement(nullptr, pair, Tcl_NewStringObj(shown.data(), (int)shown.size()));
    std::string globs = t.patterns;
    if (x11) {
      globs.clear();
      for (const auto& p : both_cases(t.patterns)) globs += (globs.empty() ? "" : " ") + p;
    }
    Tcl_Obj* patterns = Tcl_NewStringObj(globs.data(), (int)globs.size());
    Tcl_ListObjAppendElement(nullptr, pair, patterns);
    Tcl_ListObjAppendElement(nullptr, list, pair);
  }
  return Value(Obj(list));
}

std::optional<std::string> non_empty(const Obj& o) {
  std::string s = o.str();
  if (s.empty()) return std::nullopt;
  return s;
}

Widget parent_or_root(const Widget& parent) {
  return parent.empty() || !parent.exists() ? Widget(".") : parent;
}

// Tk's message box wraps its message at three inches: break the logical text
// there first so each line is shaped on its own.
std::string box_text(std::string_view logical, const char* font) {
  if (!App::current().x11()) return std::string(logical);
  int width = static_cast<int>(call({"winfo", "pixels", ".", "3i"}).as_int());
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = logical.find('\n', start);
    std::string_view para = logical.substr(start, nl == std::string_view::npos ? nl : nl - start);
    std::string line;
    size_t pos = 0;
    while (true) {
      size_t sp = para.find(' ', pos);
      std::string word(para.substr(pos, sp == std::string_view::npos ? sp : sp - pos));
      std::string candidate = line.empty() ? word : line + " " + word;
      if (!line.empty() && font_measure(Value(font), display_text(candidate)) > width) {
        out += display_text(line) + "\n";
        line = word;
      } else {
        line = candidate;
      }
      if (sp == std::string_view::npos) break;
      pos = sp + 1;
    }
    out += display_text(line);
    if (nl == std::string_view::npos) break;
    out += "\n";
    start = nl + 1;
  }
  return out;
}

std::string message_box(const Widget& parent, const char* icon, const char* type,
                        const std::string& title, const std::string& message,
                        const std::string& detail) {
  prepare_tk_dialogs();
  std::vector<Value> words{"tk_messageBox", "-parent", parent_or_root(parent).path(),
                           "-icon", icon, "-type", type, "-title", title,
                           "-message", box_text(message, "TkCaptionFont")};
  if (!detail.empty()) {
    words.emplace_back("-detail");
    words.emplace_back(box_text(detail, "TkDefaultFont"));
  }
  return call(words).str();
}

// A right-to-left line for the screen that Tk will still fill a path into:
// the parts around the place are shaped apart and laid out from the right,
// so the place itself stays as Tcl's format reads it.
std::string shaped_line(std::string_view line) {
  constexpr std::string_view PLACE = "%1$s";
  const size_t at = line.find(PLACE);
  if (at == std::string_view::npos || !App::current().x11()) return display_text(line);
  return display_text(line.substr(at + PLACE.size())) + std::string(PLACE) +
         display_text(line.substr(0, at));
}

// Each logical line shaped for the screen on its own.
std::string shaped_lines(std::string_view logical) {
  std::string out;
  for (size_t s = 0;;) {
    const size_t e = logical.find('\n', s);
    out += shaped_line(logical.substr(s, e == std::string_view::npos ? e : e - s));
    if (e == std::string_view::npos) return out;
    out += '\n';
    s = e + 1;
  }
}

// The words Tk's file, folder, colour and message dialogs take from its
// message catalogue. Window titles go to the window manager, which shapes
// them itself; everything else Tk draws, so it is given shaped. Ampersands
// (Tk's underline marks) are left out: Arabic letters take no underline.
struct CatalogueEntry {
  const char* english;
  const char* arabic;
  bool title;
};
constexpr CatalogueEntry CATALOGUE[] = {
    {"Open", "فتح", true},
    {"Save As", "حفظ باسم", true},
    {"Choose Directory", "اختار فولدر", true},
    {"Color", "اختار لون", true},
    {"&Directory:", "الفولدر:", false},
    {"File &name:", "اسم الملف:", false},
    {"File &names:", "أسماء الملفات:", false},
    {"Files of &type:", "نوع الملفات:", false},
    {"&Selection:", "المختار:", false},
    {"Show &Hidden Files and Directories", "اعرض الملفات والفولدرات المخفية", false},
    {"Show &Hidden Directories", "اعرض الفولدرات المخفية", false},
    {"&OK", "موافق", false},
    {"OK", "موافق", false},
    {"&Cancel", "إلغاء", false},
    {"Cancel", "إلغاء", false},
    {"&Open", "افتح", false},
    {"&Save", "احفظ", false},
    {"&Yes", "أيوه", false},
    {"&No", "لأ", false},
    {"&Abort", "وقّف", false},
    {"&Retry", "حاول تاني", false},
    {"&Ignore", "كمّل", false},
    {"&Red", "أحمر", false},
    {"&Green", "أخضر", false},
    {"&Blue", "أزرق", false},
    // Tk's open dialog has this one with two blanks.
    {"File \"%1$s\"  does not exist.", "الملف \"%1$s\" مش موجود.", false},
    {"File \"%1$s\" does not exist.", "الملف \"%1$s\" مش موجود.", false},
    {"Directory \"%1$s\" does not exist.", "الفولدر \"%1$s\" مش موجود.", false},
    {"Cannot change to the directory \"%1$s\".\nPermission denied.",
     "مش قادرين نفتح الفولدر \"%1$s\".\nمعندكش صلاحية عليه.", false},
    {"Invalid file name \"%1$s\".", "اسم الملف \"%1$s\" مش صالح.", false},
    {"File \"%1$s\" already exists.\nDo you want to overwrite it?",
     "الملف \"%1$s\" موجود قبل كده.\nنستبدله؟", false},
};

// Tk's dialogs are Tcl code of Tk's own: what they show is reached through
// its message catalogue and the option database. Set up once per
// interpreter, when the first dialog opens, so window start does not pay.
void prepare_tk_dialogs() {
  App& app = App::current();
  Tcl_Interp* interp = app.interp();
  static const char* const KEY = "kelvaro-tk-dialogs";
  if (Tcl_GetAssocData(interp, KEY, nullptr) != nullptr) return;
  Tcl_SetAssocData(interp, KEY, nullptr, interp);

  std::vector<std::string> pairs;
  for (const auto& e : CATALOGUE) {
    pairs.emplace_back(e.english);
    pairs.push_back(e.title ? std::string(e.arabic) : shaped_lines(e.arabic));
  }
  // In Tk's namespace, where its dialogs look their words up.
  Tcl_Obj* script = Tcl_NewListObj(0, nullptr);
  for (const char* w : {"::msgcat::mcmset", "ar"})
    Tcl_ListObjAppendElement(nullptr, script, Tcl_NewStringObj(w, -1));
  Tcl_ListObjAppendElement(nullptr, script, Value(std::move(pairs)).make());
  call({"namespace", "eval", "::tk", Value(Obj(script))});
  call({"::msgcat::mclocale", "ar"});

  // The file list is a canvas Tk makes white whatever the options say, and
  // it paints a name it has just unselected black: both are put right from
  // the option database's colours for the list whenever a dialog is shown
  // and its selection changes.
  auto list_canvas = [](const std::string& dialog) {
    std::vector<std::string> todo{dialog};
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      if (call({"winfo", "class", w}).str() == "Canvas") return w;
      for (const auto& c : call({"winfo", "children", w}).as_list()) todo.push_back(c.str());
    }
    return std::string();
  };
  auto recolour = [list_canvas](const std::string& dialog) {
    const std::string canvas = list_canvas(dialog);
    if (canvas.empty()) return;
    const std::string bg = call({"option", "get", canvas, "background", "Background"}).str();
    const std::string fg = call({"option", "get", canvas, "foreground", "Foreground"}).str();
    if (!bg.empty()) call({canvas, "configure", "-background", bg});
    if (fg.empty()) return;
    // A name once selected has lost its tags to Tk's selection drawing, so
    // every text item is looked at.
    for (const auto& id : call({canvas, "find", "all"}).as_list()) {
      if (call({canvas, "type", id}).str() != "text") continue;
      bool selected = false;
      for (const auto& tag : call({canvas, "gettags", id}).as_list())
        selected = selected || tag.str() == "selectionText";
      if (!selected) call({canvas, "itemconfigure", id, "-fill", fg});
    }
  };
  // Its names are drawn one code point after another, left to right, as
  // everything on X11 is: each time Tk fills the list, the names it shows
  // are shaped the way the program's own text is. The list keeps the names
  // themselves, so what the dialog returns is untouched.
  if (app.x11()) {
    call({"auto_load", "::tk::dialog::file::Update"});
    const std::string shape = app.command(
        [list_canvas](const std::vector<Obj>& a) {
          const std::vector<Obj> ran = a.empty() ? std::vector<Obj>{} : a[0].as_list();
          if (ran.size() < 2) return;
          const std::string canvas = list_canvas(ran[1].str());
          if (canvas.empty()) return;
          for (const auto& id : call({canvas, "find", "all"}).as_list()) {
            if (call({canvas, "type", id}).str() != "text") continue;
            const std::string name = call({canvas, "itemcget", id, "-text"}).str();
            call({canvas, "itemconfigure", id, "-text", display_text(name)});
          }
        },
        "shape_file_list");
    call({"trace", "add", "execution", "::tk::dialog::file::Update", "leave", shape});
  }
  for (const char* cls : {"TkFDialog", "TkChooseDir"}) {
    Widget(cls).bind("<Map>", [recolour](const Event& e) {
      recolour(e.widget);
      if (call({"bind", e.widget, "<<ListboxSelect>>"}).str().empty()) {
        const std::string dialog = e.widget;
        Widget(dialog).bind("<<ListboxSelect>>", [recolour, dialog](const Event&) { recolour(dialog); });
      }
    });
  }
}

#ifndef _WIN32

// The folder the last outside dialog was left in; the next one starts there,
// as Tk's own do.
std::string& last_folder() {
  static std::string folder;
  return folder;
}

platform::ChooserRoute route_for(const std::string& forced) {
  if (!App::current().x11()) return platform::ChooserRoute::tk;
  return forced.empty() ? platform::chooser_route() : platform::route_named(forced);
}

std::vector<platform::ChooserFilter> filters_of(const FileTypes& types) {
  std::vector<platform::ChooserFilter> out;
  for (const auto& t : types) out.push_back({t.description, both_cases(t.patterns)});
  return out;
}

// The X window the window manager knows for parent's top-level: Tk's
// wrapper around the toplevel's own window.
unsigned long native_toplevel(const Widget& parent) {
  try {
    const std::string top = call({"winfo", "toplevel", parent_or_root(parent).path()}).str();
    Tcl_Interp* interp = App::current().interp();
    Tk_Window win = Tk_NameToWindow(interp, top.c_str(), Tk_MainWindow(interp));
    if (win == nullptr) return 0;
    Tk_MakeWindowExist(win);
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(Tk_Display(win), Tk_WindowId(win), &root, &up, &children, &n)) return 0;
    if (children != nullptr) XFree(children);
    return up != 0 && up != root ? up : Tk_WindowId(win);
  } catch (const Error&) {
    return 0;
  }
}

void wake(ClientData) {}
void readable(ClientData, int) {}

// Runs the outside dialog to its end. The window keeps drawing (Tk's events
// are served while waiting) but is held busy, so clicks and keys do not
// reach it. Nothing when it could not run: the caller shows Tk's instead.
std::optional<std::vector<std::string>> run_outside(platform::ChooserRoute route,
                                                   const Widget& parent,
                                                   platform::ChooserRequest request) {
  if (route == platform::ChooserRoute::tk) return std::nullopt;
  if (request.folder.empty()) {
    // The last folder, unless it has gone since; else where we are, as Tk does.
    std::error_code ec;
    request.folder = !last_folder().empty() && std::filesystem::is_directory(last_folder(), ec)
                         ? last_folder()
                         : core::utf8_string(std::filesystem::current_path(ec));
  }
  request.parent = native_toplevel(parent);
  std::string error;
  auto chooser = platform::open_chooser(route, request, error);
  if (!chooser) {
    std::fprintf(stderr, "kelvaro: the desktop's file dialog did not open (%s); Tk's instead\n",
                 error.c_str());
    return std::nullopt;
  }

  const std::string top = call({"winfo", "toplevel", parent_or_root(parent).path()}).str();
  const std::string had_focus = call({"focus"}).str();
  bool held = false;
  try {
    call({"tk", "busy", "hold", top});
    held = true;
    // Keys go to the focus, not the pointer: give it to the busy window,
    // which Tk makes inside a top-level window.
    call({"focus", top == "." ? "._Busy" : top + "._Busy"});
  } catch (const Error&) {
    // Without the busy window the dialog still works.
  }
  platform::ChooserState state;
  while ((state = chooser->poll()) == platform::ChooserState::waiting) {
    const int fd = chooser->fd();
    if (fd >= 0) Tcl_CreateFileHandler(fd, TCL_READABLE, readable, nullptr);
    // Some news comes with no output (a program ending): look again soon.
    Tcl_TimerToken timer = Tcl_CreateTimerHandler(100, wake, nullptr);
    Tcl_DoOneEvent(0);
    Tcl_DeleteTimerHandler(timer);
    if (fd >= 0) Tcl_DeleteFileHandler(fd);
  }
  if (held) {
    try {
      call({"tk", "busy", "forget", top});
      if (!had_focus.empty() && call({"winfo", "exists", had_focus}).as_bool())
        call({"focus", had_focus});
    } catch (const Error&) {
      // The window went away meanwhile.
    }
  }
  if (state == platform::ChooserState::failed) {
    std::fprintf(stderr, "kelvaro: the desktop's file dialog failed; Tk's instead\n");
    return std::nullopt;
  }
  if (state == platform::ChooserState::cancelled) return std::vector<std::string>{};
  const std::filesystem::path first(chooser->paths().front());
  last_folder() = request.mode == platform::ChooserRequest::Mode::folder
                      ? core::utf8_string(first)
                      : core::utf8_string(first.parent_path());
  return chooser->paths();
}

std::optional<std::string> first_of(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

#endif  // _WIN32

}  // namespace

Dialogs& dialogs() {
  static DesktopDialogs own;
  auto& d = installed();
  return d ? *d : static_cast<Dialogs&>(own);
}

std::unique_ptr<Dialogs> set_dialogs(std::unique_ptr<Dialogs> d) {
  std::swap(installed(), d);
  return d;
}

std::optional<std::string> TkDialogs::open_file(const Widget& parent, const std::string& title,
                                                const FileTypes& types) {
  prepare_tk_dialogs();
  std::vector<Value> words{"tk_getOpenFile", "-parent", parent_or_root(parent).path(), "-title",
                           title};
  if (!types.empty()) {
    words.emplace_back("-filetypes");
    words.push_back(type_list(types));
  }
  return non_empty(call(words));
}

std::vector<std::string> TkDialogs::open_files(const Widget& parent, const std::string& title,
                                               const FileTypes& types) {
  prepare_tk_dialogs();
  std::vector<Value> words{"tk_getOpenFile", "-multiple", 1, "-parent",
                           parent_or_root(parent).path(), "-title", title};
  if (!types.empty()) {
    words.emplace_back("-filetypes");
    words.push_back(type_list(types));
  }
  std::vector<std::string> out;
  for (const auto& o : call(words).as_list()) out.push_back(o.str());
  return out;
}

std::optional<std::string> TkDialogs::save_file(const Widget& parent, const SaveRequest& r) {
  prepare_tk_dialogs();
  std::vector<Value> words{"tk_getSaveFile", "-parent", parent_or_root(parent).path(), "-title",
                           r.title};
  if (!r.types.empty()) {
    words.emplace_back("-filetypes");
    words.push_back(type_list(r.types));
  }
  if (!r.default_extension.empty()) {
    words.emplace_back("-defaultextension");
    words.emplace_back(r.default_extension);
  }
  if (!r.initial_name.empty()) {
    words.emplace_back("-initialfile");
    words.emplace_back(r.initial_name);
  }
  return non_empty(call(words));
}

std::optional<std::string> TkDialogs::choose_folder(const Widget& parent,
                                                    const std::string& title) {
  prepare_tk_dialogs();
  return non_empty(
      call({"tk_chooseDirectory", "-parent", parent_or_root(parent).path(), "-title", title}));
}

std::optional<std::string> TkDialogs::choose_colour(const Widget& parent,
                                                    const std::string& initial,
                                                    const std::string& title) {
  prepare_tk_dialogs();
  std::vector<Value> words{"tk_chooseColor", "-parent", parent_or_root(parent).path(), "-title",
                           title};
  if (!initial.empty()) {
    words.emplace_back("-initialcolor");
    words.emplace_back(initial);
  }
  return non_empty(call(words));
}

void TkDialogs::info(const Widget& parent, const std::string& title, const std::string& message,
                     const std::string& detail) {
  message_box(parent, "info", "ok", title, message, detail);
}

void TkDialogs::warning(const Widget& parent, const std::string& title,
                        const std::string& message, const std::string& detail) {
  message_box(parent, "warning", "ok", title, message, detail);
}

bool TkDialogs::yes_no(const Widget& parent, const std::string& title, const std::string& message,
                       const std::string& detail) {
  return message_box(parent, "question", "yesno", title, message, detail) == "yes";
}

std::optional<std::string> TkDialogs::ask_string(const Widget& parent, const std::string& title,
                                                 const std::string& prompt,
                                                 const std::string& initial) {
  Widget owner = parent_or_root(parent);
  Widget top = Widget::create("toplevel", owner);
  call({"wm", "title", top.path(), title});
  call({"wm", "transient", top.path(), owner.path()});
  call({"wm", "resizable", top.path(), 0, 0});
  Widget body = Widget::create("ttk::frame", top, {{"-padding", 14}});
  body.pack({{"-fill", "both"}, {"-expand", 1}});
  Widget label = Widget::create("ttk::label", body, {{"-text", prompt}, {"-justify", "right"}});
  label.pack({{"-anchor", "e"}, {"-pady", std::vector<std::string>{"0", "6"}}});
  StringVar value(initial);
  Widget entry = Widget::create("ttk::entry", body,
                                {{"-textvariable", value.name()}, {"-width", 36},
                                 {"-justify", "right"}});
  entry.pack({{"-fill", "x"}});
  Widget buttons = Widget::create("ttk::frame", body);
  buttons.pack({{"-fill", "x"}, {"-pady", std::vector<std::string>{"10", "0"}}});

  IntVar answer(-1);
  App& app = App::current();
  std::string ok = app.command([answer](const std::vector<Obj>&) { answer.set(1); }, "ok");
  std::string cancel = app.command([answer](const std::vector<Obj>&) { answer.set(0); }, "cancel");
  Widget::create("ttk::button", buttons, {{"-text", "موافق"}, {"-command", ok}})
      .pack({{"-side", "right"}});
  Widget::create("ttk::button", buttons, {{"-text", "إلغاء"}, {"-command", cancel}})
      .pack({{"-side", "right"}, {"-padx", 6}});
  call({"bind", top.path(), "<Return>", ok});
  call({"bind", top.path(), "<Escape>", cancel});
  call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW", cancel});
  entry.call({"selection", "range", 0, "end"});
  call({"focus", entry.path()});
  try {
    call({"grab", top.path()});
  } catch (const Error&) {
    // Another program holds the pointer; the prompt still works.
  }
  call({"vwait", answer.name()});
  bool accepted = answer.get() == 1;
  std::string result = value.get();
  if (top.exists()) top.destroy();
  if (!accepted) return std::nullopt;
  return result;
}

#ifdef _WIN32

// Windows keeps the system's own dialogs, which Tk's are there.
std::optional<std::string> DesktopDialogs::open_file(const Widget& parent, const std::string& title,
                                                     const FileTypes& types) {
  return TkDialogs::open_file(parent, title, types);
}

std::vector<std::string> DesktopDialogs::open_files(const Widget& parent, const std::string& title,
                                                    const FileTypes& types) {
  return TkDialogs::open_files(parent, title, types);
}

std::optional<std::string> DesktopDialogs::save_file(const Widget& parent, const SaveRequest& r) {
  return TkDialogs::save_file(parent, r);
}

std::optional<std::string> DesktopDialogs::choose_folder(const Widget& parent,
                                                         const std::string& title) {
  return TkDialogs::choose_folder(parent, title);
}

#else

using Mode = platform::ChooserRequest::Mode;

platform::ChooserRequest request_of(Mode mode, const std::string& title, const FileTypes& types) {
  platform::ChooserRequest r;
  r.mode = mode;
  r.title = title;
  r.filters = filters_of(types);
  return r;
}

std::optional<std::string> DesktopDialogs::open_file(const Widget& parent, const std::string& title,
                                                     const FileTypes& types) {
  if (auto paths = run_outside(route_for(route_), parent, request_of(Mode::open, title, types)))
    return first_of(*paths);
  return TkDialogs::open_file(parent, title, types);
}

std::vector<std::string> DesktopDialogs::open_files(const Widget& parent, const std::string& title,
                                                    const FileTypes& types) {
  if (auto paths = run_outside(route_for(route_), parent, request_of(Mode::open_many, title, types)))
    return *paths;
  return TkDialogs::open_files(parent, title, types);
}

std::optional<std::string> DesktopDialogs::save_file(const Widget& parent, const SaveRequest& r) {
  platform::ChooserRequest request = request_of(Mode::save, r.title, r.types);
  request.name = r.initial_name;
  if (auto paths = run_outside(route_for(route_), parent, request)) {
    std::optional<std::string> path = first_of(*paths);
    // As Tk's dialog does: a name typed without an extension gets the
    // default one.
    if (path && !r.default_extension.empty() &&
        std::filesystem::path(*path).filename().extension().empty())
      *path += r.default_extension;
    return path;
  }
  return TkDialogs::save_file(parent, r);
}

std::optional<std::string> DesktopDialogs::choose_folder(const Widget& parent,
                                                         const std::string& title) {
  if (auto paths = run_outside(route_for(route_), parent, request_of(Mode::folder, title, {})))
    return first_of(*paths);
  return TkDialogs::choose_folder(parent, title);
}

#endif  // _WIN32

}  // namespace kelvaro::tk
