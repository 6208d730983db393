// The system helpers' plain text code, the same on every system.
#include "platform/system.h"

namespace kelvaro::platform {

std::string autostart_name(std::string_view tool_class) { return "Quillnest " + std::string(tool_class); }

std::string desktop_exec_line(const std::vector<std::string>& args) {
  // Characters the Exec key reserves: an argument holding any is quoted.
  constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    const bool quote = arg.empty() || arg.find_first_of(RESERVED) != std::string::npos;
    if (quote) line += '"';
    for (const char c : arg) {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
      if (c == '%') line += '%';  // field codes start with '%'
      line += c;
    }
    if (quote) line += '"';
  }
  // The key's value is a desktop entry string, where a backslash is itself
  // escaped.
  std::string value;
  for (const char c : line) {
    if (c == '\n') {
      value += "\\n";  // the entry is one line
    } else if (c == '\r') {
      value += "\\r";
    } else {
      if (c == '\\') value += '\\';
      value += c;
    }
  }
  return value;
}

}  // namespace kelvaro::platform
