#include "tools/registry.h"

#include <cstdio>

#include "shell/tool_window.h"
#include "tools/bg_remover.h"
#include "tools/collage.h"
#include "tools/compress_to_size.h"
#include "tools/exif_remover.h"
#include "tools/image_convert.h"
#include "tools/passport_photo.h"
#include "tools/social_sizes.h"

namespace kelvaro::tools {

const std::vector<shell::ToolInfo>& TOOLS() {
  static const std::vector<shell::ToolInfo> tools = {
      shell::tool_info<Collage>(),
      shell::tool_info<BackgroundRemover>(),
      shell::tool_info<PassportPhoto>(),
      shell::tool_info<SocialSizes>(),
      shell::tool_info<ImageConvert>(),
      shell::tool_info<CompressToSize>(),
      shell::tool_info<ExifRemover>(),
  };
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
    std::fprintf(stderr, "kelvaro: no tool named %.*s\n", static_cast<int>(id.size()), id.data());
    return 2;
  }
  return shell::run(*tool, argc, argv);
}

}  // namespace kelvaro::tools
