// Shared by the dialogs (dialogs.cpp) and the desktop's own file choosers of
// each system (desktop_dialogs_*.cpp) only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::tk::detail {

// Each blank-separated glob of patterns as written, in lower case and in
// upper case, once each.
std::vector<std::string> both_cases(std::string_view patterns);

// The parent, or the root window when it is empty or gone.
Widget parent_or_root(const Widget& parent);

}  // namespace kelvaro::tk::detail
