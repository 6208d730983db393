// The editing view of the blur and screenshot pages for their benchmarks: a
// real Tk canvas (needs an X display) in a window of its own, showing a
// picture, with the page's undo history beside it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "imaging/edit_history.h"
#include "imaging/image.h"
#include "theme/theme.h"
#include "tk/tk.h"
#include "ui/edit_view.h"

namespace kelvaro::bench {

struct EditPage {
  std::unique_ptr<tk::App> app;
  std::optional<ui::EditView> view;
  imaging::EditHistory history;
};

// The page after a picture was opened: themed, the view 1200 x 800, drawn.
inline std::unique_ptr<EditPage> open_edit_page(std::string_view program, imaging::Image picture) {
  auto page = std::make_unique<EditPage>();
  theme::install();
  page->app = std::make_unique<tk::App>(nullptr, program);
  page->view.emplace(page->app->root(), tk::Options{{"-width", 1200}, {"-height", 800}, {"-highlightthickness", 0}});
  page->view->canvas().pack();
  page->view->picture = std::move(picture);
  page->app->update();
  page->view->show();
  page->app->update();
  return page;
}

}  // namespace kelvaro::bench
