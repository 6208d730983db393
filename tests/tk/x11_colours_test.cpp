// Colours answered in the process on X11 against the X server's own answers.
#if defined(__unix__) && !defined(__APPLE__)
#include "tk/x11_colours.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

namespace kelvaro {
namespace {

class X11Colours : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display_ = nullptr;
};

// Every level of every channel, and the values either side of where the
// server's rounding could step, come out as the server gives them.
TEST_F(X11Colours, TheLocalAnswerIsTheServersOwn) {
  const Colormap map = DefaultColormap(display_, DefaultScreen(display_));
  XColor probe{};
  if (!tk::x11::local_colour(display_, map, &probe))
    GTEST_SKIP() << "no TrueColor screen of 8 bits a channel";
  std::vector<unsigned short> values;
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned c : {v * 257, v * 256, v * 256 + 255, v * 257 + 128})
      values.push_back(static_cast<unsigned short>(c));
  for (size_t i = 0; i < values.size(); ++i) {
    XColor want{};
    // Three unrelated values at once, so a channel mixed up shows.
    want.red = values[i];
    want.green = values[(i * 7 + 3) % values.size()];
    want.blue = values[(i * 13 + 5) % values.size()];
    XColor local = want, server = want;
    ASSERT_TRUE(tk::x11::local_colour(display_, map, &local));
    ASSERT_NE(tk::x11::server_colour(display_, map, &server), 0);
    ASSERT_EQ(local.pixel, server.pixel) << want.red << " " << want.green << " " << want.blue;
    ASSERT_EQ(local.red, server.red);
    ASSERT_EQ(local.green, server.green);
    ASSERT_EQ(local.blue, server.blue);
  }
}

// A colormap of the program's own goes to the server, and the definitions Tk
// reaches through the dynamic linker are this program's, not Xlib's.
TEST_F(X11Colours, OtherColormapsGoToTheServerAndTkFindsTheLocalAnswer) {
  const int screen = DefaultScreen(display_);
  const Colormap own =
      XCreateColormap(display_, RootWindow(display_, screen), DefaultVisual(display_, screen), AllocNone);
  XColor colour{};
  colour.red = 0x1234;
  EXPECT_FALSE(tk::x11::local_colour(display_, own, &colour));
  EXPECT_EQ(colour.red, 0x1234);
  EXPECT_EQ(colour.pixel, 0UL);
  XFreeColormap(display_, own);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "XAllocColor"), reinterpret_cast<void*>(&XAllocColor));
  EXPECT_NE(dlsym(RTLD_NEXT, "XAllocColor"), reinterpret_cast<void*>(&XAllocColor));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "XFreeColors"), reinterpret_cast<void*>(&XFreeColors));
}

int x_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

// Colours answered here are freed without a request: the server, which never
// saw them allocated, would refuse it, and Xlib's default handler would end
// the program. What the server did allocate is freed as before.
TEST_F(X11Colours, ColoursAnsweredHereAreFreedWithoutAnError) {
  const int screen = DefaultScreen(display_);
  const Colormap map = DefaultColormap(display_, screen);
  if (!tk::x11::answered_locally(display_, map)) GTEST_SKIP() << "no TrueColor screen of 8 bits a channel";
  XErrorHandler before = XSetErrorHandler(count_error);
  x_errors = 0;
  XColor colour{};
  colour.red = 0x8080;
  ASSERT_NE(XAllocColor(display_, map, &colour), 0);
  XFreeColors(display_, map, &colour.pixel, 1, 0);
  // A colormap of the program's own still goes to the server both ways.
  const Colormap own =
      XCreateColormap(display_, RootWindow(display_, screen), DefaultVisual(display_, screen), AllocNone);
  XColor other{};
  other.green = 0x4040;
  ASSERT_NE(XAllocColor(display_, own, &other), 0);
  XFreeColors(display_, own, &other.pixel, 1, 0);
  XFreeColormap(display_, own);
  XSync(display_, False);
  XSetErrorHandler(before);
  EXPECT_EQ(x_errors, 0);
}

}  // namespace
}  // namespace kelvaro
#endif
