#include "tk/dialogs.h"

#include <tcl.h>

#include <algorithm>
#include <cctype>

namespace kelvaro::tk {

namespace {

std::unique_ptr<Dialogs>& installed() {
  static std::unique_ptr<Dialogs> d;
  return d;
}

// Tk's X11 file dialog matches its patterns case-sensitively, and cameras
// name their photos IMG_0001.JPG: each pattern is listed in both cases there.
std::string both_cases(std::string_view patterns) {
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
  std::string joined;
  for (const auto& p : out) joined += (joined.empty() ? "" : " ") + p;
  return joined;
}

// {{description {*.jpg *.png}} ...} as Tk's file dialogs take it.
Value type_list(const FileTypes& types) {
  const bool x11 = App::current().x11();
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const auto& t : types) {
    Tcl_Obj* pair = Tcl_NewListObj(0, nullptr);
    std::string shown = display_text(t.description);
    Tcl_ListObjAppendElement(nullptr, pair, Tcl_NewStringObj(shown.data(), (int)shown.size()));
    const std::string globs = x11 ? both_cases(t.patterns) : t.patterns;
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
  std::vector<Value> words{"tk_messageBox", "-parent", parent_or_root(parent).path(),
                           "-icon", icon, "-type", type, "-title", title,
                           "-message", box_text(message, "TkCaptionFont")};
  if (!detail.empty()) {
    words.emplace_back("-detail");
    words.emplace_back(box_text(detail, "TkDefaultFont"));
  }
  return call(words).str();
}

}  // namespace

Dialogs& dialogs() {
  static TkDialogs tk_dialogs;
  auto& d = installed();
  return d ? *d : static_cast<Dialogs&>(tk_dialogs);
}

std::unique_ptr<Dialogs> set_dialogs(std::unique_ptr<Dialogs> d) {
  std::swap(installed(), d);
  return d;
}

std::optional<std::string> TkDialogs::open_file(const Widget& parent, const std::string& title,
                                                const FileTypes& types) {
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
  return non_empty(
      call({"tk_chooseDirectory", "-parent", parent_or_root(parent).path(), "-title", title}));
}

std::optional<std::string> TkDialogs::choose_colour(const Widget& parent,
                                                    const std::string& initial,
                                                    const std::string& title) {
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
