// The tool contract: what the shell needs to know of a tool class.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::shell {

// One tool's page. Made with no arguments (state only, no widgets); build()
// then lays the page into the window's content frame and wires its handlers.
class Tool {
 public:
  virtual ~Tool() = default;
  virtual void build(const tk::Widget& parent) = 0;
};

// What a tool takes from a file manager's "Open with": nothing, one picture
// (the first of several), or any number of photos for its list.
enum class Takes { nothing, one, many };

// How the tool shows itself in the desktop's menu, beside its Arabic name.
struct MenuTexts {
  std::string about;        // Arabic: what the page says under its name
  std::string name_en;      // English name
  std::string about_en;     // English description
  std::string keywords;     // English search words, each ended by ";"
  std::string keywords_ar;  // Arabic search words, likewise
  Takes takes = Takes::nothing;
};

// A tool class as the shell sees it.
struct ToolInfo {
  std::string id;        // product identifier: the class name, "Collage"
  std::string name;      // Arabic display name
  std::string category;  // Arabic category, the header's subtitle
  std::function<std::unique_ptr<Tool>()> make;
  // Unattended jobs; empty for tools that have none.
  std::function<void()> background;                            // --background
  std::function<void(const std::vector<std::string>&)> headless;  // --backup args...
  // The program that opens this tool ("kelvaro-collage"): the name the
  // window system and the desktop's menu entry know its windows by. Empty
  // for a tool outside the list; the running program's file name serves then.
  std::string program;
  MenuTexts menu;
};

// Describes tool class T, opened by program: T::ID, T::NAME, T::CATEGORY,
// the menu texts (T::ABOUT, T::NAME_EN, T::ABOUT_EN, T::KEYWORDS,
// T::KEYWORDS_AR, T::TAKES) and the static T::background() /
// T::headless(args) when T has them.
template <typename T>
ToolInfo tool_info(std::string program = {}) {
  ToolInfo info{T::ID, T::NAME, T::CATEGORY, [] { return std::make_unique<T>(); }, {}, {}, std::move(program), {}};
  if constexpr (requires { T::ABOUT; T::NAME_EN; T::ABOUT_EN; T::KEYWORDS; T::KEYWORDS_AR; T::TAKES; })
    info.menu = {T::ABOUT, T::NAME_EN, T::ABOUT_EN, T::KEYWORDS, T::KEYWORDS_AR, T::TAKES};
  if constexpr (requires { T::background(); }) info.background = [] { T::background(); };
  if constexpr (requires(const std::vector<std::string>& a) { T::headless(a); })
    info.headless = [](const std::vector<std::string>& a) { T::headless(a); };
  return info;
}

// The product identifier of a tool class.
inline const std::string& product_id(const ToolInfo& tool) { return tool.id; }

}  // namespace kelvaro::shell
