// The tool contract: what the shell needs to know of a tool class.
#pragma once

#include <functional>
#include <memory>
#include <string>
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

// A tool class as the shell sees it.
struct ToolInfo {
  std::string id;        // product identifier: the class name, "Collage"
  std::string name;      // Arabic display name
  std::string category;  // Arabic category, the header's subtitle
  std::function<std::unique_ptr<Tool>()> make;
  // Unattended jobs; empty for tools that have none.
  std::function<void()> background;                            // --background
  std::function<void(const std::vector<std::string>&)> headless;  // --backup args...
};

// Describes tool class T: T::ID, T::NAME, T::CATEGORY, and the static
// T::background() / T::headless(args) when T has them.
template <typename T>
ToolInfo tool_info() {
  ToolInfo info{T::ID, T::NAME, T::CATEGORY, [] { return std::make_unique<T>(); }, {}, {}};
  if constexpr (requires { T::background(); }) info.background = [] { T::background(); };
  if constexpr (requires(const std::vector<std::string>& a) { T::headless(a); })
    info.headless = [](const std::vector<std::string>& a) { T::headless(a); };
  return info;
}

// The product identifier of a tool class.
inline const std::string& product_id(const ToolInfo& tool) { return tool.id; }

}  // namespace kelvaro::shell
