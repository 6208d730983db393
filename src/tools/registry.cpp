/*
 * Builds the table of tools once and finds or starts a tool by its id.
 */
#include "tools/registry.h"

#include <cstdio>

#include "shell/tool_window.h"
#include "tools/tool_list.h"

namespace kelvaro::tools {

// The table is built on the first call and lives until the program ends, so pointers from
// find_tool() stay valid.
const std::vector<shell::ToolInfo>& TOOLS() {
#define KELVARO_TOOL_INFO(tool_class, program) shell::tool_info<tool_class>(program),
  static const std::vector<shell::ToolInfo> tools = {KELVARO_FOR_EACH_TOOL(KELVARO_TOOL_INFO)};
#undef KELVARO_TOOL_INFO
  return tools;
}

const shell::ToolInfo* find_tool(std::string_view id) {
  for (const auto& t : TOOLS())
    if (t.id == id) return &t;
  return nullptr;
}

int run_tool(std::string_view id, int argc, char** argv) {
  const shell::ToolInfo* tool = find_tool(id);
  if (!tool) {
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "kelvaro: no tool named %.*s\n", static_cast<int>(id.size()), id.data());
    return 2;
  }
  return shell::run(*tool, argc, argv);
}

}  // namespace kelvaro::tools
