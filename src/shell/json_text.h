// Values from the web site's JSON, as the text a window shows.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kelvaro::shell {

// A string as it stands, anything else (numbers in their shortest decimal
// form) as JSON; bytes that are not UTF-8 become U+FFFD.
inline std::string as_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelvaro::shell
