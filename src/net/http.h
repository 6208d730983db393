// The HTTP client: requests to a site and downloads with progress, through
// libcurl, with certificate checks on. Knows nothing of windows or Tk, so the
// model can fetch its file from any layer above.
//
// Nothing waits for ever: a transfer that moves slower than the low-speed
// limit for its whole window is given up. Redirects are followed, at most
// MAX_REDIRECTS of them and only to https addresses, so a site cannot send
// the program on to a plain-text or other address.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvaro::net {

inline constexpr long MAX_REDIRECTS = 5;

// A transfer that moves fewer than bytes_per_second on average over any
// window of seconds is given up.
struct LowSpeed {
  long bytes_per_second = 1024;
  long seconds = 30;
};

// The low-speed limit of every later transfer (1 KB/s over 30 s unless
// changed). Tests shorten the window so they need not wait half a minute.
void set_low_speed(LowSpeed limit);
LowSpeed low_speed();

// A PEM file of the certificate authorities to trust in place of the
// system's; an empty path goes back to the system's. The program never sets
// one: tests trust their own local HTTPS server this way.
void set_ca_file(const std::filesystem::path& file);

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  int connect_timeout_ms = 3000;
  int read_timeout_ms = 3000;  // the longest wait for more bytes of the reply
};

struct HttpReply {
  long status = 0;  // HTTP status code
  std::string body;
};

// Why no complete reply arrived, in the terms a person is told.
enum class Failure {
  no_connection,       // no answer from the address at all
  timed_out,           // connected, then no byte for too long
  too_slow,            // slower than the low-speed limit
  http_status,         // an error status (downloads only)
  unsafe_redirect,     // a redirect to an address that is not https
  too_many_redirects,  // more than MAX_REDIRECTS
  certificate,         // the site's identity could not be checked
  cut_short,           // the body ended before its announced end
  cannot_write,        // the file could not be made or written (see error)
  other,
};

// what() is a short Arabic sentence for people; detail is the system's own
// account (curl's or the file system's) for stderr. status is the reply's
// HTTP status when its head came in before the failure, else 0; error is
// the file system's error when the file could not be written.
class HttpFailure : public std::runtime_error {
 public:
  HttpFailure(Failure kind, long status, std::string detail, std::error_code error = {});
  Failure kind;
  long status;
  std::string detail;
  std::error_code error;
};

// A request (GET unless told otherwise) with certificate checks on. Throws
// HttpFailure when no complete reply arrived (no connection, a time-out, a
// reply cut short, a refused redirect); an HTTP error status is a reply, not
// a failure.
HttpReply http_get(const HttpRequest& request);

// Called while a download runs: bytes received so far and the announced
// length (0 when the server announced none). Once before the first block of
// the body, then after each block.
using DownloadProgress = std::function<void(long long received, long long total)>;

// Fetches url into the file at path (replaced), with certificate checks on.
// Throws HttpFailure when no complete body arrived: no connection, too slow,
// an HTTP error status, a refused redirect, a body shorter than announced, a
// failure to write. What was received stays in the file.
void http_download(const std::string& url, const std::filesystem::path& path,
                   const DownloadProgress& progress = {});

// application/x-www-form-urlencoded text of the pairs, in their order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kelvaro::net
