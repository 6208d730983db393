// A tool's page built into a real Tk window the way the program builds it, in
// a fresh home folder, with the desktop opener and the standard dialogs stood
// in for. Dialogs may be a ScriptedDialogs that records more.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/recorded_opener.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "tk/tk.h"
#include "ui/file_list.h"

namespace kelvaro::testing {

template <class Tool, class Dialogs = ScriptedDialogs>
class ToolPageTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    page_ = tk::Widget::create("ttk::frame", root());
    page_.pack({{"-fill", "both"}, {"-expand", 1}});
    tool_.build(page_);
  }

  // The test's own folder, which also holds the home folder.
  const std::filesystem::path& dir() const { return home_.root(); }

  // Chooses paths through the list's add button, as the user would in the dialog.
  void choose_in(const ui::FileList& list, const std::vector<std::string>& paths) {
    std::string answer;
    for (const auto& p : paths) answer += p + "\n";
    dialogs_->answers.push_back(answer);
    list.add_button.call({"invoke"});
  }
  // What the program opened with the desktop's opener, and what it showed in
  // its folder, since the last look; "" when nothing.
  std::string opened() { return opener_.take([this](int ms) { pump(ms); }); }
  std::string shown() { return opener_.take_shown([this](int ms) { pump(ms); }); }

  TempHome home_;
  RecordedOpener opener_;
  ScopedDialogs dialogs_{std::make_unique<Dialogs>()};
  tk::Widget page_;
  Tool tool_;
};

}  // namespace kelvaro::testing
