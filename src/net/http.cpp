#include "net/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/file_errors.h"
#include "core/utf8_path.h"
#include "platform/percent.h"
#include "platform/platform.h"

namespace kelvaro::net {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> g_low_speed_bytes{LowSpeed{}.bytes_per_second};
std::atomic<long> g_low_speed_seconds{LowSpeed{}.seconds};
std::mutex g_ca_mutex;
std::string g_ca_file;

// libcurl's entry points. The library is loaded on the first transfer, not
// with the program: on Linux it pulls in some thirty libraries (TLS,
// Kerberos, LDAP, ...) whose loading would otherwise delay every window's
// first frame, and the first transfer happens on a worker anyway.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string missing;  // why the library could not be used, or empty
};

Curl load_curl() {
  Curl c;
  // Never unloaded: libcurl's global state lives until the process ends.
  void* lib = platform::load_library(KELVARO_CURL_LIBRARY, c.missing);
  if (lib == nullptr) return c;
  auto find = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::library_symbol(lib, name));
    if (entry == nullptr && c.missing.empty()) c.missing = std::string("libcurl has no ") + name;
  };
  find(c.global_init, "curl_global_init");
  find(c.easy_init, "curl_easy_init");
  find(c.easy_setopt, "curl_easy_setopt");
  find(c.easy_perform, "curl_easy_perform");
  find(c.easy_getinfo, "curl_easy_getinfo");
  find(c.easy_cleanup, "curl_easy_cleanup");
  find(c.easy_strerror, "curl_easy_strerror");
  find(c.slist_append, "curl_slist_append");
  find(c.slist_free_all, "curl_slist_free_all");
  if (!c.missing.empty()) return c;
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c.missing = "curl_global_init failed";
  return c;
}

// The loaded library; a missing one fails each transfer as a connection
// problem, and the program goes on without the network.
const Curl& loaded_curl() {
  static const Curl c = load_curl();
  return c;
}

const Curl& libcurl() {
  const Curl& c = loaded_curl();
  if (!c.missing.empty()) throw HttpFailure(Failure::other, 0, c.missing);
  return c;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Watches a transfer and ends it when it waits or crawls too long. curl's
// own low-speed check only knows one pair of numbers and averages over
// several seconds, so a reply that stalls after a few bytes would outlive a
// short time-out by far; both limits are kept here instead.
struct Watch {
  CURL* handle = nullptr;
  std::chrono::milliseconds stall_limit{0};  // 0: no limit on a single wait
  LowSpeed low_speed = net::low_speed();
  bool connected = false;
  curl_off_t moved = -1;
  Clock::time_point last;          // when a byte last moved
  Clock::time_point window_start;  // the low-speed window under way
  curl_off_t window_moved = 0;
  Failure why = Failure::other;  // set when the watch ends the transfer
};

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* w = static_cast<Watch*>(user);
  const auto now = Clock::now();
  const curl_off_t moved = dlnow + ulnow;
  if (!w->connected) {
    curl_off_t connect_time = 0;
    if (loaded_curl().easy_getinfo(w->handle, CURLINFO_CONNECT_TIME_T, &connect_time) != CURLE_OK || connect_time <= 0) {
      return 0;  // still connecting: the connect time-out governs
    }
    w->connected = true;
    w->moved = moved;
    w->last = w->window_start = now;
    w->window_moved = moved;
    return 0;
  }
  if (moved != w->moved) {
    w->moved = moved;
    w->last = now;
  } else if (w->stall_limit.count() > 0 && now - w->last > w->stall_limit) {
    w->why = Failure::timed_out;
    return 1;  // non-zero aborts the transfer
  }
  if (now - w->window_start >= std::chrono::seconds(w->low_speed.seconds)) {
    if (moved - w->window_moved < static_cast<curl_off_t>(w->low_speed.bytes_per_second) * w->low_speed.seconds) {
      w->why = Failure::too_slow;
      return 1;
    }
    w->window_start = now;
    w->window_moved = moved;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { loaded_curl().easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { loaded_curl().slist_free_all(list); }
};

// What both kinds of transfer share: certificate checks, the redirect rule,
// the watch.
void common_options(CURL* h, const std::string& url, Watch& watch) {
  const Curl& lib = loaded_curl();
  lib.easy_setopt(h, CURLOPT_URL, url.c_str());
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard lock(g_ca_mutex);
    if (!g_ca_file.empty()) lib.easy_setopt(h, CURLOPT_CAINFO, g_ca_file.c_str());
  }
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The first address may be plain http (a site set up by hand, a local
  // test); where it sends us must be https.
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  watch.handle = h;
  lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

Failure failure_of(CURLcode code, const Watch& watch, long status) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      return watch.why;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Failure::no_connection;
    case CURLE_OPERATION_TIMEDOUT:
      return watch.connected ? Failure::timed_out : Failure::no_connection;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first address is http or https, so a refused scheme came from a
      // redirect.
      return Failure::unsafe_redirect;
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::too_many_redirects;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return Failure::certificate;
    case CURLE_HTTP_RETURNED_ERROR:
      return Failure::http_status;
    case CURLE_PARTIAL_FILE:
      return Failure::cut_short;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return status != 0 ? Failure::cut_short : Failure::no_connection;
    default:
      return Failure::other;
  }
}

}  // namespace

void set_low_speed(LowSpeed limit) {
  g_low_speed_bytes = limit.bytes_per_second;
  g_low_speed_seconds = limit.seconds;
}

LowSpeed low_speed() { return {g_low_speed_bytes.load(), g_low_speed_seconds.load()}; }

void set_ca_file(const std::filesystem::path& file) {
  std::lock_guard lock(g_ca_mutex);
  g_ca_file = core::utf8_string(file);
}

namespace {

// The Arabic sentence for a failure (an error status names its number).
std::string failure_text(Failure kind, long status, std::error_code error) {
  switch (kind) {
    case Failure::no_connection: return "مفيش اتصال بالنت أو الموقع مش بيرد";
    case Failure::timed_out: return "الموقع اتأخر في الرد";
    case Failure::too_slow: return "التحميل وقف: النت بطيء جدًا أو مقطوع";
    case Failure::http_status: return "الموقع رد بخطأ (HTTP " + std::to_string(status) + ")";
    case Failure::unsafe_redirect: return "الموقع حوّلنا لعنوان مش آمن";
    case Failure::too_many_redirects: return "الموقع حوّلنا لعناوين كتير من غير ما يوصّل للملف";
    case Failure::certificate: return "مقدرناش نتأكد من شهادة أمان الموقع";
    case Failure::cut_short: return "التحميل اتقطع قبل ما يكمل";
    case Failure::cannot_write: return core::file_error_text(error);
    case Failure::other: break;
  }
  return "حصلت مشكلة في الاتصال";
}

}  // namespace

HttpFailure::HttpFailure(Failure kind, long status, std::string detail, std::error_code error)
    : std::runtime_error(failure_text(kind, status, error)),
      kind(kind),
      status(status),
      detail(std::move(detail)),
      error(error) {}

HttpReply http_get(const HttpRequest& request) {
  const Curl& lib = libcurl();
  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init());
  if (!curl) throw HttpFailure(Failure::other, 0, "curl_easy_init failed");
  CURL* h = curl.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = lib.slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw HttpFailure(Failure::other, 0, "curl_slist_append failed");
    headers.release();
    headers.reset(grown);
  }

  HttpReply reply;
  Watch watch;
  watch.stall_limit = std::chrono::milliseconds(request.read_timeout_ms <= 0 ? 1 : request.read_timeout_ms);
  common_options(h, request.url, watch);
  if (request.method != "GET") lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout_ms));
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);

  const CURLcode result = lib.easy_perform(h);
  long status = 0;
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) throw HttpFailure(failure_of(result, watch, status), status, lib.easy_strerror(result));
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
  int write_error = 0;  // errno of a failed open or write
  const DownloadProgress* progress = nullptr;
  long long received = 0;
  long long total = -1;  // -1 until the first block: the reply's head is in by then
};

void report(const Download& d) {
  if (d.progress && *d.progress) (*d.progress)(d.received, d.total);
}

bool open_file(Download& d) {
  errno = 0;
  d.file.reset(platform::open_file(d.path, "wb"));
  if (!d.file) d.write_error = errno != 0 ? errno : EIO;
  return d.file != nullptr;
}

size_t write_block(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  if (d->total < 0) {
    curl_off_t length = -1;
    loaded_curl().easy_getinfo(d->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    d->total = length > 0 ? length : 0;
    if (!open_file(*d)) return 0;  // ends the transfer
    report(*d);
  }
  const size_t bytes = size * count;
  errno = 0;
  if (std::fwrite(data, 1, bytes, d->file.get()) != bytes) {
    d->write_error = errno != 0 ? errno : EIO;
    return 0;
  }
  d->received += static_cast<long long>(bytes);
  report(*d);
  return bytes;
}

[[noreturn]] void throw_write_failure(const Download& d, long status) {
  throw HttpFailure(Failure::cannot_write, status, core::utf8_string(d.path) + ": " + std::strerror(d.write_error),
                    std::error_code(d.write_error, std::generic_category()));
}

}  // namespace

void http_download(const std::string& url, const std::filesystem::path& path,
                   const DownloadProgress& progress) {
  const Curl& lib = libcurl();
  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init());
  if (!curl) throw HttpFailure(Failure::other, 0, "curl_easy_init failed");
  CURL* h = curl.get();

  Download d;
  d.handle = h;
  d.path = path;
  d.progress = &progress;
  Watch watch;
  common_options(h, url, watch);
  // Connecting is given the same time as the low-speed window: nothing
  // moves until then either.
  lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, watch.low_speed.seconds);
  lib.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, write_block);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &d);

  const CURLcode result = lib.easy_perform(h);
  long status = 0;
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (d.write_error != 0) throw_write_failure(d, status);
  if (result != CURLE_OK) throw HttpFailure(failure_of(result, watch, status), status, lib.easy_strerror(result));
  if (!d.file && !open_file(d)) throw_write_failure(d, status);  // an empty body
  errno = 0;
  const bool flushed = std::fflush(d.file.get()) == 0;
  if (!flushed) d.write_error = errno != 0 ? errno : EIO;
  if (std::fclose(d.file.release()) != 0 && flushed) d.write_error = errno != 0 ? errno : EIO;
  if (d.write_error != 0) throw_write_failure(d, status);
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
