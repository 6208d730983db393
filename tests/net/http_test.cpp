// The HTTP client against a real local site, over HTTP and HTTPS.
#include "net/http.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/local_site.h"
#include "support/temp_home.h"
#include "support/file_bytes.h"

namespace kelvaro::net {
namespace {

using testing::file_bytes;

namespace fs = std::filesystem;

class HttpTest : public testing::TempHomeTest {
 protected:
  HttpTest() { set_ca_file(site_.ca_file()); }
  ~HttpTest() override {
    set_ca_file({});
    set_low_speed({});
  }

  // /hop0 -> /hop1 -> ... -> /hop<n-1> -> /file, every hop to the HTTPS
  // server; returns the first address (plain HTTP).
  std::string chain(int hops) {
    for (int i = 0; i < hops; ++i) {
      const std::string next = i + 1 < hops ? "/hop" + std::to_string(i + 1) : "/file";
      site_.redirect("/hop" + std::to_string(i), site_.https_base() + next);
    }
    return site_.base() + "/hop0";
  }

  // The failure a download of url ends in, or nothing when it succeeds.
  std::optional<HttpFailure> download_failure(const std::string& url, const fs::path& to) {
    try {
      http_download(url, to);
      return std::nullopt;
    } catch (const HttpFailure& e) {
      return e;
    }
  }
  std::optional<HttpFailure> get_failure(const std::string& url) {
    try {
      HttpRequest request;
      request.url = url;
      const HttpReply reply = http_get(request);
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.body, BODY);
      return std::nullopt;
    } catch (const HttpFailure& e) {
      return e;
    }
  }

  static constexpr const char* BODY = "the file at the end";
  testing::LocalSite site_{true};
};

// Redirects lead on only to https addresses and at most five times; both
// kinds of request keep the same rule.
TEST_F(HttpTest, RedirectsAreFollowedOnlyToHttpsAndAtMostFive) {
  struct Case {
    const char* name;
    std::function<std::string()> first;
    std::optional<Failure> failure;
  };
  const std::vector<Case> cases = {
      {"one hop", [&] { return chain(1); }, std::nullopt},
      {"five hops", [&] { return chain(MAX_REDIRECTS); }, std::nullopt},
      {"six hops", [&] { return chain(MAX_REDIRECTS + 1); }, Failure::too_many_redirects},
      {"on to plain http",
       [&] {
         site_.redirect("/plain", site_.base() + "/file");
         return site_.https_base() + "/plain";
       },
       Failure::unsafe_redirect},
      {"relative, staying on plain http",
       [&] {
         site_.redirect("/relative", "/file");
         return site_.base() + "/relative";
       },
       Failure::unsafe_redirect},
  };
  site_.route("/file", 200, BODY);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.first();
    const auto got = get_failure(url);
    const auto fetched = download_failure(url, root() / "fetched");
    for (const auto& failure : {got, fetched}) {
      ASSERT_EQ(failure.has_value(), c.failure.has_value()) << (failure ? failure->detail : "no failure");
      if (failure) {
        EXPECT_EQ(failure->kind, *c.failure) << failure->detail;
      }
    }
    if (!c.failure) {
      EXPECT_EQ(file_bytes(root() / "fetched"), BODY);
    }
    std::error_code ec;
    fs::remove(root() / "fetched", ec);
  }
}

// The test's own authority is trusted only because the test says so.
TEST_F(HttpTest, ACertificateOfNoKnownAuthorityIsRefused) {
  site_.route("/file", 200, BODY);
  set_ca_file({});
  const auto failure = get_failure(site_.https_base() + "/file");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, Failure::certificate) << failure->detail;
  EXPECT_EQ(std::string(failure->what()), "مقدرناش نتأكد من شهادة أمان الموقع");
}

// A transfer slower than the limit is given up whether it stops dead or
// crawls on; one at full speed is not.
TEST_F(HttpTest, ATransferSlowerThanTheLimitIsGivenUp) {
  set_low_speed({1024, 1});
  const std::string bytes(200000, 'k');
  std::ofstream(root() / "served", std::ios::binary) << bytes;
  site_.route_file("/stalls", root() / "served", "stall", 20);
  site_.route_file("/crawls", root() / "served", "drip", 0.2);  // 100 bytes every 0.2 s
  site_.route_file("/runs", root() / "served");
  for (const char* path : {"/stalls", "/crawls"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    const auto failure = download_failure(site_.base() + path, root() / "fetched");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, Failure::too_slow) << failure->detail;
    EXPECT_EQ(std::string(failure->what()), "التحميل وقف: النت بطيء جدًا أو مقطوع");
    EXPECT_LT(seconds, 6.0);
  }
  EXPECT_FALSE(download_failure(site_.base() + "/runs", root() / "fetched").has_value());
  EXPECT_EQ(file_bytes(root() / "fetched"), bytes);
}

// Each usual cause gets its own short Arabic sentence; the system's words
// stay in detail.
TEST_F(HttpTest, FailuresAreToldInArabicByCause) {
  const std::string big(100000, 'k');
  site_.route("/file", 200, big);
  site_.route("/gone", 404, "gone");
  site_.route("/short", 200, big, "short");
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/file";
  struct Case {
    const char* name;
    std::string url;
    fs::path to;
    Failure kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"nothing listens", closed, root() / "a", Failure::no_connection, "مفيش اتصال بالنت أو الموقع مش بيرد"},
      {"error status", site_.base() + "/gone", root() / "b", Failure::http_status, "الموقع رد بخطأ (HTTP 404)"},
      {"cut short", site_.base() + "/short", root() / "c", Failure::cut_short, "التحميل اتقطع قبل ما يكمل"},
      {"disk full", site_.base() + "/file", "/dev/full", Failure::cannot_write, "مفيش مساحة كفاية على الجهاز"},
      {"folder missing", site_.base() + "/file", root() / "none" / "d", Failure::cannot_write, "الفولدر مش موجود"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = download_failure(c.url, c.to);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, c.kind) << failure->detail;
    EXPECT_EQ(std::string(failure->what()), c.text);
    EXPECT_FALSE(failure->detail.empty());
  }
}

}  // namespace
}  // namespace kelvaro::net
