// The program's entry and the window that hosts one tool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/tool.h"
#include "tk/tk.h"

namespace kelvaro::shell {

// What loading the shell does once per process, before any window: the
// colour translation layer goes in and the application folder is made.
void load();

// The top-level window around one tool: title, size, icon, the brand bars and
// a padded content frame that the tool builds its page into.
class ToolWindow {
 public:
  // How long after the window is first mapped its site requests start and its
  // windows get their input contexts: the first frame is drawn and idle well
  // before (see hold_site_requests and tk::App::hold_input_contexts).
  static constexpr int FIRST_FRAME_MS = 200;

  explicit ToolWindow(const ToolInfo& tool);
  ~ToolWindow();

  // (Re)builds the hosted tool into the content frame.
  void render();
  // Hands files named on the command line (a file manager's "Open with") to
  // the page as if they were dropped on it: a photo list adds them, a page of
  // one picture opens the first. Once the event loop runs, so a note about
  // what is no picture comes with the window shown.
  void open_files(const std::vector<std::string>& paths);
  // The name the window system knows this program's windows by.
  const std::string& program() const { return program_; }
  // Runs the event loop until the window is closed.
  void mainloop();

  const ToolInfo& tool_info() const { return info_; }
  const std::string& product() const { return product_; }
  tk::App& app() { return *app_; }
  tk::Widget root() const { return app_->root(); }
  const tk::Widget& content() const { return content_; }
  Tool* tool() const { return tool_.get(); }

 private:
  ToolInfo info_;
  std::string product_;
  std::string program_;
  std::unique_ptr<tk::App> app_;
  tk::Widget content_;
  std::unique_ptr<Tool> tool_;
};

// The program's only entry: "--background" or "--backup" as the first
// argument runs the tool's unattended job when it has one; otherwise the
// window opens, with the files among the arguments given to the page.
// Returns the process exit code.
int run(const ToolInfo& tool, int argc, char** argv);

}  // namespace kelvaro::shell
