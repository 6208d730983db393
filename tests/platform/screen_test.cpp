// The screen grab on real X servers of the test's own, at the usual depth
// and at 16 bits, with and without shared memory: a window of a known colour is found in the picture at its
// place; a Wayland session is refused in words instead of a black picture.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/own_display.h"
#include "support/temp_home.h"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelvaro {
namespace {

struct ShotColour {
  int r, g, b;
};

ShotColour pixel_at(const platform::ScreenPicture& shot, int x, int y) {
  const std::uint8_t* p = shot.rgb.data() + (static_cast<size_t>(y) * shot.width + x) * 3;
  return {p[0], p[1], p[2]};
}

TEST(ScreenGrab, FindsAWindowsColourAtItsPlaceAtEachDepth) {
  struct Case {
    const char* screen;
    std::vector<std::string> options;
    int width, height, tolerance;  // a 16-bit screen keeps 5 or 6 bits a channel
  };
  const Case cases[] = {{"1280x1024x24", {}, 1280, 1024, 0},
                        {"1280x1024x24", {"-extension", "MIT-SHM"}, 1280, 1024, 0},
                        {"800x600x16", {}, 800, 600, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + (c.options.empty() ? "" : " without shared memory"));
    testing::OwnDisplay x(c.screen, c.options);
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
    testing::ScopedEnv display_env("DISPLAY", x.name());
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    testing::ScopedEnv session("XDG_SESSION_TYPE", "x11");

    Display* d = XOpenDisplay(x.name().c_str());
    ASSERT_NE(d, nullptr);
    XColor colour{};
    colour.red = 0x2200, colour.green = 0xc500, colour.blue = 0x5e00;  // #22c55e
    ASSERT_TRUE(XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &colour));
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = colour.pixel;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 300, 200, 240, 160, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(d, w);
    XSync(d, False);

    const platform::ScreenPicture shot = platform::grab_screen();
    XCloseDisplay(d);
    ASSERT_EQ(shot.width, c.width);
    ASSERT_EQ(shot.height, c.height);
    ASSERT_EQ(shot.rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
    for (const auto& [px, py] : {std::pair{300, 200}, std::pair{539, 359}, std::pair{420, 280}}) {
      const ShotColour p = pixel_at(shot, px, py);
      EXPECT_NEAR(p.r, 0x22, c.tolerance) << px << "," << py;
      EXPECT_NEAR(p.g, 0xc5, c.tolerance) << px << "," << py;
      EXPECT_NEAR(p.b, 0x5e, c.tolerance) << px << "," << py;
    }
    for (const auto& [px, py] : {std::pair{299, 250}, std::pair{540, 250}, std::pair{420, 199}, std::pair{420, 360}}) {
      const ShotColour p = pixel_at(shot, px, py);
      EXPECT_GT(std::abs(p.g - 0xc5) + std::abs(p.r - 0x22), 40) << px << "," << py;
    }
  }
}

TEST(ScreenGrab, WaylandSessionOrNoDisplayIsRefusedInWords) {
  {
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    try {
      platform::grab_screen();
      FAIL() << "grabbed under Wayland";
    } catch (const platform::ScreenCaptureError& e) {
      EXPECT_NE(std::string(e.what()).find("Wayland"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("افتح صورة"), std::string::npos);
    }
  }
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
  testing::ScopedEnv display("DISPLAY", ":9999");
  EXPECT_THROW(platform::grab_screen(), platform::ScreenCaptureError);
}

}  // namespace
}  // namespace kelvaro
