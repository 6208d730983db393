/*
 * Supplies the links and the donation address from three layers: settings bundled with the
 * program, a cache file that overrides them, and a web page that refills the cache. current_links
 * merges the first two on every call. refresh_links_online fetches the page on a worker thread,
 * lets parse_page turn its HTML into links, and replaces the cache file. The threads meet only in
 * that file, which is written atomically, so no lock is needed here. Link lists from all three
 * layers pass through safe, and a layer that fails leaves the one below it in force.
 */
#include "shell/links.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/folders.h"
#include "core/json_store.h"
#include "core/packaged.h"
#include "core/utf8.h"
#include "net/http.h"
#include "shell/brand.h"
#include "shell/json_text.h"
#include "shell/site.h"
#include "ui/run_bg.h"

namespace kelvaro::shell {

namespace {

using nlohmann::ordered_json;

constexpr const char* DEFAULT_DONATE_LABEL = "ادعمنا 💛";
constexpr std::size_t NAME_CHARS = 24;
constexpr std::size_t ADDRESS_CHARS = 300;  // an address must be shorter
constexpr std::size_t MAX_LINKS = 10;
// parse_page searches for these inside a name that ascii_lower has lowered, so a Latin word must
// stand here in lower case.
constexpr const char* DONATE_WORDS[] = {"ادعمنا", "دونيشن", "تبرع", "donate"};

bool starts_with_https(std::string_view text) { return text.starts_with("https://"); }


// The file's JSON value, or null when it cannot be read or parsed.
ordered_json read_json_file(const std::filesystem::path& path) {
  // A missing file and broken JSON both end as null. The callers test is_object(), so these and a
  // top-level array are treated alike.
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    return ordered_json::parse(text);
  } catch (...) {
    return nullptr;
  }
}

// ---- HTML -----------------------------------------------------------------

struct Entity {
  const char* name;
  const char* text;
};
// The table must be sorted by name in byte order, because find_entity searches it by halving.
constexpr Entity ENTITIES[] = {
#include "shell/html_entities.inc"
};
// decode_references starts its search at this length, so a longer name in the table would never be
// found.
constexpr std::size_t LONGEST_ENTITY = 32;

const char* find_entity(std::string_view name) {
  const auto* end = std::end(ENTITIES);
  const auto* it = std::lower_bound(std::begin(ENTITIES), end, name,
                                    [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different name
  // or the end.
  if (it != end && std::string_view(it->name) == name) return it->text;
  return nullptr;
}

// What a numeric character reference stands for, as the HTML standard says.
char32_t numeric_reference(unsigned long long value) {
  static constexpr char32_t WINDOWS_1252[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // Zero, surrogates and values past the last code point are not characters that UTF-8 text can
  // carry, so they become U+FFFD.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  // Codes 0x80 to 0x9F are read as Windows-1252: 0x85 takes index 5, U+2026, the ellipsis. The
  // five codes with no character there stand for themselves.
  if (value >= 0x80 && value <= 0x9F) return WINDOWS_1252[value - 0x80];
  return static_cast<char32_t>(value);
}

// The cast matters: isxdigit is undefined for negative values, which the bytes of Arabic text are
// where char is signed.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string decode_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    // The ampersand is skipped before it is known to start a reference, so each branch that finds
    // none must write it out. Replacements go straight to out and are not read again, so text
    // escaped twice loses one layer only.
    pos = amp + 1;
    if (pos < text.size() && text[pos] == '#') {
      std::size_t p = pos + 1;
      const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
      if (hex) ++p;
      const std::size_t digits_start = p;
      unsigned long long value = 0;
      while (p < text.size() && (hex ? is_hex(text[p]) : is_digit(text[p]))) {
        const char c = text[p];
        const unsigned digit = is_digit(c) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        // The value stops growing once it passes 0x10FFFF, so a long run of digits cannot wrap
        // round to a valid character.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;  // beyond stays beyond
        ++p;
      }
      if (p == digits_start) {  // "&#" without digits is plain text
        out += '&';
        continue;
      }
      // The semicolon is optional: "&#65" and "&#65;" both give A.
      if (p < text.size() && text[p] == ';') ++p;
      core::utf8::append(out, numeric_reference(value));
      pos = p;
      continue;
    }
    // The longest name of the table that the text goes on with.
    bool found = false;
    // Counting down lets a longer name win over a shorter one that begins it, and the minimum
    // keeps the search inside the text.
    for (std::size_t n = std::min(LONGEST_ENTITY, text.size() - pos); n > 0; --n) {
      if (const char* replacement = find_entity(text.substr(pos, n))) {
        out += replacement;
        pos += n;
        found = true;
        break;
      }
    }
    if (!found) out += '&';
  }
  return out;
}

// A character of a word, as a regular expression's \b sees it.
bool is_word_char(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
  if (core::utf8::is_space(c)) return false;
  // In this range only the ordinal signs, the micro sign, the superscript digits and the fractions
  // belong to words.
  if (c <= 0xBF) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
                        (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;  // general punctuation
  if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
  if (c == 0x060C || c == 0x061B || c == 0x061F || c == 0x066A || c == 0x066B || c == 0x066C ||
      c == 0x066D || c == 0x06D4) {
    return false;  // Arabic punctuation
  }
  // The cases above are the exceptions; everything else from U+00C0 up counts as part of a word,
  // emoji included.
  return true;
}

// Removes every opening or closing tag of the inline kinds
// (</?(a|span|strong|b|em|i|code|mark)\b[^>]*>), attributes and all.
std::string drop_inline_tags(std::string_view html) {
  static constexpr std::string_view NAMES[] = {"a", "span", "strong", "b", "em", "i", "code", "mark"};
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  while (pos < html.size()) {
    if (html[pos] != '<') {
      out += html[pos++];
      continue;
    }
    std::size_t match_end = std::string_view::npos;
    // With a slash is tried first. An opening tag fails that at once and is matched in the second
    // round.
    for (const bool slash : {true, false}) {
      std::size_t p = pos + 1;
      if (slash) {
        if (p >= html.size() || html[p] != '/') continue;
        ++p;
      }
      for (std::string_view name : NAMES) {
        if (html.substr(p, name.size()) != name) continue;
        const std::size_t after = p + name.size();
        if (after < html.size()) {
          std::size_t len = 0;
          // A tag name must end here, so "b" does not match a br tag, nor "i" an img tag. Those
          // are left for tags_to_breaks, which needs them as line ends.
          if (is_word_char(core::utf8::decode(html, after, len))) continue;
        }
        const std::size_t close = html.find('>', after);
        // A tag that never closes is not removed; its bracket is copied as text and the scan moves
        // on by one.
        if (close == std::string_view::npos) continue;
        match_end = close + 1;
        break;
      }
      if (match_end != std::string_view::npos) break;
    }
    if (match_end == std::string_view::npos) {
      out += html[pos++];
    } else {
      pos = match_end;
    }
  }
  return out;
}

// Replaces every remaining tag (<[^>]+>) by a line break.
std::string tags_to_breaks(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  while (pos < html.size()) {
    if (html[pos] == '<') {
      const std::size_t close = html.find('>', pos + 1);
      // With no closing bracket ahead, no later tag can close either, so the rest is copied in one
      // go.
      if (close == std::string_view::npos) {
        out.append(html.substr(pos));
        break;
      }
      // A pair of brackets with nothing between is not a tag and stays as text.
      if (close > pos + 1) {
        out += '\n';
        pos = close + 1;
        continue;
      }
    }
    out += html[pos++];
  }
  return out;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    // Only ASCII capitals change, whatever the locale, so the bytes of Arabic letters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Settings read_settings_file(const std::filesystem::path& path) {
  Settings settings;
  const ordered_json data = read_json_file(path);
  if (!data.is_object()) return settings;
  auto text_of = [&](const char* key) -> std::string {
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) return {};
    return as_text(*it);
  };
  // An absent, null or empty owner leaves what Settings starts with.
  if (std::string v = text_of("owner_ar"); !v.empty()) settings.owner_ar = v;
  if (std::string v = text_of("owner_en"); !v.empty()) settings.owner_en = v;
  if (const auto it = data.find("links"); it != data.end()) settings.links = detail::safe(*it);
  settings.donate_url = text_of("donate_url");
  settings.donate_label = text_of("donate_label");
  return settings;
}

ordered_json links_json(const LinkList& links) {
  // Starting from an explicit array writes an empty list as [] and not null. Each link becomes a
  // two-string array, the form safe reads back.
  ordered_json list = ordered_json::array();
  for (const auto& [name, address] : links) list.push_back({name, address});
  return list;
}

}  // namespace

const Settings& SETTINGS() {
  // Read once per process, on first use; C++ makes this initialisation safe between threads.
  static const Settings settings = detail::read_settings(core::resource({"links.json"}));
  return settings;
}

std::filesystem::path links_cache_path() { return core::app_dir() / "links_cache.json"; }

CurrentLinks current_links() {
  const Settings& settings = SETTINGS();
  CurrentLinks current{settings.links, settings.donate_url,
                       settings.donate_label.empty() ? DEFAULT_DONATE_LABEL : settings.donate_label};
  try {
    const ordered_json cache = read_json_file(links_cache_path());
    if (cache.is_object()) {
      if (const auto it = cache.find("links"); it != cache.end()) {
        LinkList cached = detail::safe(*it);
        // The cached list replaces the bundled one as a whole, and only if safe left something in
        // it.
        if (!cached.empty()) current.links = std::move(cached);
      }
      if (const auto it = cache.find("donate_url"); it != cache.end() && !it->is_null()) {
        std::string donate = as_text(*it);
        // The cache holds an empty address when the page had links but no donation line; the test
        // then keeps the bundled one.
        if (starts_with_https(donate)) current.donate_url = std::move(donate);
      }
    }
  } catch (...) {
    // The built-in values stand.
  }
  return current;
}

void refresh_links_online(std::function<void()> done) {
  try {
    ui::start_worker([done = std::move(done)] {
      try {
        wait_for_site_requests();
        net::HttpRequest request;
        request.url = SITE() + "/wp-json/wp/v2/pages?slug=app-links&_fields=content";
        request.headers = {{"User-Agent", std::string(BRAND_EN) + "/" + VERSION}};
        request.connect_timeout_ms = 3000;
        request.read_timeout_ms = 3000;
        const net::HttpReply reply = net::http_get(request);
        if (reply.status < 200 || reply.status >= 300) return;
        // The JSON parser would skip a byte order mark by itself, so this line is what turns such
        // an answer down.
        if (reply.body.starts_with("\xEF\xBB\xBF")) return;
        const ordered_json pages = ordered_json::parse(reply.body);
        // An empty page list, a missing key or a value that is not a string throws here and ends
        // in the catch below. html refers into pages, which must stay alive while it is used.
        const std::string& html = pages.at(0).at("content").at("rendered").get_ref<const std::string&>();
        auto [links, donate] = detail::parse_page(html);
        // A page that yields nothing must not wipe out a good cache.
        if (links.empty() && donate.empty()) return;
        ordered_json cache = ordered_json::object();
        cache["links"] = links_json(links);
        cache["donate_url"] = donate;
        core::write_json_atomic(links_cache_path(), cache);
        // Called on the worker thread, and only once the new file is in place, so a reader it
        // wakes finds the new links. After a failure it is not called at all.
        if (done) done();
      } catch (...) {
        // A failed refresh leaves the cache as it was.
      }
    });
  } catch (...) {
    // No thread: no refresh.
  }
}

namespace detail {

Settings read_settings(const std::filesystem::path& path) { return read_settings_file(path); }

LinkList safe(const ordered_json& list) {
  LinkList out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    // Only accepted links count towards the limit; rejected ones do not use up a place.
    if (out.size() >= MAX_LINKS) break;
    if (!item.is_array() || item.size() != 2) continue;
    std::string name = core::utf8::cut(core::utf8::trim(as_text(item[0])), NAME_CHARS);
    std::string address = core::utf8::trim(as_text(item[1]));
    if (name.empty() || !starts_with_https(address)) continue;
    // A long name is shortened, but a long address drops its link, since a cut address would lead
    // somewhere else.
    if (core::utf8::length(address) >= ADDRESS_CHARS) continue;
    out.emplace_back(std::move(name), std::move(address));
  }
  return out;
}

std::pair<LinkList, std::string> parse_page(std::string_view html) {
  // The order matters. Inline tags vanish first, so a bold name and the linked address after it
  // stay on one line; the other tags then end lines. References are decoded last, so an escaped
  // bracket in the text is not taken for a tag.
  const std::string text = decode_references(tags_to_breaks(drop_inline_tags(html)));
  ordered_json links = ordered_json::array();
  std::string donate;
  for (const std::string& line : core::utf8::split_lines(text)) {
    // The first bar parts name from address, and lines without one are ordinary page text.
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    const std::string name = core::utf8::trim(std::string_view(line).substr(0, bar));
    const std::string rest = core::utf8::trim(std::string_view(line).substr(bar + 1));
    const std::vector<std::string> words = core::utf8::split_words(rest);
    // Only the first word after the bar is the address, so a remark may follow it.
    const std::string address = words.empty() ? std::string() : words.front();
    if (!starts_with_https(address)) continue;
    const std::string lower = ascii_lower(name);
    const bool is_donate = std::any_of(std::begin(DONATE_WORDS), std::end(DONATE_WORDS),
                                       [&](const char* word) { return lower.find(word) != std::string::npos; });
    if (is_donate) {
      // If several lines carry a donation word, the last one wins; none of them joins the ordinary
      // links.
      donate = address;
    } else {
      links.push_back({name, address});
    }
  }
  return {safe(links), donate};
}

}  // namespace detail

}  // namespace kelvaro::shell
