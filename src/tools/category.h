// What every tool of the family shares: the category its header shows under
// the tool's name. Tools name it as CATEGORY = tools::CATEGORY rather than
// typing the text again, so the family cannot drift apart.
#pragma once

namespace kelvaro::tools {

inline constexpr const char* CATEGORY = "الصور والتصميم";

}  // namespace kelvaro::tools
