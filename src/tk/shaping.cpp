// The X11 half of the binding: Tk on X11 draws text without joining Arabic
// letters or ordering right-to-left runs, so every text on its way to Tk is
// shaped here (text::ar), line by line as Tk will break it, and the logical
// text is kept so the program reads back what it gave. Other windowing
// systems shape text themselves and never come here.
#include <tcl.h>

#include <string>
#include <vector>

#include "text/arabic.h"
#include "tk/internal.h"
#include "tk/tk.h"

namespace kelvaro::tk {

using detail::find_option;
using detail::key;
using detail::new_text;
using detail::obj_text;

std::string display_text(std::string_view logical) {
  if (!App::exists() || !App::current().x11() || !text::needs_shaping(logical)) return std::string(logical);
  std::string out;
  out.reserve(logical.size() * 2);
  size_t start = 0;
  while (true) {
    size_t nl = logical.find('\n', start);
    std::string_view line = logical.substr(start, nl == std::string_view::npos ? nl : nl - start);
    out += text::ar(line);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

namespace {

// Breaks logical text into lines no wider than width pixels once shaped, word
// by word as Tk would, then shapes each line on its own.
std::string wrap_display(std::string_view logical, const Value& font, int width) {
  std::string out;
  size_t start = 0;
  bool first_paragraph = true;
  while (start <= logical.size()) {
    size_t nl = logical.find('\n', start);
    std::string_view para =
        logical.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!first_paragraph) out += '\n';
    first_paragraph = false;
    // The paragraph's direction holds for each of its lines.
    const bool rtl = text::right_to_left(para);
    std::string line;
    size_t pos = 0;
    bool first_line = true;
    auto flush = [&] {
      if (!first_line) out += '\n';
      first_line = false;
      out += text::ar_line(line, rtl);
      line.clear();
    };
    while (pos <= para.size()) {
      size_t sp = para.find(' ', pos);
      std::string_view word =
          para.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
      std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (!line.empty() && font_measure(font, text::ar(candidate)) > width) {
        flush();
        line = std::string(word);
      } else {
        line = std::move(candidate);
      }
      if (sp == std::string_view::npos) break;
      pos = sp + 1;
    }
    flush();
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The wrap length in pixels of a label-like widget, from the options being
// given or from the widget itself; 0 when it does not wrap.
int wrap_length(const Widget& w, const Options& opts, bool exists) {
  std::string value;
  if (const Option* o = find_option(opts, "-wraplength")) {
    value = o->value.str();
  } else if (exists) {
    try {
      value = w.call({"cget", "-wraplength"}).str();
    } catch (const Error&) {
      return 0;
    }
  }
  if (value.empty()) return 0;
  try {
    return static_cast<int>(call({"winfo", "pixels", ".", value}).as_int());
  } catch (const Error&) {
    return 0;
  }
}

// The font a label-like widget draws its text in.
Value label_font(const Widget& w, std::string_view cls, const Options& opts) {
  if (const Option* o = find_option(opts, "-font")) return o->value;
  try {
    std::string f = w.call({"cget", "-font"}).str();
    if (!f.empty()) return Value(f);
  } catch (const Error&) {
  }
  if (detail::starts_with(cls, "ttk::")) {
    std::string style;
    try {
      style = w.call({"cget", "-style"}).str();
    } catch (const Error&) {
    }
    if (style.empty()) style = w.winfo("class");
    try {
      std::string f = call({"ttk::style", "lookup", style, "-font"}).str();
      if (!f.empty()) return Value(f);
    } catch (const Error&) {
    }
  }
  return Value("TkDefaultFont");
}

// Ties a combobox's variable to its choices: the variable holds what the box
// shows, StringVar::get() gives back the logical choice. A choice the variable
// already holds in logical form is swapped for its shown form.
void link_choices(const std::string& var, const std::vector<std::string>& items,
                  const std::vector<std::string>& shown) {
  auto& map = App::current().impl().var_display[var];
  for (size_t i = 0; i < items.size(); ++i) map[shown[i]] = items[i];
  Tcl_Interp* interp = App::current().interp();
  Tcl_Obj* current = Tcl_GetVar2Ex(interp, var.c_str(), nullptr, TCL_GLOBAL_ONLY);
  if (!current) return;
  std::string value = obj_text(current);
  if (map.count(value)) return;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == value) {
      Tcl_SetVar2Ex(interp, var.c_str(), nullptr, new_text(shown[i]), TCL_GLOBAL_ONLY);
      return;
    }
  }
}

// The width in pixels a text widget's lines have: its window, or the size
// it asks for before it is shown, less borders and padding on both sides.
// A couple of pixels are kept spare so Tk never breaks a measured line again.
int text_width(const Widget& w) {
  int width = w.winfo_int("width");
  if (width <= 1) width = w.winfo_int("reqwidth");
  int inset = 0;
  for (const char* option : {"-borderwidth", "-highlightthickness", "-padx"})
    inset += static_cast<int>(call({"winfo", "pixels", w.path(), w.call({"cget", option})}).as_int());
  return width - 2 * inset - 2;
}

// Fills a text widget with the kept text, broken at its present width.
void fill_wrapped(const Widget& w, App::Impl::Wrapped& kept) {
  kept.width = text_width(w);
  kept.shown = kept.width > 0 ? wrap_display(kept.logical, Value(w.call({"cget", "-font"})), kept.width)
                              : display_text(kept.logical);
  const bool disabled = w.call({"cget", "-state"}).str() == "disabled";
  if (disabled) w.call({"configure", "-state", "normal"});
  w.call({"delete", "1.0", "end"});
  w.call({"insert", "1.0", kept.shown, Value(kept.tags)});
  if (disabled) w.call({"configure", "-state", "disabled"});
}

}  // namespace

void Widget::text_replace(std::string_view text, std::vector<std::string> tags) const {
  App& app = App::current();
  if (!app.x11()) {
    call({"delete", "1.0", "end"});
    call({"insert", "1.0", text, Value(std::move(tags))});
    return;
  }
  auto& all = app.impl().wrapped;
  const bool watched = all.count(path()) > 0;
  App::Impl::Wrapped& kept = all[path()];
  kept.logical = std::string(text);
  kept.tags = std::move(tags);
  fill_wrapped(*this, kept);
  if (watched) return;
  bind("<Configure>", [path = path()](const Event&) {
    auto& all = App::current().impl().wrapped;
    auto it = all.find(path);
    if (it == all.end()) return;
    Widget w(path);
    if (text_width(w) == it->second.width) return;
    // Someone typed into it: their text stays as it is.
    if (w.call({"get", "1.0", "end-1c"}).str() != it->second.shown) return;
    fill_wrapped(w, it->second);
  });
}

namespace detail {

// Shapes the display texts of one option list in place (X11 only) and keeps
// the logical texts so the program reads back what it gave.
void shape_display_texts(const Widget& w, std::string_view cls, Target target, Options& opts,
                         bool widget_exists) {
  App& app = App::current();
  auto& impl = app.impl();
  bool widget_level = target == Target::create || target == Target::configure;
  for (auto& opt : opts) {
    bool text_option =
        (opt.name == "-text" && (!widget_level || detail::has_display_text(cls))) ||
        (opt.name == "-label" && target == Target::menu_entry);
    if (text_option && opt.value.is_text()) {
      const std::string logical = opt.value.text();
      if (widget_level) impl.logical[key(w.path(), opt.name)] = logical;
      if (!text::needs_shaping(logical)) continue;
      int wrap = widget_level && widget_exists ? wrap_length(w, opts, true) : 0;
      opt.value.set_text(wrap > 0 ? wrap_display(logical, label_font(w, cls, opts), wrap)
                                  : display_text(logical));
      continue;
    }
    bool list_option = opt.name == "-values" &&
                       ((widget_level && cls == "ttk::combobox") || target == Target::tree_item);
    if (list_option) {
      std::vector<std::string> items;
      if (opt.value.is_list()) {
        items = opt.value.list();
      } else {
        for (const auto& o : Obj(opt.value.make()).as_list()) items.push_back(o.str());
      }
      if (widget_level) {
        std::string joined;
        for (const auto& i : items) joined += i + '\x1f';
        impl.logical[key(w.path(), "-values")] = joined;
      }
      std::vector<std::string> shown;
      shown.reserve(items.size());
      for (const auto& i : items) shown.push_back(display_text(i));
      if (widget_level) {
        std::string var;
        if (const Option* v = find_option(opts, "-textvariable")) {
          var = v->value.str();
        } else if (widget_exists) {
          var = w.call({"cget", "-textvariable"}).str();
        }
        if (!var.empty()) link_choices(var, items, shown);
      }
      opt.value.set_list(std::move(shown));
    }
  }
  // A combobox given a variable after its choices: link them now.
  if (widget_level && cls == "ttk::combobox" && !find_option(opts, "-values")) {
    if (const Option* v = find_option(opts, "-textvariable")) {
      auto it = impl.logical.find(key(w.path(), "-values"));
      if (it != impl.logical.end()) {
        std::vector<std::string> items, shown;
        std::string_view all = it->second;
        size_t s = 0;
        for (size_t e; (e = all.find('\x1f', s)) != std::string_view::npos; s = e + 1) {
          items.emplace_back(all.substr(s, e - s));
          shown.push_back(display_text(items.back()));
        }
        link_choices(v->value.str(), items, shown);
      }
    }
  }
}

}  // namespace detail

}  // namespace kelvaro::tk
