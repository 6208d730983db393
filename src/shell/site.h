// The product web site's address.
#pragma once

#include <string>

namespace kelvaro::shell {

// The site's base address (scheme and host, no trailing slash): the
// KELVARO_SITE environment variable when set, else the build's setting.
// Looked up anew at every call; the reference stays valid on the calling
// thread until its next call.
const std::string& SITE();

// The window's requests to the site wait until its first frame is on the
// screen: the HTTP client's first request loads libcurl with its TLS
// libraries, some 25 ms of processor time, which on a two-core machine made
// the first frame 13 % later. After hold_site_requests(), each request's
// worker waits in wait_for_site_requests() until release_site_requests(),
// at most SITE_HOLD_MAX_MS; without a hold it goes at once.
inline constexpr int SITE_HOLD_MAX_MS = 5000;
void hold_site_requests();
void release_site_requests();
void wait_for_site_requests();

}  // namespace kelvaro::shell
