/*
 * Builds the texts that announce the tools to a Linux desktop, as strings that the caller has to
 * write out. desktop_entry makes one menu entry per tool, and metainfo makes a single component
 * for the whole list. Free text is escaped for its format on the way in, by desktop_value for the
 * entries and by xml for the component. The two are tied by desktop_file_name: metainfo lists its
 * results as launchable ids, so an entry must be installed under exactly that name.
 */
#include "shell/desktop_files.h"

#include "shell/brand.h"

#ifndef KELVARO_SITE_DEFAULT
// A build may define the macro itself to put another homepage into the metainfo.
#define KELVARO_SITE_DEFAULT "https://kelvaro.example"
#endif

namespace kelvaro::shell {

namespace {

// The day VERSION was released; it moves with VERSION.
constexpr const char* RELEASE_DATE = "2026-12-15";

// Text of an XML element or attribute.
std::string xml(const std::string& text) {
  std::string out;
  // One pass over the bytes, so the ampersands it writes are not escaped again. The characters
  // replaced are all ASCII, and no byte of a multi-byte UTF-8 character can equal one, so Arabic
  // passes unchanged. Apostrophes stay, so attributes must be in double quotes.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A one-line value of a .desktop key: newlines and tabs would end or bend the
// line, and a backslash starts an escape there.
std::string desktop_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_file_name(const ToolInfo& tool) { return tool.program + ".desktop"; }

std::string desktop_entry(const ToolInfo& tool) {
  const MenuTexts& m = tool.menu;
  std::string exec = tool.program;
  // %F hands over all chosen files in one start, %f a single one. A tool that takes nothing gets
  // neither code, and no MimeType below, so the desktop does not offer it for pictures.
  if (m.takes == Takes::many) exec += " %F";
  if (m.takes == Takes::one) exec += " %f";
  std::string e = "[Desktop Entry]\n";
  e += "Type=Application\n";
  e += "Version=1.4\n";
  // The key without a language is the fallback for every locale that has no line of its own; [ar]
  // serves Arabic ones.
  e += "Name=" + desktop_value(m.name_en) + "\n";
  e += "Name[ar]=" + desktop_value(tool.name) + "\n";
  e += "Comment=" + desktop_value(m.about_en) + "\n";
  e += "Comment[ar]=" + desktop_value(m.about) + "\n";
  e += "Icon=" + std::string(ICON_NAME) + "\n";
  e += "Exec=" + exec + "\n";
  // The bare program without a field code: desktops look this file up and hide the entry if it is
  // not installed.
  e += "TryExec=" + tool.program + "\n";
  e += "Terminal=false\n";
  e += "Categories=Graphics;\n";
  // desktop_value leaves semicolons alone, so the keywords must come already separated by them.
  e += "Keywords=" + desktop_value(m.keywords) + "\n";
  e += "Keywords[ar]=" + desktop_value(m.keywords_ar) + "\n";
  if (m.takes != Takes::nothing) e += "MimeType=" + std::string(IMAGE_MIME_TYPES) + "\n";
  e += "StartupNotify=true\n";
  // Desktops match an open window to its menu entry by this class, so it must equal the one the
  // window carries.
  e += "StartupWMClass=" + tk::window_class(tool.program) + "\n";
  return e;
}

std::string metainfo(const std::vector<ToolInfo>& tools) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<component type=\"desktop-application\">\n";
  x += "  <id>" + std::string(APPSTREAM_ID) + "</id>\n";
  x += "  <metadata_license>CC0-1.0</metadata_license>\n";
  x += "  <project_license>LicenseRef-proprietary</project_license>\n";
  x += "  <name>" + xml(BRAND_EN) + "</name>\n";
  x += "  <name xml:lang=\"ar\">" + xml(BRAND) + "</name>\n";
  x += "  <summary>Arabic-first image tools, one program each</summary>\n";
  // The first tool's category speaks for the family. The test keeps front() off an empty vector,
  // and the summary is then empty.
  x += "  <summary xml:lang=\"ar\">" + xml(tools.empty() ? std::string() : tools.front().category) +
       "</summary>\n";
  x += "  <developer_name>" + xml(BRAND_EN) + "</developer_name>\n";
  x += "  <description>\n";
  x += "    <p>A family of small desktop image tools with a right-to-left Arabic interface. "
       "Each tool is a program of its own:</p>\n";
  x += "    <ul>\n";
  for (const auto& t : tools) x += "      <li>" + xml(t.menu.name_en + ": " + t.menu.about_en) + "</li>\n";
  x += "    </ul>\n";
  x += "  </description>\n";
  for (const auto& t : tools)
    x += "  <launchable type=\"desktop-id\">" + xml(desktop_file_name(t)) + "</launchable>\n";
  x += "  <url type=\"homepage\">" + xml(KELVARO_SITE_DEFAULT) + "</url>\n";
  x += "  <categories>\n    <category>Graphics</category>\n  </categories>\n";
  x += "  <content_rating type=\"oars-1.1\"/>\n";
  x += "  <provides>\n";
  for (const auto& t : tools) x += "    <binary>" + xml(t.program) + "</binary>\n";
  // This program is not taken from the tool list, so it is named even when the list is empty.
  x += "    <binary>kelvaro</binary>\n";
  x += "  </provides>\n";
  x += "  <releases>\n    <release version=\"" + xml(VERSION) + "\" date=\"" + RELEASE_DATE + "\"/>\n  </releases>\n";
  x += "</component>\n";
  return x;
}

}  // namespace kelvaro::shell
