#include "net/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/percent.h"
#include "platform/platform.h"

namespace kelvaro::net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The wait for more bytes, measured from the last byte that moved (or from
// the connection): curl's own low-speed check averages over several seconds,
// so a reply that stalls after a few bytes would outlive the time-out by far.
struct Progress {
  CURL* handle = nullptr;
  std::chrono::milliseconds limit{0};
  bool connected = false;
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point last;
};

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* p = static_cast<Progress*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (!p->connected) {
    curl_off_t connect_time = 0;
    if (curl_easy_getinfo(p->handle, CURLINFO_CONNECT_TIME_T, &connect_time) != CURLE_OK || connect_time <= 0) {
      return 0;  // still connecting: the connect time-out governs
    }
    p->connected = true;
    p->moved = dlnow + ulnow;
    p->last = now;
    return 0;
  }
  if (dlnow + ulnow != p->moved) {
    p->moved = dlnow + ulnow;
    p->last = now;
    return 0;
  }
  return now - p->last > p->limit ? 1 : 0;  // non-zero aborts the transfer
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpReply http_get(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpFailure("cannot start a request", 0);
  CURL* h = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw HttpFailure("cannot build the request", 0);
    headers.release();
    headers.reset(grown);
  }

  HttpReply reply;
  const long stall_seconds = request.read_timeout_ms <= 0 ? 1 : (request.read_timeout_ms + 999) / 1000;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (request.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms));
  // No byte for this long, once connected, ends the request (a backstop for
  // the finer check in on_progress).
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Progress progress;
  progress.handle = h;
  progress.limit = std::chrono::milliseconds(request.read_timeout_ms);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);

  const CURLcode result = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) throw HttpFailure(curl_easy_strerror(result), status);
  reply.status = status;
  return reply;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file is made when the first block of the body arrives, so a refused
// request leaves nothing behind.
struct Download {
  CURL* handle = nullptr;
  std::filesystem::path path;
  std::unique_ptr<std::FILE, FileCloser> file;
  bool write_failed = false;
  const DownloadProgress* progress = nullptr;
  long long received = 0;
  long long total = -1;  // -1 until the first block: the reply's head is in by then
};

void report(const Download& d) {
  if (d.progress && *d.progress) (*d.progress)(d.received, d.total);
}

size_t write_block(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  if (d->total < 0) {
    curl_off_t length = -1;
    curl_easy_getinfo(d->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    d->total = length > 0 ? length : 0;
    d->file.reset(platform::open_file(d->path, "wb"));
    if (!d->file) {
      d->write_failed = true;
      return 0;  // ends the transfer
    }
    report(*d);
  }
  const size_t bytes = size * count;
  if (std::fwrite(data, 1, bytes, d->file.get()) != bytes) {
    d->write_failed = true;
    return 0;
  }
  d->received += static_cast<long long>(bytes);
  report(*d);
  return bytes;
}

}  // namespace

void http_download(const std::string& url, const std::filesystem::path& path,
                   const DownloadProgress& progress) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpFailure("cannot start a request", 0);
  CURL* h = curl.get();

  Download d;
  d.handle = h;
  d.path = path;
  d.progress = &progress;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_block);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);

  const CURLcode result = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (d.write_failed) throw HttpFailure("cannot write " + path.string(), status);
  if (result != CURLE_OK) throw HttpFailure(curl_easy_strerror(result), status);
  if (!d.file) d.file.reset(platform::open_file(path, "wb"));  // an empty body
  if (!d.file || std::fflush(d.file.get()) != 0 || std::fclose(d.file.release()) != 0)
    throw HttpFailure("cannot write " + path.string(), status);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += platform::percent_encode(key, "", true);
    out += '=';
    out += platform::percent_encode(value, "", true);
  }
  return out;
}

}  // namespace kelvaro::net
