// The footer's link list and the donate address: built in, cached, and
// refreshed from the site's link page in the background.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvaro::shell {

using LinkList = std::vector<std::pair<std::string, std::string>>;  // name, address

// The built-in settings (links.json among the packaged files), read once.
// A missing or damaged file gives these defaults.
struct Settings {
  std::string owner_ar = "كلفارو";  // an empty value in the file counts as missing
  std::string owner_en = "Kelvaro";
  LinkList links;                    // the file's list, already filtered
  std::string donate_url;            // taken as it stands, empty when absent
  std::string donate_label;          // empty when absent
};
const Settings& SETTINGS();

struct CurrentLinks {
  LinkList links;
  std::string donate_url;    // may be empty
  std::string donate_label;  // "ادعمنا 💛" unless the settings name another
};

// Built-in links and donate address, replaced by the cache's where it has
// usable ones. Reads the cache file at every call.
CurrentLinks current_links();

// Starts the background refresh from the site and returns at once; done (if
// given) runs on the worker thread after the cache has been written.
void refresh_links_online(std::function<void()> done = {});

// Where the cache lives: links_cache.json in the application folder.
std::filesystem::path links_cache_path();

namespace detail {
// The settings a links.json file holds; the defaults when it is missing or
// damaged. SETTINGS() is this for the packaged file.
Settings read_settings(const std::filesystem::path& path);
// The filter every list passes: "https://" addresses under 300 characters,
// names cut to 24 characters and not blank, at most ten pairs.
LinkList safe(const nlohmann::ordered_json& list);
// The link list and donate address of the site page's HTML.
std::pair<LinkList, std::string> parse_page(std::string_view html);
}  // namespace detail

}  // namespace kelvaro::shell
