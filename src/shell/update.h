// Asking the site whether a newer version exists.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/chrome.h"
#include "tk/tk.h"

namespace kelvaro::shell {

// The site API base: SITE() + "/wp-json/kelvaro/v1".
std::string API();

struct UpdateRecord {
  std::string version;  // at most 20 characters
  std::string notes;    // at most 400 characters, possibly empty
};

// The version query; an update record when the site reports a version newer
// than current. Blocks up to its time-out; never throws.
std::optional<UpdateRecord> check_update(const std::string& product, const std::string& current);

// The download page of a product: SITE() + "/?kv_get=" + product, percent-encoded.
std::string download_url(const std::string& product);

// The yes/no question shown for an update record.
std::string update_message(const UpdateRecord& record);

// Starts the version query on a worker and, when a newer version arrives in
// time, adds the "⬆ تحديث جديد" button to parent. Returns at once. The answer
// is looked for 800 ms after the start, then every 500 ms, 31 times at most;
// the clock must outlive parent.
void update_button(const tk::Widget& parent, const std::string& product,
                   PollClock& clock = tk_timers());

namespace detail {
// The site API client: the parsed JSON reply, or {"ok": false} (with
// "offline": true when the site could not be reached). Never throws.
nlohmann::ordered_json api(const std::string& method, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& params,
                           int timeout_seconds = 12);
// What a version reply says: an update record when it is an object with
// "ok": true and a version newer than current. Never throws.
std::optional<UpdateRecord> read_version_reply(const nlohmann::ordered_json& reply,
                                               const std::string& current);
// The comparable form of a version text or JSON number: one to four integers,
// or {0} when a part is not an integer.
std::vector<long long> vtuple(const nlohmann::ordered_json& version);
}  // namespace detail

}  // namespace kelvaro::shell
