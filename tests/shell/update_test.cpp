/*
 * Checks how the program learns of a newer version: building the site's addresses, asking for the
 * version record, comparing versions and wording the message shown to the user. The pure helpers
 * are tested on their own first, then check_update and detail::api run against a LocalSite.
 * KELVARO_SITE ties the two together: it is read again on later calls, so a ScopedEnv must be
 * alive while the code under test runs. A reply passes through detail::api, then the version
 * comparison, and ends as an optional record that update_message turns into text.
 */
#include "shell/update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http.h"
#include "shell/site.h"
#include "support/local_site.h"
#include "support/temp_home.h"
#include "support/strings.h"

namespace kelvaro::shell {
namespace {

using testing::repeat;

using nlohmann::ordered_json;
using testing::LocalSite;
using testing::ScopedEnv;

// Equals the path part of API() plus the "/version" that the tests hand to detail::api, so the
// three must change together. It holds no query: the local site answers this route for requests
// that carry one.
constexpr const char* VERSION_PATH = "/wp-json/kelvaro/v1/version";

// ---- site setting and encodings --------------------------------------------

TEST(SiteTest, EnvironmentOverridesAndLosesTrailingSlash) {
  {
    // The trailing slash has to go because API() appends a path that begins with one; keeping it
    // would give "9//wp-json".
    ScopedEnv env("KELVARO_SITE", "http://127.0.0.1:9/");
    EXPECT_EQ(SITE(), "http://127.0.0.1:9");
    EXPECT_EQ(API(), "http://127.0.0.1:9/wp-json/kelvaro/v1");
  }
  {
    ScopedEnv env("KELVARO_SITE", "");
    EXPECT_TRUE(SITE().starts_with("https://"));
    EXPECT_FALSE(SITE().ends_with("/"));
  }
  {
    ScopedEnv env("KELVARO_SITE", std::nullopt);
    EXPECT_TRUE(SITE().starts_with("https://"));
  }
}

// The pairs are a vector, not a map, because their order must survive into the encoded text.
struct FormCase {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string expected;
};

class SiteFormEncodeTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(SiteFormEncodeTest, Encodes) { EXPECT_EQ(net::form_encode(GetParam().pairs), GetParam().expected); }

// The first two cases hold the same pairs in opposite order and expect opposite results. A space
// becomes "+", while "&", "=" and "/" inside a value are escaped so they can't be read as
// separators. Arabic is escaped by UTF-8 byte, so the six letters give twelve escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteFormEncodeTest,
    ::testing::Values(FormCase{{{"product", "Collage"}, {"v", "1.1"}}, "product=Collage&v=1.1"},
                      FormCase{{{"v", "1.1"}, {"product", "Collage"}}, "v=1.1&product=Collage"},
                      FormCase{{{"a b", "x&y=z/~_.-"}}, "a+b=x%26y%3Dz%2F~_.-"},
                      FormCase{{{"q", "كلفارو"}}, "q=%D9%83%D9%84%D9%81%D8%A7%D8%B1%D9%88"},
                      FormCase{{{"", ""}}, "="}, FormCase{{}, ""}));

TEST(UpdateDownloadUrlTest, CollageAndEncoding) {
  ScopedEnv env("KELVARO_SITE", "https://site.example");
  EXPECT_EQ(download_url("Collage"), "https://site.example/?kv_get=Collage");
  // Unlike form_encode, this encoding writes a space as %20 and keeps "/" as it is. The "é"
  // becomes its two UTF-8 bytes, and "&" is escaped so it can't start another query parameter.
  EXPECT_EQ(download_url("My Tool/a_b.c-d~é&x"), "https://site.example/?kv_get=My%20Tool/a_b.c-d~%C3%A9%26x");
}

// ---- version sequences --------------------------------------------------------

struct VCase {
  // Held as JSON, not a string, because the site's reply may carry a number, null or another type
  // here.
  ordered_json version;
  std::vector<long long> expected;
};

class UpdateVtupleTest : public ::testing::TestWithParam<VCase> {};

TEST_P(UpdateVtupleTest, Parses) { EXPECT_EQ(detail::vtuple(GetParam().version), GetParam().expected); }

// At most four parts are kept, and what follows is not even checked: "1.2.3.4.x" parses, while a
// bad part among the first four turns the whole result into {0}. Spaces, signs and Arabic digits
// are accepted. Unquoted 1.10 is a JSON number equal to 1.1, so it gives {1, 1}, whereas the
// string "1.10" gives {1, 10}.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVtupleTest,
    ::testing::Values(VCase{"1.1", {1, 1}}, VCase{"1.10", {1, 10}}, VCase{"1.1.0", {1, 1, 0}},
                      VCase{" 1 . 2 ", {1, 2}}, VCase{"+1.-2", {1, -2}}, VCase{"1.2.3.4.5", {1, 2, 3, 4}},
                      VCase{"1.2.3.4.x", {1, 2, 3, 4}}, VCase{"2.0-beta", {0}}, VCase{"v1", {0}},
                      VCase{"", {0}}, VCase{"1..2", {0}}, VCase{"1.", {0}}, VCase{"١.٢", {1, 2}},
                      VCase{1.2, {1, 2}}, VCase{ordered_json::parse("1.10"), {1, 1}}, VCase{2, {2}},
                      VCase{true, {0}}, VCase{nullptr, {0}}, VCase{ordered_json::object(), {0}}));

// Vectors compare part by part as numbers, so 10 beats 9, and a longer one beats its own prefix,
// which makes 1.1.0 newer than 1.1. An unreadable version is {0}, below 1.1, so it is never
// offered as an update.
TEST(UpdateVtupleTest, Comparisons) {
  EXPECT_GT(detail::vtuple("1.10"), detail::vtuple("1.9"));
  EXPECT_GT(detail::vtuple("1.1.0"), detail::vtuple("1.1"));
  EXPECT_EQ(detail::vtuple("1.1.1.1.9"), detail::vtuple("1.1.1.1"));
  EXPECT_LT(detail::vtuple("2.0-beta"), detail::vtuple("1.1"));
  EXPECT_GT(detail::vtuple(ordered_json::parse("1.2")), detail::vtuple("1.1"));
}

// ---- the message ----------------------------------------------------------------

TEST(UpdateMessageTest, WithNotes) {
  // The installed version, 1.1, is not an argument of update_message, so this expected text must
  // change along with the program's own version.
  EXPECT_EQ(update_message({"1.2", "أسرع"}),
            "فيه نسخة جديدة من البرنامج (1.2) — إنت عندك 1.1.\n\nالجديد:\nأسرع\n\n"
            "حمّلها من موقع كلفارو وشغّلها مكان القديمة.\n\nأفتح صفحة التحميل؟");
}

TEST(UpdateMessageTest, WithoutNotes) {
  // Without notes the heading goes too, along with its blank line, leaving no gap in the message.
  EXPECT_EQ(update_message({"1.2", ""}),
            "فيه نسخة جديدة من البرنامج (1.2) — إنت عندك 1.1.\n\n"
            "حمّلها من موقع كلفارو وشغّلها مكان القديمة.\n\nأفتح صفحة التحميل؟");
}

// ---- against a local site -------------------------------------------------------

class UpdateSiteTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so site_ must stay declared before site_env_: base()
  // needs a constructed site. On the way out the variable is restored before the site goes.
  UpdateSiteTest() : site_env_("KELVARO_SITE", site_.base()) {}
  void reply(int status, const std::string& body, const std::string& mode = "full") {
    site_.route(VERSION_PATH, status, body, mode);
  }
  LocalSite site_;
  ScopedEnv site_env_;
};

TEST_F(UpdateSiteTest, NewerVersion) {
  reply(200, R"({"ok": true, "version": "1.2", "notes": "ملاحظات"})");
  const auto record = check_update("Collage", "1.1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.2");
  EXPECT_EQ(record->notes, "ملاحظات");
  const auto requests = site_.requests();
  // One check costs exactly one request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/wp-json/kelvaro/v1/version?product=Collage&v=1.1");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Kelvaro-App");
}

// The label becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct CheckCase {
  const char* label;
  int status;
  std::string body;
  bool newer;
  std::string version;
};

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in that base a second time.
class UpdateCheckTest : public UpdateSiteTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheckTest, Decides) {
  reply(GetParam().status, GetParam().body);
  const auto record = check_update("Collage", "1.1");
  EXPECT_EQ(record.has_value(), GetParam().newer);
  if (record) {
    EXPECT_EQ(record->version, GetParam().version);
  }
}

// "not_ok" and "ok_missing" offer version 9, well above 1.1, so only the missing true "ok" can
// explain their refusal. "json_number" shows that a numeric version is still returned as text.
INSTANTIATE_TEST_SUITE_P(
    Replies, UpdateCheckTest,
    ::testing::Values(
        CheckCase{"equal", 200, R"({"ok": true, "version": "1.1"})", false, ""},
        CheckCase{"older", 200, R"({"ok": true, "version": "1.0.9"})", false, ""},
        CheckCase{"longer", 200, R"({"ok": true, "version": "1.1.0"})", true, "1.1.0"},
        CheckCase{"minor_ten", 200, R"({"ok": true, "version": "1.10"})", true, "1.10"},
        CheckCase{"beta", 200, R"({"ok": true, "version": "2.0-beta"})", false, ""},
        CheckCase{"json_number", 200, R"({"ok": true, "version": 1.2})", true, "1.2"},
        CheckCase{"no_version", 200, R"({"ok": true})", false, ""},
        CheckCase{"not_ok", 200, R"({"ok": false, "version": "9"})", false, ""},
        CheckCase{"ok_missing", 200, R"({"version": "9"})", false, ""},
        CheckCase{"not_object", 200, R"(["1.2"])", false, ""},
        CheckCase{"not_json", 200, "<html></html>", false, ""},
        CheckCase{"error_body", 500, R"({"ok": false, "code": "broken"})", false, ""},
        CheckCase{"error_plain", 404, "not here", false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(UpdateSiteTest, CutsVersionAndNotesInCharacters) {
  const std::string version = "2." + repeat("0", 23);  // 25 characters
  // This letter takes two bytes in UTF-8, so the 400 characters kept are 800 bytes; a cut counted
  // in bytes would keep only 200 letters.
  const std::string notes = repeat("ج", 1000);
  reply(200, ordered_json{{"ok", true}, {"version", version}, {"notes", notes}}.dump());
  const auto record = check_update("Collage", "1.1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, version.substr(0, 20));
  EXPECT_EQ(record->notes, repeat("ج", 400));
  const std::string message = update_message(*record);
  EXPECT_NE(message.find("(" + version.substr(0, 20) + ")"), std::string::npos);
  EXPECT_NE(message.find("الجديد:\n" + repeat("ج", 400) + "\n\n"), std::string::npos);
}

TEST_F(UpdateSiteTest, EmptyOrNullNotes) {
  for (const char* notes : {"null", "\"\"", "false"}) {
    reply(200, std::string(R"({"ok": true, "version": "1.2", "notes": )") + notes + "}");
    const auto record = check_update("Collage", "1.1");
    ASSERT_TRUE(record) << notes;
    EXPECT_EQ(record->notes, "") << notes;
    EXPECT_EQ(update_message(*record).find("الجديد:"), std::string::npos);
  }
}

// An error status with a readable JSON body passes that body on, so the caller sees its code. If
// the body can't be used, the answer is a bare failure without "offline", since the site did
// respond.
TEST_F(UpdateSiteTest, ApiParsesErrorBodies) {
  reply(403, R"({"ok": false, "code": "forbidden"})");
  EXPECT_EQ(detail::api("GET", "/version", {}), ordered_json::parse(R"({"ok": false, "code": "forbidden"})"));
  reply(500, "Internal error");
  EXPECT_EQ(detail::api("GET", "/version", {}), ordered_json::parse(R"({"ok": false})"));
  reply(500, R"({"ok": false, "code": "cut"})", "short");
  EXPECT_EQ(detail::api("GET", "/version", {}), ordered_json::parse(R"({"ok": false})"));
}

// A success status with an unusable body counts as offline, unlike the error statuses above.
TEST_F(UpdateSiteTest, ApiOfflineFailures) {
  const ordered_json offline = ordered_json::parse(R"({"ok": false, "offline": true})");
  reply(200, "not json");
  EXPECT_EQ(detail::api("GET", "/version", {}), offline);
  reply(200, R"({"ok": true, "version": "1.2"})", "short");
  EXPECT_EQ(detail::api("GET", "/version", {}), offline);
}

TEST_F(UpdateSiteTest, ApiStalledReplyTimesOut) {
  site_.route(VERSION_PATH, 200, R"({"ok": true, "version": "1.2", "notes": "x"})", "stall", 20);
  // The steady clock can't jump when the system time is changed. The 5 second bound leaves slack
  // over the limit of 1 given to api, yet fails if the call waits out the stall.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(detail::api("GET", "/version", {}, 1), ordered_json::parse(R"({"ok": false, "offline": true})"));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

// The plain address offers 1.3, also newer than 1.1, so an empty result there can only mean the
// redirect was refused. The CA file lets the client accept the local HTTPS site's certificate; the
// setting lies outside the fixture, so the last line clears it for later tests.
TEST_F(UpdateSiteTest, ARedirectIsFollowedOnlyToHttps) {
  LocalSite secure(true);
  net::set_ca_file(secure.ca_file());
  secure.route(VERSION_PATH, 200, R"({"ok": true, "version": "1.2"})");
  site_.route("/plain", 200, R"({"ok": true, "version": "1.3"})");
  site_.redirect(VERSION_PATH, secure.https_base() + VERSION_PATH);
  const auto record = check_update("Collage", "1.1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.2");
  site_.redirect(VERSION_PATH, site_.base() + "/plain");
  EXPECT_FALSE(check_update("Collage", "1.1"));
  net::set_ca_file({});
}

// Nothing listens on the port, so the connection itself fails. check_update reports that as no
// update, just as it does when the site has nothing newer.
TEST(UpdateOfflineTest, UnreachableSite) {
  ScopedEnv env("KELVARO_SITE", "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  EXPECT_EQ(detail::api("GET", "/version", {{"product", "Collage"}}, 2),
            ordered_json::parse(R"({"ok": false, "offline": true})"));
  EXPECT_FALSE(check_update("Collage", "1.1"));
}

}  // namespace
}  // namespace kelvaro::shell
