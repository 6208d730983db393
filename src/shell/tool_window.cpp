#include "shell/tool_window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/folders.h"
#include "core/utf8_path.h"
#include "platform/platform.h"
#include "shell/brand.h"
#include "shell/chrome.h"
#include "shell/resources.h"
#include "shell/site.h"
#include "shell/update.h"
#include "theme/theme.h"
#include "ui/run_bg.h"
#include "ui/take_photos.h"

namespace kelvaro::shell {

void load() {
  theme::install();
  try {
    core::app_dir();
  } catch (const std::filesystem::filesystem_error& e) {
    // The window still opens; what needs the folder reports it then.
    std::fprintf(stderr, "kelvaro: %s\n", e.what());
  }
}

ToolWindow::ToolWindow(const ToolInfo& tool)
    : info_(tool),
      product_(product_id(tool)),
      program_(tool.program.empty() ? core::utf8_string(platform::executable_path().filename()) : tool.program) {
  dpi_aware();
  platform::set_program_id(program_);
  // The root hook applies the style sheet while the root is made.
  const std::string exe = core::utf8_string(platform::executable_path());
  app_ = std::make_unique<tk::App>(exe.c_str(), program_);
  // Nothing takes keys before the first frame is drawn. The link refresh and
  // the version query start with the bars and ask the site after it.
  app_->hold_input_contexts();
  hold_site_requests();
  tk::Widget window = root();
  // The first frame is drawn within moments of the window's first mapping,
  // or, when the root is mapped already as the style sheet goes in, of the
  // page being built.
  auto armed = std::make_shared<bool>(false);
  auto arm = [window, armed] {
    if (*armed) return;
    *armed = true;
    tk::after(window, FIRST_FRAME_MS, [] {
      release_site_requests();
      tk::App::current().release_input_contexts();
    });
  };
  window.bind(
      "<Map>",
      [window, arm](const tk::Event& e) {
        if (e.widget == window.path()) arm();
      },
      true);
  tk::call({"wm", "title", window.path(), info_.name + " — " + BRAND});
  tk::call({"wm", "geometry", window.path(), "1000x760"});
  tk::call({"wm", "minsize", window.path(), 780, 540});
  apply_style(window);
  set_window_icon(window);
  // The bars go in before the content, so shrinking the window shrinks the
  // page, never the bars.
  tk::Widget left = brand_header(window, info_.name, info_.category);
  footer(window);
  update_button(left, product_);
  content_ = tk::Widget::create("ttk::frame", window, {{"-padding", 24}});
  content_.pack({{"-fill", "both"}, {"-expand", 1}});
  render();
  if (window.winfo_int("ismapped") != 0) arm();
}

ToolWindow::~ToolWindow() {
  release_site_requests();
  tool_.reset();
  app_.reset();
}

void ToolWindow::render() {
  for (const auto& child : content_.children()) child.destroy();
  tool_ = info_.make();
  tool_->build(content_);
}

void ToolWindow::open_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  tk::after(content_, 0, [content = content_, paths] { ui::give_photos(content, paths); });
}

void ToolWindow::mainloop() { app_->mainloop(); }

namespace {

std::vector<std::string> files_of(const std::vector<std::string>& args) {
  // Options are no files: a file manager hands absolute paths or addresses,
  // and a flag the tool has no job for is passed over.
  std::vector<std::string> files;
  for (const auto& a : args)
    if (!a.starts_with("--")) files.push_back(a);
  return files;
}

}  // namespace

int run(const ToolInfo& tool, int argc, char** argv) {
  std::vector<std::string> args = platform::program_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  if (tool.background && !args.empty() && args[0] == "--background") {
    tool.background();
    return 0;
  }
  if (tool.headless && !args.empty() && args[0] == "--backup") {
    tool.headless(std::vector<std::string>(args.begin() + 1, args.end()));
    return 0;
  }
  load();
  {
    ToolWindow window(tool);
    window.open_files(files_of(args));
    window.mainloop();
  }
  // Work still running in the background is not waited for.
  if (ui::live_workers() > 0) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace kelvaro::shell
