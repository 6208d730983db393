// The site API client and the version query. The notice itself lives in
// update_notice.cpp.
#include "shell/update.h"

#include <climits>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "net/http.h"
#include "platform/percent.h"
#include "shell/brand.h"
#include "shell/json_text.h"
#include "shell/site.h"

namespace kelvaro::shell {

namespace {

using nlohmann::ordered_json;

constexpr std::size_t VERSION_CHARS = 20;
constexpr std::size_t NOTES_CHARS = 400;

// The "offline" key is present only when true, so a reader must test for it and not expect false.
ordered_json failure(bool offline) {
  ordered_json record = ordered_json::object();
  record["ok"] = false;
  if (offline) record["offline"] = true;
  return record;
}

// A reply body as JSON; throws when it is not UTF-8 JSON.
ordered_json parse_body(const std::string& body) {
  // The JSON library skips a leading byte order mark by itself, so such a body has to be refused
  // before parsing.
  if (body.starts_with("\xEF\xBB\xBF")) throw std::runtime_error("byte order mark");
  return ordered_json::parse(body);
}


// Null, false, zero, the empty text, list or object: no value worth showing.
bool is_empty_value(const ordered_json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
  return false;
}

// Digit value of a decimal digit character (ASCII or Arabic-Indic), or -1.
int digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  // Both Arabic-Indic digit ranges count, so U+0663 and U+06F3 each give 3.
  if (c >= 0x0660 && c <= 0x0669) return static_cast<int>(c - 0x0660);
  if (c >= 0x06F0 && c <= 0x06F9) return static_cast<int>(c - 0x06F0);
  return -1;
}

// A decimal integer with an optional sign and blanks around it.
bool parse_integer(std::string_view part, long long& out) {
  const std::string text = core::utf8::trim(part);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  // An empty part or a lone sign is no integer; this is what makes "1..2" fail as a whole.
  if (pos >= text.size()) return false;
  long long value = 0;
  std::size_t len = 0;
  // Steps by the byte length that decode reports, since an Arabic-Indic digit takes two bytes.
  for (; pos < text.size(); pos += len) {
    const int d = digit_value(core::utf8::decode(text, pos, len));
    if (d < 0) return false;
    // Sticks at LLONG_MAX instead of overflowing, and stays there for further digits. The negation
    // below cannot overflow either, as value is never negative.
    value = value > (LLONG_MAX - d) / 10 ? LLONG_MAX : value * 10 + d;
  }
  out = negative ? -value : value;
  return true;
}

}  // namespace

std::string API() { return SITE() + "/wp-json/kelvaro/v1"; }

namespace detail {

ordered_json api(const std::string& method, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& params, int timeout_seconds) {
  try {
    net::HttpRequest request;
    request.url = API() + path + "?" + net::form_encode(params);
    request.method = method;
    request.headers = {{"User-Agent", "Kelvaro-App"}};
    // Connecting and reading each get the full time, so one call can last longer than
    // timeout_seconds.
    request.connect_timeout_ms = timeout_seconds * 1000;
    request.read_timeout_ms = timeout_seconds * 1000;
    net::HttpReply reply;
    try {
      reply = net::http_get(request);
    } catch (const net::HttpFailure& e) {
      // An error status whose body could not be read in full is an answer
      // from the site; anything else means it was not reached.
      const bool error_status = e.status != 0 && (e.status < 200 || e.status >= 300);
      // A broken-off 503 gives a plain failure; status 0 or a broken-off 200 gives an offline one.
      return failure(!error_status);
    }
    if (reply.status >= 200 && reply.status < 300) {
      try {
        return parse_body(reply.body);
      } catch (...) {
        // A success status with a body that is not JSON is reported as offline, the same as no
        // connection.
        return failure(true);
      }
    }
    try {
      // A JSON body sent with an error status is returned unchanged, so callers must check "ok"
      // themselves.
      return parse_body(reply.body);
    } catch (...) {
      return failure(false);
    }
  } catch (...) {
    return failure(true);
  }
}

// Made for comparing with the vector's own order, number by number: "1.2.10" gives {1, 2, 10},
// which is above {1, 2, 9} although the text sorts below. With equal leading parts the longer one
// is greater, so "1.2.0" counts as newer than "1.2".
std::vector<long long> vtuple(const ordered_json& version) {
  const std::string text = core::utf8::trim(as_text(version));
  std::vector<long long> parts;
  std::size_t start = 0;
  // Reading stops after four parts, so "1.2.3.4.x" still gives {1, 2, 3, 4}; the bad fifth part is
  // never looked at.
  while (parts.size() < 4) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    long long value = 0;
    if (!parse_integer(part, value)) return {0};
    parts.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

std::optional<UpdateRecord> read_version_reply(const ordered_json& reply, const std::string& current) {
  try {
    if (!reply.is_object()) return std::nullopt;
    const auto ok = reply.find("ok");
    // Only a JSON true passes; 1 or "true" is turned down before get<bool>() could throw on it.
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
    const auto found = reply.find("version");
    // A reply without a version is compared as {0}, which is not above a current version such as
    // "1.0".
    const ordered_json version = found == reply.end() ? ordered_json("0") : *found;
    if (!(detail::vtuple(version) > detail::vtuple(current))) return std::nullopt;
    UpdateRecord record;
    // Cut for display only, after the comparison above has used the whole text.
    record.version = core::utf8::cut(as_text(version), VERSION_CHARS);
    if (const auto notes = reply.find("notes"); notes != reply.end() && !is_empty_value(*notes)) {
      record.notes = core::utf8::cut(as_text(*notes), NOTES_CHARS);
    }
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace detail

// The current version goes to the site as "v" and is also compared here, so the site's "ok" alone
// never brings up a notice. The 8 seconds replace the client's default of 12.
std::optional<UpdateRecord> check_update(const std::string& product, const std::string& current) {
  try {
    return detail::read_version_reply(
        detail::api("GET", "/version", {{"product", product}, {"v", current}}, 8), current);
  } catch (...) {
    return std::nullopt;
  }
}

std::string download_url(const std::string& product) {
  return SITE() + "/?kv_get=" + platform::percent_encode(product, "/");
}

// Names the built-in VERSION as the installed one, so the record should come from a query made
// with that same version.
std::string update_message(const UpdateRecord& record) {
  std::string message = "فيه نسخة جديدة من البرنامج (" + record.version + ") — إنت عندك " + VERSION + ".";
  if (!record.notes.empty()) message += "\n\nالجديد:\n" + record.notes;
  message += "\n\nحمّلها من موقع كلفارو وشغّلها مكان القديمة.";
  message += "\n\nأفتح صفحة التحميل؟";
  return message;
}

}  // namespace kelvaro::shell
