/*
 * Checks a list of named links from raw JSON or page HTML to what the program finally shows.
 * Table-driven cases feed the filter and the page parser directly, and both share one expected
 * list for the ten-link limit. The settings and cache tests write files into a temporary home and
 * compare what is read back with the built-in values. The refresh tests join the steps: a local
 * site serves a page, a background worker fetches and parses it, and the cache file then changes
 * or stays as it was. Each refresh test must route its reply before it calls refresh(), which
 * returns only when the workers have ended or its time limit has passed.
 */
#include "shell/links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "net/http.h"
#include "support/local_site.h"
#include "support/temp_home.h"
#include "ui/run_bg.h"
#include "support/strings.h"

namespace kelvaro::shell {
namespace {

using testing::repeat;

using nlohmann::ordered_json;
using testing::LocalSite;
using testing::ScopedEnv;
using testing::TempHomeTest;

// Routes are registered under this bare path, although the request that arrives also carries a
// query (?slug=app-links&_fields=content).
constexpr const char* PAGE_PATH = "/wp-json/wp/v2/pages";

// ---- the filter -----------------------------------------------------------

struct SafeCase {
  // Becomes the last part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* label;
  // Any kind of JSON value, not just a list: null, an object and plain text must give an empty
  // result instead of an exception.
  ordered_json input;
  LinkList expected;
};

class LinksSafeTest : public ::testing::TestWithParam<SafeCase> {};

// The comparison covers order as well as content, so the filter has to keep the links in the order
// they came.
TEST_P(LinksSafeTest, Filters) { EXPECT_EQ(detail::safe(GetParam().input), GetParam().expected); }

ordered_json twelve_links() {
  ordered_json list = ordered_json::array();
  // The list is already an array, so push_back stores the braces as one two-string array; on an
  // object the same braces would become a key and its value.
  for (int i = 1; i <= 12; ++i) list.push_back({"n" + std::to_string(i), "https://e.example/" + std::to_string(i)});
  return list;
}

// Expected result for both twelve_links() and twelve_lines(). The names and addresses of all three
// must stay in step, counting from 1.
LinkList first_ten() {
  LinkList out;
  for (int i = 1; i <= 10; ++i) out.emplace_back("n" + std::to_string(i), "https://e.example/" + std::to_string(i));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinksSafeTest,
    ::testing::Values(
        SafeCase{"null", nullptr, {}},
        SafeCase{"object", ordered_json{{"a", "https://a.example"}}, {}},
        SafeCase{"text", "https://a.example", {}},
        SafeCase{"plain", ordered_json::array({{"فيسبوك", "https://facebook.example/k"}}),
                 {{"فيسبوك", "https://facebook.example/k"}}},
        SafeCase{"trimmed", ordered_json::array({{"  X \u00a0", "  https://x.example  "}}),
                 {{"X", "https://x.example"}}},
        SafeCase{"thirty_characters_cut_to_24",
                 ordered_json::array({{repeat("ب", 30), "https://a.example"}}),
                 {{repeat("ب", 24), "https://a.example"}}},
        SafeCase{"blank_at_the_cut_stays",
                 ordered_json::array({{"abcdefghijklmnopqrstuvw yz", "https://a.example"}}),
                 {{"abcdefghijklmnopqrstuvw ", "https://a.example"}}},
        SafeCase{"blank_name_dropped",
                 ordered_json::array({{"   ", "https://a.example"}, {"", "https://b.example"}}), {}},
        SafeCase{"address_of_299_passes",
                 ordered_json::array({{"a", "https://" + repeat("x", 291)}}),
                 {{"a", "https://" + repeat("x", 291)}}},
        SafeCase{"address_of_300_dropped", ordered_json::array({{"a", "https://" + repeat("x", 292)}}), {}},
        SafeCase{"address_length_in_characters",
                 ordered_json::array({{"a", "https://" + repeat("ص", 291)}}),
                 {{"a", "https://" + repeat("ص", 291)}}},
        SafeCase{"capital_scheme_dropped",
                 ordered_json::array({{"a", "HTTPS://a.example"}, {"b", "Https://b.example"}}), {}},
        SafeCase{"http_dropped", ordered_json::array({{"a", "http://a.example"}}), {}},
        SafeCase{"not_pairs_skipped",
                 ordered_json::array({"x", ordered_json::array({"a"}), ordered_json::array({"a", "https://a", "c"}),
                                      ordered_json{{"k", 1}}, {"ok", "https://ok.example"}}),
                 {{"ok", "https://ok.example"}}},
        SafeCase{"number_name_as_text", ordered_json::array({{5, "https://five.example"}}),
                 {{"5", "https://five.example"}}},
        SafeCase{"ten_of_twelve", twelve_links(), first_ten()}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the page parser ------------------------------------------------------

struct PageCase {
  const char* label;
  std::string html;
  LinkList links;
  // Empty when the page has no donate line. A donate address is returned here and does not appear
  // among the links.
  std::string donate;
};

class LinksParsePageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(LinksParsePageTest, Parses) {
  const auto [links, donate] = detail::parse_page(GetParam().html);
  EXPECT_EQ(links, GetParam().links);
  EXPECT_EQ(donate, GetParam().donate);
}

// Each link has a paragraph of its own because the parser reads one link per line, and the
// paragraph tags end a line.
std::string twelve_lines() {
  std::string html;
  for (int i = 1; i <= 12; ++i) html += "<p>n" + std::to_string(i) + " | https://e.example/" + std::to_string(i) + "</p>\n";
  return html;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinksParsePageTest,
    ::testing::Values(
        PageCase{"anchor_around_name",
                 "<p><a href=\"https://fb.example\">فيسبوك</a> | https://fb.example/k</p>",
                 {{"فيسبوك", "https://fb.example/k"}}, ""},
        PageCase{"anchor_around_line",
                 "<p><a href=\"https://yt.example\" target=\"_blank\">YouTube | https://yt.example/k</a></p>",
                 {{"YouTube", "https://yt.example/k"}}, ""},
        PageCase{"inline_tags_removed",
                 "<p><strong>A</strong><em>b</em><span class=\"x\">c</span> | <code>https://a.example</code></p>",
                 {{"Abc", "https://a.example"}}, ""},
        PageCase{"two_paragraphs", "<p>A | https://a.example</p><p>B | https://b.example</p>",
                 {{"A", "https://a.example"}, {"B", "https://b.example"}}, ""},
        PageCase{"line_break_tags", "A | https://a.example<br />B | https://b.example<BR>C | https://c.example",
                 {{"A", "https://a.example"}, {"B", "https://b.example"}, {"C", "https://c.example"}}, ""},
        PageCase{"br_is_not_b", "A<br>| https://a.example", {}, ""},
        PageCase{"abbr_is_not_a", "<abbr>A</abbr> | https://a.example", {}, ""},
        PageCase{"capital_inline_tag_is_a_break", "<A href=\"x\">A</A> | https://a.example", {}, ""},
        PageCase{"ampersand_reference", "<p>Shop | https://shop.example/?a=1&amp;b=2</p>",
                 {{"Shop", "https://shop.example/?a=1&b=2"}}, ""},
        PageCase{"nbsp_around_bar", "<p>X&nbsp;|&nbsp;https://x.example&nbsp;</p>", {{"X", "https://x.example"}}, ""},
        PageCase{"numeric_references", "<p>&#1575;&#x628; | https://&#x61;.example</p>",
                 {{"اب", "https://a.example"}}, ""},
        PageCase{"windows_1252_and_invalid", "<p>&#128;&#0;&#x110000; | https://a.example</p>",
                 {{"€\uFFFD\uFFFD", "https://a.example"}}, ""},
        PageCase{"legacy_name_without_semicolon", "<p>&copy 2026 &notit; | https://a.example</p>",
                 {{"© 2026 ¬it;", "https://a.example"}}, ""},
        PageCase{"unknown_reference_kept", "<p>&zzz; &#; | https://a.example</p>",
                 {{"&zzz; &#;", "https://a.example"}}, ""},
        PageCase{"extra_words_ignored", "<p>X | https://x.example and more words</p>", {{"X", "https://x.example"}}, ""},
        PageCase{"no_bar_ignored", "<p>just text https://x.example</p><p>Y | https://y.example</p>",
                 {{"Y", "https://y.example"}}, ""},
        PageCase{"second_bar_in_address", "<p>X | https://x.example/a|b</p>", {{"X", "https://x.example/a|b"}}, ""},
        PageCase{"second_bar_before_address", "<p>X | Y | https://x.example</p>", {}, ""},
        PageCase{"http_skipped", "<p>X | http://x.example</p>", {}, ""},
        PageCase{"unicode_line_breaks",
                 "A | https://a.example\u2028B | https://b.example\rC | https://c.example\x0b"
                 "D | https://d.example\u0085E | https://e.example",
                 {{"A", "https://a.example"}, {"B", "https://b.example"}, {"C", "https://c.example"},
                  {"D", "https://d.example"}, {"E", "https://e.example"}}, ""},
        PageCase{"two_donate_lines",
                 "<p>ادعمنا | https://d1.example</p><p>A | https://a.example</p>"
                 "<p>Please DONATE | https://d2.example/" + repeat("x", 400) + "</p>",
                 {{"A", "https://a.example"}}, "https://d2.example/" + repeat("x", 400)},
        PageCase{"other_donate_words", "<p>تبرع هنا | https://d.example</p><p>دونيشن | https://e.example</p>", {},
                 "https://e.example"},
        PageCase{"ten_of_twelve", twelve_lines(), first_ten(), ""},
        PageCase{"empty", "", {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- settings and cache -----------------------------------------------------

class LinksSettingsTest : public TempHomeTest {
 protected:
  std::filesystem::path write(const std::string& text) {
    const auto path = root() / "links.json";
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(LinksSettingsTest, MissingFileGivesDefaults) {
  const Settings s = detail::read_settings(root() / "none.json");
  EXPECT_EQ(s.owner_ar, "كلفارو");
  EXPECT_EQ(s.owner_en, "Kelvaro");
  EXPECT_TRUE(s.links.empty());
  EXPECT_TRUE(s.donate_url.empty());
  EXPECT_TRUE(s.donate_label.empty());
}

TEST_F(LinksSettingsTest, DamagedOrForeignFileGivesDefaults) {
  // The first text is cut off before its closing brace; the other two are valid JSON but not
  // objects. The "X" in the broken one must not get through.
  for (const char* text : {"{\"owner_en\": \"X\"", "[1, 2]", "\"text\""}) {
    const Settings s = detail::read_settings(write(text));
    EXPECT_EQ(s.owner_en, "Kelvaro") << text;
  }
}

TEST_F(LinksSettingsTest, FileValuesFiltered) {
  const Settings s = detail::read_settings(write(R"({"owner_ar": "", "owner_en": "Owner",
    "links": [["A", "https://a.example"], ["B", "http://b.example"]],
    "donate_url": "http://d.example", "donate_label": "Help"})"));
  // An empty owner name counts as absent, so the default stands in for it.
  EXPECT_EQ(s.owner_ar, "كلفارو");
  EXPECT_EQ(s.owner_en, "Owner");
  EXPECT_EQ(s.links, (LinkList{{"A", "https://a.example"}}));
  EXPECT_EQ(s.donate_url, "http://d.example");  // taken as it stands
  EXPECT_EQ(s.donate_label, "Help");
}

class LinksCacheTest : public TempHomeTest {
 protected:
  // An output stream creates no folders and a failed open passes silently, so the cache folder has
  // to exist by the time links_cache_path() returns.
  void write_cache(const std::string& text) { std::ofstream(links_cache_path(), std::ios::binary) << text; }
  // Repeats the fallback expected of current_links(): the label from the settings, or a fixed text
  // if that is empty. Comparing with SETTINGS() keeps these tests independent of the built-in
  // values.
  std::string label() const {
    return SETTINGS().donate_label.empty() ? std::string("ادعمنا 💛") : SETTINGS().donate_label;
  }
};

TEST_F(LinksCacheTest, PathIsInTheApplicationFolder) {
  EXPECT_EQ(links_cache_path().filename(), "links_cache.json");
  EXPECT_EQ(links_cache_path().parent_path().filename(), "Quillnest");
}

TEST_F(LinksCacheTest, NoCacheGivesBuiltIn) {
  const CurrentLinks c = current_links();
  EXPECT_EQ(c.links, SETTINGS().links);
  EXPECT_EQ(c.donate_url, SETTINGS().donate_url);
  EXPECT_EQ(c.donate_label, label());
}

// Links and donate address fall back separately: the empty list leaves the built-in links in place
// while the address from the same file is used.
TEST_F(LinksCacheTest, EmptySiteListKeepsBuiltInLinksAndHttpsDonateReplaces) {
  write_cache(R"({"links": [], "donate_url": "https://donate.example/k"})");
  const CurrentLinks c = current_links();
  EXPECT_EQ(c.links, SETTINGS().links);
  EXPECT_EQ(c.donate_url, "https://donate.example/k");
}

TEST_F(LinksCacheTest, EmptyOrHttpDonateKeepsBuiltIn) {
  // The number 5 stands for a value of the wrong type, which must be passed over without an
  // exception.
  for (const char* text : {R"({"links": [], "donate_url": ""})", R"({"links": [], "donate_url": "http://d.example"})",
                           R"({"links": [], "donate_url": 5})"}) {
    write_cache(text);
    EXPECT_EQ(current_links().donate_url, SETTINGS().donate_url) << text;
  }
}

// The cache is filtered when it is read, too: B is dropped for its capital scheme although it is
// already in the file.
TEST_F(LinksCacheTest, CachedLinksReplaceAndAreFiltered) {
  write_cache(R"({"links": [["A", "https://a.example"], ["B", "HTTPS://b.example"]], "donate_url": ""})");
  EXPECT_EQ(current_links().links, (LinkList{{"A", "https://a.example"}}));
}

TEST_F(LinksCacheTest, DamagedCacheFallsBack) {
  // In turn: an object cut short, valid JSON with a list at the top, an empty file, and two bytes
  // that cannot occur in UTF-8.
  for (const char* text : {"{\"links\": [[\"A\", \"https://a.example\"]", "[[\"A\", \"https://a.example\"]]", "",
                           "\xff\xfe"}) {
    write_cache(text);
    const CurrentLinks c = current_links();
    EXPECT_EQ(c.links, SETTINGS().links) << text;
    EXPECT_EQ(c.donate_url, SETTINGS().donate_url) << text;
  }
}

// A result remembered from the first call would return A again after the second write.
TEST_F(LinksCacheTest, ReadAtEveryCall) {
  write_cache(R"({"links": [["A", "https://a.example"]], "donate_url": ""})");
  EXPECT_EQ(current_links().links, (LinkList{{"A", "https://a.example"}}));
  write_cache(R"({"links": [["B", "https://b.example"]], "donate_url": ""})");
  EXPECT_EQ(current_links().links, (LinkList{{"B", "https://b.example"}}));
}

// ---- the refresh ------------------------------------------------------------

std::string page_json(const std::string& html) {
  // Shapes the reply as a list with one page whose HTML is at content.rendered. dump() escapes the
  // quotes inside the HTML.
  return ordered_json::array({{{"content", {{"rendered", html}, {"protected", false}}}}}).dump();
}

class LinksRefreshTest : public TempHomeTest {
 protected:
  // The added slash shows that the site address may end in one: the request is still expected at
  // /wp-json, not //wp-json.
  LinksRefreshTest() : site_env_("KELVARO_SITE", site_.base() + "/") {}

  // Starts a refresh and waits (bounded) until its worker has ended.
  bool refresh() {
    // Shared with the callback because the wait below may give up while a worker still runs; a
    // plain local would then be written after its end. Atomic, so the callback may run on another
    // thread.
    auto called = std::make_shared<std::atomic<bool>>(false);
    refresh_links_online([called] { called->store(true); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Waits for the worker count and not for the callback, since a failed refresh never calls back
    // and would use up the full 15 seconds. This relies on the worker being counted before
    // refresh_links_online() returns.
    while (ui::live_workers() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Tells a worker that is still running from one that ended without calling back; both would
    // otherwise return false.
    EXPECT_EQ(ui::live_workers(), 0);
    return called->load();
  }

  // Must be declared before site_env_, whose initialiser uses its address. Members are destroyed
  // in reverse, so the variable goes before the site does.
  LocalSite site_;
  ScopedEnv site_env_;
};

TEST_F(LinksRefreshTest, PageWrittenToCacheThenDone) {
  site_.route(PAGE_PATH, 200,
              page_json("<p><a href=\"https://fb.example\">فيسبوك</a> | https://fb.example/k</p>\n"
                        "<p>ادعمنا | https://donate.example</p>"));
  EXPECT_TRUE(refresh());
  std::ifstream in(links_cache_path(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is compared as text, so the key order matters: links first, then donate_url, which
  // ordered_json preserves.
  const ordered_json expected = {{"links", ordered_json::array({{"فيسبوك", "https://fb.example/k"}})},
                                 {"donate_url", "https://donate.example"}};
  EXPECT_EQ(text, core::dump_json(expected));
  EXPECT_FALSE(std::filesystem::exists(links_cache_path().string() + ".tmp"));
  const CurrentLinks c = current_links();
  EXPECT_EQ(c.links, (LinkList{{"فيسبوك", "https://fb.example/k"}}));
  EXPECT_EQ(c.donate_url, "https://donate.example");

  const auto requests = site_.requests();
  // Fatal, because the next lines index the first request. The count also shows that one refresh
  // fetches once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/wp-json/wp/v2/pages?slug=app-links&_fields=content");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Kelvaro/1.1");
}

// A donate address without links is still a result worth saving; only a page with neither leaves
// the cache alone, as reply 0 below shows.
TEST_F(LinksRefreshTest, DonateAloneIsWritten) {
  site_.route(PAGE_PATH, 200, page_json("<p>Donate | https://d.example</p>"));
  EXPECT_TRUE(refresh());
  EXPECT_EQ(current_links().donate_url, "https://d.example");
}

// Takes WithParamInterface, not TestWithParam, because the fixture already derives from the test
// base class and must not gain a second one.
class LinksRefreshNothingTest : public LinksRefreshTest, public ::testing::WithParamInterface<int> {};

TEST_P(LinksRefreshNothingTest, CacheUntouchedAndNoDone) {
  const std::string old = R"({"links": [["Old", "https://old.example"]], "donate_url": ""})";
  std::ofstream(links_cache_path(), std::ios::binary) << old;
  // A page that would be accepted, so in the replies that use it the status, the transfer or the
  // redirect alone must cause the failure.
  const std::string good = page_json("<p>A | https://a.example</p>");
  switch (GetParam()) {
    // Arrives properly but yields nothing: one line has an http address, the other has no bar.
    case 0: site_.route(PAGE_PATH, 200, page_json("<p>nothing | http://a.example</p><p>text</p>")); break;
    case 1: site_.route(PAGE_PATH, 500, good); break;
    case 2: site_.route(PAGE_PATH, 200, good, "short"); break;
    case 3: site_.route(PAGE_PATH, 200, "[]"); break;
    case 4: site_.route(PAGE_PATH, 200, "<html>not json</html>"); break;
    // Valid JSON with a page in it, but without the rendered text.
    case 5: site_.route(PAGE_PATH, 200, R"([{"content": {}}])"); break;
    case 6:  // a redirect to anything but https is a failure
      site_.route("/elsewhere", 200, good);
      site_.redirect(PAGE_PATH, site_.base() + "/elsewhere");
      break;
    case 7: site_.route(PAGE_PATH, 301, good); break;  // no address to go on to
  }
  EXPECT_FALSE(refresh());
  std::ifstream in(links_cache_path(), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), old);
}

// The upper end is excluded, so this runs 0 to 7. A new case in the switch needs a higher end here
// or it will not run.
INSTANTIATE_TEST_SUITE_P(Replies, LinksRefreshNothingTest, ::testing::Range(0, 8));

TEST_F(LinksRefreshTest, ARedirectToHttpsIsFollowed) {
  testing::LocalSite secure(true);
  // Needed before the refresh, so that the certificate of the second local site is accepted.
  net::set_ca_file(secure.ca_file());
  secure.route(PAGE_PATH, 200, page_json("<p>A | https://a.example</p>"));
  site_.redirect(PAGE_PATH, secure.https_base() + PAGE_PATH);
  EXPECT_TRUE(refresh());
  // Cleared as soon as the refresh is over and ahead of the fatal check below, which could
  // otherwise leave the setting in force for later tests.
  net::set_ca_file({});
  EXPECT_EQ(current_links().links, (LinkList{{"A", "https://a.example"}}));
  ASSERT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(secure.requests()[0]["headers"]["User-Agent"], "Kelvaro/1.1");
}

TEST_F(LinksRefreshTest, StalledReplyEndsAfterTheTimeOut) {
  site_.route(PAGE_PATH, 200, page_json("<p>A | https://a.example</p>"), "stall", 20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(refresh());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At least 2 seconds shows that the reply was waited for and not refused at once. Less than 8
  // shows that the request's own time limit ended it, well before the 15 seconds in refresh().
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 8.0);
  EXPECT_FALSE(std::filesystem::exists(links_cache_path()));
}

TEST_F(LinksRefreshTest, UnreachableSiteWritesNothing) {
  // Replaces the fixture's address for this test, which works only because the variable is read
  // when a refresh starts, not once per program.
  ScopedEnv env("KELVARO_SITE", "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  EXPECT_FALSE(refresh());
  EXPECT_FALSE(std::filesystem::exists(links_cache_path()));
}

}  // namespace
}  // namespace kelvaro::shell
