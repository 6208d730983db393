// Percent-encoding, the one encoder of the program. It sits in the lowest
// layer because the file manager's file:// addresses are built here; the
// HTTP client and the site's addresses use the same one.
#pragma once

#include <string>
#include <string_view>

namespace kelvaro::platform {

// Percent-encodes bytes (UTF-8 text or a path): letters, digits, "-", "_",
// ".", "~" and the characters of also_kept stay as they are; a space becomes
// "+" when asked; every other byte becomes "%XX" in upper-case hex.
std::string percent_encode(std::string_view bytes, std::string_view also_kept = "",
                           bool space_as_plus = false);

// The bytes behind a percent-encoded text: each "%XX" (either case of hex)
// becomes its byte; anything else, a "%" not followed by two hex digits
// included, stays as it is. A "+" stays a "+": file addresses keep it.
std::string percent_decode(std::string_view text);

}  // namespace kelvaro::platform
