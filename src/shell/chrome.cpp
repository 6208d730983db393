/*
 * Lays a right-to-left header and a footer into a Tk root, and redraws the footer's links once a
 * background refresh has brought new ones. The footer first draws the links already known, then
 * gives refresh_links_online a callback that does no more than set a shared atomic flag.
 * poll_links, run by the PollClock on the UI thread, takes the flag and has draw_links read
 * current_links() again, so the worker never touches a widget. Logo photos are kept in a map by
 * root path, since a label only names its image. Web addresses go out through open_url, which
 * checks their scheme.
 */
#include "shell/chrome.h"

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/packaged.h"
#include "core/utf8_path.h"
#include "platform/platform.h"
#include "shell/brand.h"
#include "shell/links.h"
#include "shell/site.h"
#include "theme/theme.h"

namespace kelvaro::shell {

using theme::ACCENT;
using theme::FONT;
using theme::LINE;
using theme::MUTED;
using theme::SIDE;
using theme::TEXT;

namespace {

tk::Value font(const char* family, int size) {
  return std::vector<std::string>{family, std::to_string(size)};
}

// The logo photos, held per root window until that window is destroyed.
std::map<std::string, std::vector<std::unique_ptr<tk::Photo>>>& held_photos() {
  // No lock guards the map: hold and the Destroy handler both belong on the UI thread.
  static std::map<std::string, std::vector<std::unique_ptr<tk::Photo>>> photos;
  return photos;
}

void hold(const tk::Widget& root, std::unique_ptr<tk::Photo> photo) {
  auto& photos = held_photos();
  const std::string path = root.path();
  auto it = photos.find(path);
  // Only a root's first photo adds the binding; later ones just join the vector. Once the root is
  // destroyed its entry is gone, so a new root with the same path is bound afresh.
  if (it == photos.end()) {
    it = photos.emplace(path, std::vector<std::unique_ptr<tk::Photo>>{}).first;
    // The root's bindings see the Destroy of every widget inside it.
    root.bind("<Destroy>", [path](const tk::Event& e) {
      // Without this test the first child to go, such as a link that draw_links replaces, would
      // drop the logo while its label still shows it.
      if (e.widget == path) held_photos().erase(path);
    });
  }
  it->second.push_back(std::move(photo));
}

std::string owner(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// A label that opens url when clicked and turns yellow under the pointer.
tk::Widget link(const tk::Widget& parent, const std::string& text, const std::string& url,
                const std::string& fg = MUTED, tk::Value link_font = font(FONT, 9)) {
  const std::string background = parent.cget("-background");
  tk::Widget label = tk::Widget::create("label", parent,
                                        {{"-text", text},
                                         {"-background", background},
                                         {"-foreground", fg},
                                         {"-font", std::move(link_font)},
                                         {"-cursor", "hand2"}});
  label.bind("<Enter>", [label](const tk::Event&) {
    // draw_links destroys and rebuilds these labels, so a handler checks that its own is still
    // there before configuring it.
    if (label.exists()) label.configure({{"-foreground", ACCENT}});
  });
  // The handler keeps the colour the label was made with, so a link given another fg than MUTED
  // returns to its own.
  label.bind("<Leave>", [label, fg](const tk::Event&) {
    if (label.exists()) label.configure({{"-foreground", fg}});
  });
  label.bind("<Button-1>", [url](const tk::Event&) { open_url(url); });
  return label;
}

// Empties the links box and lays the current links into it, first leftmost.
void draw_links(const tk::Widget& box) {
  // The window may have been closed between the refresh and the poll that calls this.
  if (!box.exists()) return;
  for (const auto& child : box.children()) child.destroy();
  // The range refers to a member of the returned temporary, which keeps the whole CurrentLinks
  // alive for the loop. Each call reads the cache file again, which is how a finished refresh gets
  // here.
  for (const auto& [name, url] : current_links().links) {
    link(box, name, url).pack({{"-side", "left"}, {"-padx", 6}});
  }
}

// The polls carry n from 0 to 20, so the first comes about 0.5 s after the footer is built and the
// last after about 10.5 s. An answer later than that is not drawn in this footer, but it is in the
// cache for the next one.
constexpr int FOOTER_POLL_MS = 500;
constexpr int FOOTER_LAST_POLL = 20;

void poll_links(PollClock* clock, const tk::Widget& bar, const tk::Widget& box,
                const std::shared_ptr<std::atomic<bool>>& arrived, int n) {
  // The flag is tested before the count, so an answer that is there at the last poll is still
  // drawn. The acquire pairs with the worker's release store, and taking the flag ends the
  // polling, as no further call is scheduled.
  if (arrived->exchange(false, std::memory_order_acq_rel)) {
    draw_links(box);
    return;
  }
  // Each poll schedules at most one successor, and the chain ends by itself when the bar is gone.
  if (n < FOOTER_LAST_POLL && bar.exists()) {
    clock->after(bar, FOOTER_POLL_MS,
                 [clock, bar, box, arrived, n] { poll_links(clock, bar, box, arrived, n + 1); });
  }
}

class TkTimers final : public PollClock {
 public:
  void after(const tk::Widget& owner, int ms, std::function<void()> fn) override {
    tk::after(owner, ms, std::move(fn));
  }
};

}  // namespace

PollClock& tk_timers() {
  // A static object lives until the program exits, which meets the footer's demand on its clock.
  static TkTimers timers;
  return timers;
}

void open_url(const std::string& url) {
  // rfind from position 0 can match only at the very start. The comparison is case-sensitive, so
  // an address in capitals is ignored like any other scheme.
  if (url.rfind("https://", 0) != 0) return;
  platform::open_url(url);
}

int brand_height(double pixels_per_inch) {
  // 96 pixels per inch is 100% scaling. At 144 the wanted height is 51, an exact match; at 120 it
  // is 42.5, which is 8.5 from both 34 and 51, so 34 is kept. Above 192 the answer stays 68.
  const double wanted = 34.0 * (pixels_per_inch / 96.0);
  constexpr std::array<int, 3> heights{34, 51, 68};
  int best = heights[0];
  for (int h : heights) {
    // Strictly nearer only: on a tie the smaller height stays.
    if (std::abs(h - wanted) < std::abs(best - wanted)) best = h;
  }
  return best;
}

std::unique_ptr<tk::Photo> brand_image(const tk::Widget& root, std::string_view kind) {
  try {
    // Tk answers with the pixels in one inch of this screen. At 144 the kind "logo" leads to the
    // file logo_51.png. A tk::Error from this question or from loading the picture gives null, and
    // brand_header then shows the name as text.
    const double ppi = tk::call({"winfo", "fpixels", root.path(), "1i"}).as_double();
    const std::string file = std::string(kind) + "_" + std::to_string(brand_height(ppi)) + ".png";
    return std::make_unique<tk::Photo>(tk::Photo::from_file(core::utf8_string(core::resource({"brand", file}))));
  } catch (const tk::Error&) {
    return nullptr;
  }
}

std::string RIGHTS_AR() {
  // Built on the first call and kept, so a later change to the settings file does not show until
  // the program restarts.
  static const std::string text =
      "جميع الحقوق محفوظة © " + owner(SETTINGS().owner_ar, BRAND);
  return text;
}

std::string RIGHTS_EN() {
  static const std::string text =
      "© 2026 " + owner(SETTINGS().owner_en, BRAND_EN) + ". All rights reserved.";
  return text;
}

tk::Widget brand_header(const tk::Widget& root, const std::string& title,
                        const std::string& subtitle) {
  tk::Widget bar = tk::Widget::create("frame", root, {{"-background", SIDE}});
  bar.pack({{"-side", "top"}, {"-fill", "x"}});
  tk::Widget divider =
      tk::Widget::create("frame", root, {{"-background", LINE}, {"-height", 1}});
  // Packed after the bar on the same side, so the line lies just below it; the order of the two
  // calls decides this.
  divider.pack({{"-side", "top"}, {"-fill", "x"}});

  tk::Widget brand;
  if (std::unique_ptr<tk::Photo> logo = brand_image(root, "logo")) {
    brand = tk::Widget::create("label", bar,
                               {{"-image", logo->name()},
                                {"-background", SIDE},
                                {"-cursor", "hand2"}});
    brand.bind("<Button-1>", [](const tk::Event&) { open_url(SITE()); });
    // The label holds only the image's name, so the photo must be handed over here; otherwise it
    // would be destroyed at the end of this branch.
    hold(root, std::move(logo));
  } else {
    brand = tk::Widget::create("label", bar,
                               {{"-text", BRAND},
                                {"-foreground", ACCENT},
                                {"-background", SIDE},
                                {"-font", font("Segoe UI Semibold", 15)}});
  }
  // Widgets packed to the right stack from the edge inwards: the brand outermost, then the rule,
  // then the names.
  brand.pack({{"-side", "right"},
              {"-padx", std::vector<std::string>{"10", "16"}},
              {"-pady", 10}});

  tk::Widget rule = tk::Widget::create("frame", bar, {{"-background", LINE}, {"-width", 1}});
  rule.pack({{"-side", "right"}, {"-fill", "y"}, {"-pady", 14}});

  tk::Widget names = tk::Widget::create("frame", bar, {{"-background", SIDE}});
  names.pack({{"-side", "right"}, {"-padx", 14}});
  tk::Widget::create("label", names,
                     {{"-text", title},
                      {"-foreground", TEXT},
                      {"-background", SIDE},
                      {"-font", font("Segoe UI Semibold", 14)}})
      .pack({{"-anchor", "e"}});
  if (!subtitle.empty()) {
    tk::Widget::create("label", names,
                       {{"-text", subtitle},
                        {"-foreground", MUTED},
                        {"-background", SIDE},
                        {"-font", font(FONT, 9)}})
        .pack({{"-anchor", "e"}});
  }

  tk::Widget left = tk::Widget::create("frame", bar, {{"-background", SIDE}});
  left.pack({{"-side", "left"}, {"-padx", 12}});

  // One snapshot decides whether there is a button and what it says; neither changes while the
  // header stands.
  const CurrentLinks links = current_links();
  if (!links.donate_url.empty()) {
    // The address is read again on the press, so a refresh since takes effect.
    const std::string press =
        tk::App::current().command([](const auto&) { open_url(current_links().donate_url); },
                                   "donate");
    tk::Widget::create("ttk::button", left,
                       {{"-text", links.donate_label},
                        {"-style", "Accent.TButton"},
                        {"-command", press}})
        .pack({{"-side", "left"}, {"-padx", std::vector<std::string>{"0", "8"}}});
  }
  return left;
}

tk::Widget footer(const tk::Widget& root, PollClock& clock) {
  tk::Widget bar = tk::Widget::create("frame", root, {{"-background", SIDE}});
  bar.pack({{"-side", "bottom"}, {"-fill", "x"}});
  tk::Widget divider =
      tk::Widget::create("frame", root, {{"-background", LINE}, {"-height", 1}});
  // From the bottom edge the order is bar first, then line, so the line ends up above the bar.
  divider.pack({{"-side", "bottom"}, {"-fill", "x"}});

  auto muted = [&bar](const std::string& text, int size) {
    return tk::Widget::create("label", bar,
                              {{"-text", text},
                               {"-foreground", MUTED},
                               {"-background", SIDE},
                               {"-font", font(FONT, size)}});
  };
  muted(RIGHTS_AR(), 9).pack({{"-side", "right"},
                              {"-padx", std::vector<std::string>{"0", "14"}},
                              {"-pady", 6}});
  muted(RIGHTS_EN(), 9).pack({{"-side", "right"}, {"-padx", 4}});
  muted(std::string("v") + VERSION, 8).pack({{"-side", "right"}, {"-padx", 8}});

  tk::Widget box = tk::Widget::create("frame", bar, {{"-background", SIDE}});
  box.pack({{"-side", "left"}, {"-padx", 10}});
  // Bundled or cached links show at once, without waiting for the network.
  draw_links(box);

  // The worker only raises the flag; the UI thread's poll reads it.
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  // The worker may finish after the window has closed, so it shares ownership of the flag and
  // holds no widget.
  refresh_links_online([arrived] { arrived->store(true, std::memory_order_release); });
  clock.after(bar, FOOTER_POLL_MS,
              [c = &clock, bar, box, arrived] { poll_links(c, bar, box, arrived, 0); });
  return bar;
}

}  // namespace kelvaro::shell
