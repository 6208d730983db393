// The window's chrome: the brand header along the top and the footer with the
// rights lines, the version and the links along the bottom.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tk/tk.h"

namespace kelvaro::shell {

// Opens an "https://" address in the default browser; anything else is ignored.
void open_url(const std::string& url);

// The brand picture of the kind ("logo" or "mark") at the height that suits
// the screen's scaling (34, 51 or 68 pixels), or null when it cannot be loaded.
std::unique_ptr<tk::Photo> brand_image(const tk::Widget& root, std::string_view kind = "logo");
// The height brand_image picks for a screen of this many pixels per inch.
int brand_height(double pixels_per_inch);

// The rights lines of the footer.
std::string RIGHTS_AR();
std::string RIGHTS_EN();

// Builds the header into root; returns the (empty) left frame for buttons.
tk::Widget brand_header(const tk::Widget& root, const std::string& title,
                        const std::string& subtitle = "");

// What runs the chrome's polls for the answers of the site: fn on the UI
// thread about ms milliseconds from now, never once owner is gone. The windows
// use Tk's timers; a test moves a clock of its own by hand, so it can place an
// answer exactly before or after the last poll.
class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual void after(const tk::Widget& owner, int ms, std::function<void()> fn) = 0;
};

// Tk's timers.
PollClock& tk_timers();

// Builds the footer into root, starts the link refresh; returns the bar. The
// links that arrive are drawn at the next poll: every 500 ms, 21 polls at most.
// The clock must outlive the bar.
tk::Widget footer(const tk::Widget& root, PollClock& clock = tk_timers());

}  // namespace kelvaro::shell
