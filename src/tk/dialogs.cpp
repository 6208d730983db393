#include "tk/dialogs.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "tk/dialog_parts.h"

namespace kelvaro::tk {

namespace detail {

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

Widget parent_or_root(const Widget& parent) {
  return parent.empty() || !parent.exists() ? Widget(".") : parent;
}

}  // namespace detail

using detail::both_cases;
using detail::parent_or_root;

namespace {

void prepare_tk_dialogs();

std::unique_ptr<Dialogs>& installed() {
  static std::unique_ptr<Dialogs> d;
  return d;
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

}  // namespace kelvaro::tk
