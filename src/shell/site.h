// The product web site's address.
#pragma once

#include <string>

namespace kelvaro::shell {

// The site's base address (scheme and host, no trailing slash): the
// KELVARO_SITE environment variable when set, else the build's setting.
// Looked up anew at every call; the reference stays valid on the calling
// thread until its next call.
const std::string& SITE();

}  // namespace kelvaro::shell
