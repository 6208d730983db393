// The window chrome: brand header, footer with its links, update notice.
// GUI tests run real Tk under X and talk to a stand-in site on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/brand.h"
#include "shell/chrome.h"
#include "shell/links.h"
#include "shell/update.h"
#include "support/local_site.h"
#include "support/scripted_dialogs.h"
#include "support/temp_home.h"
#include "support/tk_fixture.h"
#include "theme/theme.h"
#include "tk/tk.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// Replies of the site's link page and version query.
std::string links_page(const std::vector<std::string>& lines) {
  std::string html;
  for (const auto& line : lines) html += "<p>" + line + "</p>";
  return nlohmann::json::array({{{"content", {{"rendered", html}}}}}).dump();
}
std::string version_reply(const std::string& version, const std::string& notes = "") {
  return nlohmann::json{{"ok", true}, {"version", version}, {"notes", notes}}.dump();
}
const char* const LINKS_PATH = "/wp-json/wp/v2/pages";
const char* const VERSION_PATH = "/wp-json/kelvaro/v1/version";

// The site with these link lines and this version, each answered after a delay.
struct Site : testing::LocalSite {
  Site(const std::vector<std::string>& links, double links_delay, const std::string& version,
       double version_delay, const std::string& notes = "") {
    route(LINKS_PATH, 200, links_page(links), "full", links_delay);
    route(VERSION_PATH, 200, version_reply(version, notes), "full", version_delay);
  }
  std::string address() const { return base(); }
};

TEST(BrandImage, HeightFollowsTheScreenScaling) {
  EXPECT_EQ(shell::brand_height(96), 34);
  EXPECT_EQ(shell::brand_height(120), 34);  // midway between 34 and 51: the smaller
  EXPECT_EQ(shell::brand_height(144), 51);
  EXPECT_EQ(shell::brand_height(168), 51);  // midway between 51 and 68: the smaller
  EXPECT_EQ(shell::brand_height(192), 68);
  EXPECT_EQ(shell::brand_height(240), 68);
  EXPECT_EQ(shell::brand_height(72), 34);
}

TEST(BrandImage, RightsLinesNameTheBrandByDefault) {
  EXPECT_EQ(shell::RIGHTS_AR(), std::string("جميع الحقوق محفوظة © ") + shell::BRAND);
  EXPECT_EQ(shell::RIGHTS_EN(), std::string("© 2026 ") + shell::BRAND_EN + ". All rights reserved.");
}

// A Tk app in a fresh home folder, with a browser stand-in that records the
// address it is asked to open.
class Chrome : public testing::TkTest {
 protected:
  Chrome()
      : dir_(testing::make_temp_dir()),
        home_("HOME", (dir_ / "home").string()),
        xdg_("XDG_DATA_HOME", (dir_ / "xdg").string()),
        site_("KELVARO_SITE", "http://127.0.0.1:9"),  // nothing listens there
        path_("PATH", (dir_ / "bin").string() + ":" +
                          (std::getenv("PATH") ? std::getenv("PATH") : "")) {
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir_ / "opened").string() + "\"\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }
  ~Chrome() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // What the browser stand-in was asked to open, waiting a little for it.
  std::string opened(int wait_ms = 2000) {
    for (int i = 0; i < wait_ms / 20 && !fs::exists(dir_ / "opened"); ++i) pump(20);
    pump(50);
    std::ifstream in(dir_ / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void write_cache(const nlohmann::json& cache) {
    fs::create_directories(shell::links_cache_path().parent_path());
    std::ofstream(shell::links_cache_path()) << cache.dump();
  }

  std::vector<tk::Widget> packed(const tk::Widget& w) {
    std::vector<tk::Widget> out;
    for (const auto& o : tk::call({"pack", "slaves", w.path()}).as_list())
      out.emplace_back(o.str());
    return out;
  }
  std::vector<std::string> texts(const tk::Widget& box) {
    std::vector<std::string> out;
    for (const auto& w : packed(box)) out.push_back(w.cget("-text"));
    return out;
  }
  // The header's bar: the first frame packed into the root.
  tk::Widget header_bar() { return packed(root()).at(0); }
  // The footer's links box: the last widget packed into the footer bar.
  tk::Widget links_box(const tk::Widget& bar) { return packed(bar).back(); }

  // The buttons the update notice can add to a frame.
  std::vector<tk::Widget> buttons(const tk::Widget& frame) {
    std::vector<tk::Widget> out;
    for (const auto& w : frame.children())
      if (w.command_class() == "ttk::button") out.push_back(w);
    return out;
  }

  fs::path dir_;
  ScopedEnv home_, xdg_, site_, path_;
};

TEST_F(Chrome, OpenUrlOpensHttpsOnly) {
  shell::open_url("http://kelvaro.test/");
  shell::open_url("ftp://kelvaro.test/");
  shell::open_url("HTTPS://kelvaro.test/");
  EXPECT_EQ(opened(500), "");
  shell::open_url("https://kelvaro.test/a b");
  EXPECT_EQ(opened(), "https://kelvaro.test/a b");
}

TEST_F(Chrome, HeaderWithLogoOpensTheSite) {
  ScopedEnv site("KELVARO_SITE", "https://kelvaro.test");
  tk::Widget left = shell::brand_header(root(), "الكولاج", "الصور والتصميم");
  app().update();
  tk::Widget logo = packed(header_bar()).at(0);
  const std::string image = logo.cget("-image");
  ASSERT_FALSE(image.empty());
  const double ppi = tk::call({"winfo", "fpixels", ".", "1i"}).as_double();
  EXPECT_EQ(tk::call({"image", "height", image}).as_int(), shell::brand_height(ppi));
  EXPECT_EQ(logo.cget("-cursor"), "hand2");
  // The logo leads from the right: right of everything else in the header.
  for (const auto& part : packed(header_bar())) {
    if (part != logo) {
      EXPECT_LE(right_edge(part), left_edge(logo)) << part.path();
    }
  }
  tk::call({"event", "generate", logo.path(), "<Button-1>"});
  EXPECT_EQ(opened(), "https://kelvaro.test");
  // The picture lives while the root does.
  pump(50);
  EXPECT_EQ(tk::call({"image", "inuse", image}).str(), "1");
}

TEST_F(Chrome, HeaderWithoutLogoShowsTheBrandWordInYellow) {
  ScopedEnv resources("KELVARO_RESOURCES", (dir_ / "no-resources").string());
  ScopedEnv site("KELVARO_SITE", "https://kelvaro.test");
  EXPECT_FALSE(shell::brand_image(root()));
  shell::brand_header(root(), "الكولاج");
  app().update();
  tk::Widget brand = packed(header_bar()).at(0);
  EXPECT_EQ(brand.cget("-text"), shell::BRAND);
  EXPECT_EQ(brand.cget("-foreground"), theme::ACCENT);
  EXPECT_GE(contrast(brand.cget("-foreground"), brand.cget("-background")), READABLE);
  // It stands at the right-hand end and does not react to clicks.
  for (const auto& part : packed(header_bar())) {
    if (part != brand) {
      EXPECT_LE(right_edge(part), left_edge(brand)) << part.path();
    }
  }
  EXPECT_LE(right_edge(brand), right_edge(root()));
  EXPECT_EQ(tk::call({"bind", brand.path(), "<Button-1>"}).str(), "");
  tk::call({"event", "generate", brand.path(), "<Button-1>"});
  EXPECT_EQ(opened(400), "");
}

// Every label in the tree under w.
std::vector<tk::Widget> labels_under(const tk::Widget& w) {
  std::vector<tk::Widget> out;
  for (const auto& child : w.children()) {
    if (child.command_class() == "label") out.push_back(child);
    for (const auto& inner : labels_under(child)) out.push_back(inner);
  }
  return out;
}

TEST_F(Chrome, HeaderLaysItsPartsFromTheRight) {
  tk::Widget left = shell::brand_header(root(), "الكولاج", "الصور والتصميم");
  app().update();
  // The header runs along the top of the window, across its whole width.
  tk::Widget bar = header_bar();
  EXPECT_EQ(top_edge(bar), top_edge(root()));
  EXPECT_EQ(bar.winfo_int("width"), root().winfo_int("width"));
  tk::Widget logo = packed(bar).at(0);
  std::vector<tk::Widget> names = packed(packed(bar).at(2));
  ASSERT_EQ(names.size(), 2u);
  tk::Widget title = names[0], subtitle = names[1];
  EXPECT_EQ(label_text(title), "الكولاج");
  EXPECT_EQ(label_text(subtitle), "الصور والتصميم");
  // From the right: logo, then the title with its subtitle under it, both
  // ending on the same right edge; the frame for buttons at the left end.
  EXPECT_LE(right_edge(title), left_edge(logo));
  EXPECT_EQ(right_edge(title), right_edge(subtitle));
  EXPECT_LE(bottom_edge(title), top_edge(subtitle));
  EXPECT_LE(right_edge(left), left_edge(title));
  EXPECT_LT(left_edge(left) - left_edge(bar), right_edge(bar) - right_edge(left));
  // The title stands out from the subtitle, and both read easily.
  EXPECT_GT(tk::call({"font", "metrics", title.cget("-font"), "-linespace"}).as_int(),
            tk::call({"font", "metrics", subtitle.cget("-font"), "-linespace"}).as_int());
  for (const auto& label : labels_under(bar))
    EXPECT_GE(contrast(label.cget("-foreground"), label.cget("-background")), READABLE) << label.path();
  // A line under the header sets it off from the page.
  tk::Widget line = packed(root()).at(1);
  EXPECT_EQ(top_edge(line), bottom_edge(bar));
  EXPECT_NE(line.cget("-background"), bar.cget("-background"));
  // No donate address anywhere: the left frame stays empty.
  EXPECT_TRUE(left.children().empty());
}

TEST_F(Chrome, HeaderWithoutSubtitleHoldsTheTitleAlone) {
  shell::brand_header(root(), "الكولاج");
  std::vector<tk::Widget> names = packed(packed(header_bar()).at(2));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].cget("-text"), "الكولاج");
}

TEST_F(Chrome, DonateButtonReadsTheAddressWhenPressed) {
  write_cache({{"links", nlohmann::json::array()}, {"donate_url", "https://kelvaro.test/give"}});
  tk::Widget left = shell::brand_header(root(), "الكولاج");
  std::vector<tk::Widget> b = buttons(left);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].cget("-text"), "ادعمنا 💛");
  EXPECT_EQ(b[0].cget("-style"), "Accent.TButton");
  write_cache({{"links", nlohmann::json::array()}, {"donate_url", "https://kelvaro.test/new"}});
  b[0].call({"invoke"});
  EXPECT_EQ(opened(), "https://kelvaro.test/new");
}

TEST_F(Chrome, FooterShowsRightsVersionAndLinksFromTheRight) {
  write_cache({{"links", nlohmann::json::array({nlohmann::json::array({"الموقع", "https://kelvaro.test/"}),
                                               nlohmann::json::array({"تواصل", "https://kelvaro.test/c"})})}});
  tk::Widget bar = shell::footer(root());
  app().update();
  // The footer runs along the bottom of the window, a line above it.
  EXPECT_EQ(bottom_edge(bar), bottom_edge(root()));
  EXPECT_EQ(bar.winfo_int("width"), root().winfo_int("width"));
  tk::Widget line = packed(root()).at(1);
  EXPECT_EQ(bottom_edge(line), top_edge(bar));
  std::vector<tk::Widget> parts = packed(bar);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(label_text(parts[0]), shell::RIGHTS_AR());
  EXPECT_EQ(label_text(parts[1]), shell::RIGHTS_EN());
  EXPECT_EQ(label_text(parts[2]), "v1.1");
  // From the right: Arabic rights, Latin rights, version; the links at the left end.
  EXPECT_LE(right_edge(parts[1]), left_edge(parts[0]));
  EXPECT_LE(right_edge(parts[2]), left_edge(parts[1]));
  EXPECT_LE(right_edge(parts[3]), left_edge(parts[2]));
  EXPECT_LT(left_edge(parts[3]) - left_edge(bar), right_edge(bar) - right_edge(parts[3]));
  EXPECT_EQ(texts(parts[3]), (std::vector<std::string>{"الموقع", "تواصل"}));
  for (const auto& label : labels_under(bar))
    EXPECT_GE(contrast(label.cget("-foreground"), label.cget("-background")), READABLE) << label.path();
}

TEST_F(Chrome, LinkTurnsYellowUnderThePointer) {
  write_cache({{"links", nlohmann::json::array({nlohmann::json::array({"الموقع", "https://kelvaro.test/"})})}});
  tk::Widget bar = shell::footer(root());
  app().update();
  tk::Widget link = packed(links_box(bar)).at(0);
  EXPECT_EQ(link.cget("-foreground"), theme::MUTED);
  EXPECT_EQ(link.cget("-background"), theme::SIDE);
  EXPECT_EQ(link.cget("-cursor"), "hand2");
  tk::call({"event", "generate", link.path(), "<Enter>"});
  EXPECT_EQ(link.cget("-foreground"), theme::ACCENT);
  tk::call({"event", "generate", link.path(), "<Leave>"});
  EXPECT_EQ(link.cget("-foreground"), theme::MUTED);
  tk::call({"event", "generate", link.path(), "<Button-1>"});
  EXPECT_EQ(opened(), "https://kelvaro.test/");
}

TEST_F(Chrome, FooterRedrawsOnceWhenTheRefreshBringsLinks) {
  Site site({"الجديد | https://kelvaro.test/new", "المدونة | https://kelvaro.test/blog"}, 0, "1.1", 0);
  ScopedEnv address("KELVARO_SITE", site.address());
  tk::Widget bar = shell::footer(root());
  tk::Widget box = links_box(bar);
  EXPECT_TRUE(packed(box).empty());
  pump(1100);
  std::vector<tk::Widget> drawn = packed(box);
  EXPECT_EQ(texts(box), (std::vector<std::string>{"الجديد", "المدونة"}));
  // Never again: the same labels stay.
  pump(1200);
  EXPECT_EQ(packed(box), drawn);
}

TEST_F(Chrome, UpdateButtonAppearsAfterTheFirstPoll) {
  Site site({}, 0, "1.2", 0);
  ScopedEnv address("KELVARO_SITE", site.address());
  tk::Widget left = shell::brand_header(root(), "الكولاج");
  shell::update_button(left, "Collage");
  pump(650);
  EXPECT_TRUE(buttons(left).empty());  // not before the first poll
  for (int i = 0; i < 40 && buttons(left).empty(); ++i) pump(50);
  std::vector<tk::Widget> b = buttons(left);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].cget("-text"), "⬆ تحديث جديد");
  EXPECT_EQ(b[0].cget("-style"), "Accent.TButton");
  // It shows at the left end of the header, clear of the title.
  app().update();
  tk::Widget title = packed(packed(header_bar()).at(2)).at(0);
  EXPECT_TRUE(b[0].winfo_int("ismapped"));
  EXPECT_LE(right_edge(b[0]), left_edge(title));
  EXPECT_LT(left_edge(b[0]) - left_edge(header_bar()), right_edge(header_bar()) - right_edge(b[0]));
}

TEST_F(Chrome, UpdateButtonAsksAndAYesOpensTheDownloadPage) {
  Site site({}, 0, "1.2", 0, "أسرع");
  ScopedEnv address("KELVARO_SITE", site.address());
  testing::ScopedDialogs dialogs;
  tk::Widget left = shell::brand_header(root(), "الكولاج");
  shell::update_button(left, "Collage");
  for (int i = 0; i < 60 && buttons(left).empty(); ++i) pump(50);
  ASSERT_EQ(buttons(left).size(), 1u);
  const std::string question =
      std::string("yes/no تحديث جديد ") + shell::update_message({"1.2", "أسرع"});
  dialogs->answers.push_back("no");
  buttons(left)[0].call({"invoke"});
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0], question);
  EXPECT_EQ(opened(400), "");
  // The download page of a real site is an https address.
  ScopedEnv real("KELVARO_SITE", "https://kelvaro.test");
  dialogs->answers.push_back("yes");
  buttons(left)[0].call({"invoke"});
  ASSERT_EQ(dialogs->asked.size(), 2u);
  EXPECT_EQ(dialogs->asked[1], question);
  EXPECT_EQ(opened(), "https://kelvaro.test/?kv_get=Collage");
  EXPECT_EQ(buttons(left).size(), 1u);
}

TEST_F(Chrome, NoButtonWhenTheVersionIsNotNewer) {
  Site site({}, 0, "1.1", 0);
  ScopedEnv address("KELVARO_SITE", site.address());
  tk::Widget left = shell::brand_header(root(), "الكولاج");
  shell::update_button(left, "Collage");
  pump(1500);
  EXPECT_TRUE(buttons(left).empty());
}

// A clock the test moves by hand: a poll runs when the clock passes its time.
class HandClock : public shell::PollClock {
 public:
  void after(const tk::Widget& owner, int ms, std::function<void()> fn) override {
    pending_.push_back({now_ + ms, owner, std::move(fn)});
  }
  // Moves the clock to t milliseconds after the start, running in order what falls due.
  void run_until(int t) {
    for (;;) {
      auto next = std::min_element(pending_.begin(), pending_.end(),
                                   [](const Job& a, const Job& b) { return a.due < b.due; });
      if (next == pending_.end() || next->due > t) break;
      Job job = std::move(*next);
      pending_.erase(next);
      now_ = job.due;
      if (job.owner.exists()) job.fn();
    }
    now_ = t;
  }
  // Whether no poll is waiting any more.
  bool idle() const { return pending_.empty(); }

 private:
  struct Job {
    int due;
    tk::Widget owner;
    std::function<void()> fn;
  };
  int now_ = 0;
  std::vector<Job> pending_;
};

// The two polls for the site's answers, each with the time of its last poll
// (header: first after 800 ms, then every 500 ms, 31 polls; footer: every
// 500 ms, 21 polls). The answer is held back by the site for a second and a
// half of real time while the clock runs ahead, so it lands exactly between
// two polls.
struct PollCase {
  const char* name;
  bool update_notice;  // else the footer's links
  int last_poll_ms;
};
const PollCase POLLS[] = {{"update notice", true, 800 + 30 * 500}, {"footer links", false, 500 + 20 * 500}};
constexpr double ANSWER_DELAY_S = 1.5;

class ChromePolls : public Chrome {
 protected:
  // Starts the poll of c; returns a check of whether the answer is shown.
  std::function<bool()> start(const PollCase& c, HandClock& clock) {
    if (c.update_notice) {
      tk::Widget left = shell::brand_header(root(), "الكولاج");
      shell::update_button(left, "Collage", clock);
      return [this, left] { return !buttons(left).empty(); };
    }
    tk::Widget box = links_box(shell::footer(root(), clock));
    return [this, box] { return !packed(box).empty(); };
  }
  // Runs the poll of c with the clock moved to answer_at before the answer
  // arrives, then on until long after the last poll; whether it was shown.
  bool shown_when_the_answer_lands_at(const PollCase& c, int answer_at) {
    Site site({"الجديد | https://kelvaro.test/new"}, ANSWER_DELAY_S, "1.2", ANSWER_DELAY_S);
    ScopedEnv address("KELVARO_SITE", site.address());
    HandClock clock;
    const auto shown = start(c, clock);
    clock.run_until(answer_at);
    EXPECT_FALSE(shown()) << "the answer came before the clock reached " << answer_at << " ms";
    wait_for_answer(c, site);
    clock.run_until(c.last_poll_ms + 60000);
    EXPECT_TRUE(clock.idle());
    const bool was_shown = shown();
    for (const auto& w : root().children()) w.destroy();
    return was_shown;
  }
  // Waits in real time until the answer of c has reached the program.
  void wait_for_answer(const PollCase& c, testing::LocalSite& site) {
    const std::string path = c.update_notice ? VERSION_PATH : LINKS_PATH;
    auto asked = [&] {
      for (const auto& r : site.requests())
        if (r.at("path").get<std::string>().starts_with(path)) return true;  // the query follows
      return false;
    };
    for (int i = 0; i < 250 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(asked());
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(ANSWER_DELAY_S * 1000) + 1000));
  }
};

TEST_F(ChromePolls, AnAnswerJustBeforeTheLastPollShows) {
  for (const PollCase& c : POLLS) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(shown_when_the_answer_lands_at(c, c.last_poll_ms - 1));
  }
}

TEST_F(ChromePolls, AnAnswerJustAfterTheLastPollNeverShows) {
  for (const PollCase& c : POLLS) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(shown_when_the_answer_lands_at(c, c.last_poll_ms));
  }
}

TEST_F(Chrome, ClosingTheWindowBeforeTheAnswersTouchesNothing) {
  Site site({"الجديد | https://kelvaro.test/n"}, 1, "1.2", 1);
  ScopedEnv address("KELVARO_SITE", site.address());
  tk::Widget window = tk::Widget::create("toplevel", root());
  tk::Widget left = shell::brand_header(window, "الكولاج");
  shell::footer(window);
  shell::update_button(left, "Collage");
  pump(300);
  ::testing::internal::CaptureStderr();
  window.destroy();
  pump(2500);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(window.exists());
  EXPECT_EQ(tk::call({"winfo", "children", "."}).str(), "");
}

TEST(ChromeRoot, ClosingTheRootBeforeTheAnswersReportsNothing) {
  fs::path dir = testing::make_temp_dir();
  ScopedEnv home("HOME", (dir / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
  Site site({"الجديد | https://kelvaro.test/n"}, 1, "1.2", 1);
  ScopedEnv address("KELVARO_SITE", site.address());
  theme::install();
  auto app = std::make_unique<tk::App>("kelvaro_tests");
  tk::Widget left = shell::brand_header(app->root(), "الكولاج");
  shell::footer(app->root());
  shell::update_button(left, "Collage");
  app->pump(300);
  ::testing::internal::CaptureStderr();
  app.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace kelvaro
