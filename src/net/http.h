// The HTTP client: requests to a site and downloads with progress, through
// libcurl, with certificate checks on. Knows nothing of windows or Tk, so the
// model can fetch its file from any layer above.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvaro::net {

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

// Why no complete reply arrived. status is the reply's HTTP status when its
// head came in before the failure (a body cut short or stalled), else 0.
class HttpFailure : public std::runtime_error {
 public:
  HttpFailure(const std::string& what, long status) : std::runtime_error(what), status(status) {}
  long status;
};

// A request (GET unless told otherwise) with certificate checks on and
// redirects not followed. Throws HttpFailure when no complete reply arrived
// (no connection, a time-out, a reply cut short); an HTTP error status is a
// reply, not a failure.
HttpReply http_get(const HttpRequest& request);

// Called while a download runs: bytes received so far and the announced
// length (0 when the server announced none). Once before the first block of
// the body, then after each block.
using DownloadProgress = std::function<void(long long received, long long total)>;

// Fetches url into the file at path (replaced), following redirects (http
// and https only), with certificate checks on and no time limit. Throws
// HttpFailure when no complete body arrived: no connection, an HTTP error
// status, a body shorter than announced. What was received stays in the file.
void http_download(const std::string& url, const std::filesystem::path& path,
                   const DownloadProgress& progress = {});

// application/x-www-form-urlencoded text of the pairs, in their order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kelvaro::net
