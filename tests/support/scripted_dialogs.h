// Dialogs that answer from a queue instead of a person, and record what the
// program asked. Installed with tk::set_dialogs.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tk/dialogs.h"

namespace kelvaro::testing {

using tk::Widget;

// Answers dialogs from a queue and records what was asked.
class ScriptedDialogs : public tk::Dialogs {
 public:
  // Taken from the front, one per dialog, so a test queues them in the order the program will ask.
  // An empty optional makes open_files return no paths and yes_no return false.
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> asked;
  tk::SaveRequest last_save;
  // Written by open_file alone; open_files ignores the types it is given.
  tk::FileTypes last_types;

  std::optional<std::string> next(std::string what) {
    asked.push_back(std::move(what));
    // The request is recorded before this check, so asked also holds the one that throws. The text
    // comes from asked.back() because what has been moved from.
    if (answers.empty()) throw std::logic_error("a dialog nobody expected: " + asked.back());
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> open_file(const Widget&, const std::string&,
                                       const tk::FileTypes& types) override {
    last_types = types;
    return next("open");
  }
  std::vector<std::string> open_files(const Widget&, const std::string&,
                                      const tk::FileTypes&) override {
    // One answer holds all the chosen paths, a line each.
    auto a = next("open many");
    std::vector<std::string> paths;
    // An empty optional skips the loop, and blank lines add no path: "a\n\nb" gives s = 0, 2, 3
    // and the paths "a" and "b", then s = 5 passes the size of 4 and ends it.
    for (size_t s = 0; a && s <= a->size();) {
      size_t e = a->find('\n', s);
      if (e == std::string::npos) e = a->size();
      if (e > s) paths.push_back(a->substr(s, e - s));
      s = e + 1;
    }
    return paths;
  }
  std::optional<std::string> save_file(const Widget&, const tk::SaveRequest& r) override {
    last_save = r;
    return next("save");
  }
  std::optional<std::string> choose_folder(const Widget&, const std::string&) override {
    return next("folder");
  }
  std::optional<std::string> choose_colour(const Widget&, const std::string&,
                                           const std::string&) override {
    return next("colour");
  }
  void info(const Widget&, const std::string& title, const std::string& message,
            const std::string&) override {
    // The answer is dropped, but one must still be queued for each message or next throws.
    next("info " + title + " " + message);
  }
  void warning(const Widget&, const std::string& title, const std::string& message,
               const std::string&) override {
    next("warning " + title + " " + message);
  }
  bool yes_no(const Widget&, const std::string& title, const std::string& message,
              const std::string&) override {
    // Only the exact text "yes" counts as true; any other answer is false.
    return next("yes/no " + title + " " + message) == std::optional<std::string>("yes");
  }
  std::optional<std::string> ask_string(const Widget&, const std::string&, const std::string&,
                                        const std::string&) override {
    return next("string");
  }
};


// Installs ScriptedDialogs for its lifetime and puts the previous ones back.
class ScopedDialogs {
 public:
  ScopedDialogs() : ScopedDialogs(std::make_unique<ScriptedDialogs>()) {}
  // The raw pointer is taken before the body moves d away.
  explicit ScopedDialogs(std::unique_ptr<ScriptedDialogs> d) : script_(d.get()) {
    previous_ = tk::set_dialogs(std::move(d));
  }
  // Nested scopes must end in reverse order, or an earlier set of dialogs is put back too soon.
  ~ScopedDialogs() { tk::set_dialogs(std::move(previous_)); }
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;
  ScriptedDialogs* operator->() { return script_; }

 private:
  // Not owned: ownership went to tk::set_dialogs, so this is for use only while the script is
  // installed.
  ScriptedDialogs* script_;
  std::unique_ptr<tk::Dialogs> previous_;
};

}  // namespace kelvaro::testing
