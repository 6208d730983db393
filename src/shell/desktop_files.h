// What makes the tool programs desktop programs on Linux: a menu entry for
// each (the freedesktop .desktop file) and the AppStream description of the
// family that software centres show. Made at build time from the tool list
// by the desktop_files program, so the menu says what the windows say.
#pragma once

#include <string>
#include <vector>

#include "shell/tool.h"

namespace kelvaro::shell {

// The AppStream component id of the family, and the icon name in the
// desktop's icon theme.
inline constexpr const char* APPSTREAM_ID = "example.kelvaro.tools";
inline constexpr const char* ICON_NAME = "kelvaro";

// The picture types every tool opens (what open_image decodes), as the
// semicolon-ended list a menu entry's MimeType holds.
inline constexpr const char* IMAGE_MIME_TYPES =
    "image/jpeg;image/png;image/webp;image/bmp;image/tiff;image/heic;image/heif;image/avif;";

// The file name of the tool's menu entry: "<program>.desktop".
std::string desktop_file_name(const ToolInfo& tool);

// The menu entry of a tool from the list (tool.program set): its English
// and Arabic names and descriptions, search words, the picture types it opens
// and how it takes files, and the window class its windows carry.
std::string desktop_entry(const ToolInfo& tool);

// The AppStream metainfo of the family: one component that every tool's menu
// entry launches.
std::string metainfo(const std::vector<ToolInfo>& tools);

}  // namespace kelvaro::shell
