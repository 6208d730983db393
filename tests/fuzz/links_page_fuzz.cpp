// The site's link page, tags and character references included, from any
// bytes: whatever the page holds, only the list the footer may show comes out.
#include <cstdlib>
#include <string_view>

#include "fuzz_input.h"
#include "shell/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto [links, donate] = kelvaro::shell::detail::parse_page(html);
  if (links.size() > 10) std::abort();
  for (const auto& [name, address] : links) {
    if (name.empty() || !address.starts_with("https://")) std::abort();
  }
  if (!donate.empty() && !donate.starts_with("https://")) std::abort();
  return 0;
}
