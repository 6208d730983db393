// Every tool of the family, named once: in tools.cmake, from which TOOLS()
// and the programs are made. Adding a tool: its file pair in this folder and
// one line in that list.
#pragma once

#include <string_view>
#include <vector>

#include "shell/tool.h"
#include "tools/category.h"

namespace kelvaro::tools {

// All tools, in catalogue order.
const std::vector<shell::ToolInfo>& TOOLS();

// The tool whose product identifier is id, or null.
const shell::ToolInfo* find_tool(std::string_view id);

// Entry of every tool program: runs the named tool (see shell::run).
int run_tool(std::string_view id, int argc, char** argv);

}  // namespace kelvaro::tools
