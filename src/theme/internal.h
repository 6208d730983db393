// Shared between the two halves of the theme module only.
#pragma once

#include "tk/tk.h"

namespace kelvaro::theme::detail {

// Notes that dark_titlebar reached the native call for this window.
void count_titlebar(const tk::Widget& window);

}  // namespace kelvaro::theme::detail
