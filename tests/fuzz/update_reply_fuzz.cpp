// The site's version reply from any bytes. The first line is the version the
// program runs, the rest the reply body as the site sends it. Whatever comes,
// no exception escapes and a record stays within what the notice shows.
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "shell/update.h"

namespace {

// Code points in valid or invalid UTF-8, a malformed byte counting as one.
size_t characters(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro::shell;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  const std::string current(input.substr(0, line_end));
  const std::string_view body = line_end == std::string_view::npos ? "" : input.substr(line_end + 1);

  detail::vtuple(nlohmann::ordered_json(current));  // never throws, whatever the text
  const auto reply = nlohmann::ordered_json::parse(body, nullptr, false);
  if (reply.is_discarded()) return 0;
  detail::vtuple(reply);
  const auto record = detail::read_version_reply(reply, current);
  if (!record) return 0;
  if (characters(record->version) > 20 || characters(record->notes) > 400) std::abort();
  return 0;
}
