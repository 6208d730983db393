// Every tool of the family, named once. Adding a tool: its file pair in this
// folder, one line in TOOLS() (registry.cpp) and one line in apps/CMakeLists.txt.
#pragma once

#include <string_view>
#include <vector>

#include "shell/tool.h"

namespace kelvaro::tools {

// The shared category of every tool.
inline constexpr const char* CATEGORY = "الصور والتصميم";

// All tools, in catalogue order.
const std::vector<shell::ToolInfo>& TOOLS();

// The tool whose product identifier is id, or null.
const shell::ToolInfo* find_tool(std::string_view id);

// Entry of every tool program: runs the named tool (see shell::run).
int run_tool(std::string_view id, int argc, char** argv);

}  // namespace kelvaro::tools
