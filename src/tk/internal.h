// Shared between the two halves of the Tk binding only: the core (tk.cpp)
// and the X11 text shaping (shaping.cpp).
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::tk {

struct App::Impl {
  struct Command {
    std::string name;
    std::function<void(const std::vector<Obj>&)> fn;
    int code = TCL_OK;  // what the command gives Tcl back: TCL_BREAK ends an event's bindings
  };
  struct Timer {
    App::Impl* impl;
    TimerId id;
    std::string widget;
    std::function<void()> fn;
    Tcl_TimerToken token = nullptr;
  };
  struct Trace {
    std::function<void()> fn;
  };

  Tcl_Interp* interp = nullptr;
  std::uint64_t next_id = 1;
  bool input_held = false;
  bool closed_windows_tolerated = false;
  std::vector<std::unique_ptr<Command>> commands;
  std::unordered_map<TimerId, std::unique_ptr<Timer>> timers;
  std::vector<std::unique_ptr<Trace>> traces;
  // Class command of every widget made through the binding.
  std::unordered_map<std::string, std::string> classes;
  // Logical text behind display text: key is path + '\n' + option.
  std::unordered_map<std::string, std::string> logical;
  // What text_replace put in a text widget, kept to break it again when the
  // widget's width changes. Key is the widget's path.
  struct Wrapped {
    std::string logical;
    std::vector<std::string> tags;
    int width = 0;      // the width the lines were broken at
    std::string shown;  // the widget's content as inserted
  };
  std::unordered_map<std::string, Wrapped> wrapped;
  // Display text to logical text, per Tk variable shown by a combobox.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> var_display;
};

namespace detail {

std::string obj_text(Tcl_Obj* o);
Tcl_Obj* new_text(std::string_view s);

// Classes whose -text is drawn by Tk itself.
bool has_display_text(std::string_view cls);
bool starts_with(std::string_view s, std::string_view prefix);

// Where App::Impl::logical keeps one option's logical text.
std::string key(const std::string& path, std::string_view option);
// The last option of that name in the list, or null.
const Option* find_option(const Options& opts, std::string_view name);

// Shapes the display texts of one option list in place (X11 only) and keeps
// the logical texts so the program reads back what it gave.
void shape_display_texts(const Widget& w, std::string_view cls, Target target, Options& opts,
                         bool widget_exists);

}  // namespace detail

}  // namespace kelvaro::tk
