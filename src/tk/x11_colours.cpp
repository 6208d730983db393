// Colour allocation answered in the process on TrueColor screens.
//
// Tk asks the X server for every colour it uses, one round trip each, and a
// photo image shown for the first time asks for 256 more to learn the
// screen's colour ramp: the first frame of a window with a logo waits on
// about 270 replies. On the default colormap of a TrueColor screen the answer
// follows from the visual's masks alone (a read-only map: nothing is
// allocated), so XAllocColor is answered here for that case and passed on to
// Xlib's own for every other colormap and visual.
#include "tk/x11_colours.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace kelvaro::tk::x11 {

namespace {

using AllocColour = Status (*)(Display*, Colormap, XColor*);

AllocColour xlib_alloc_colour() {
  static const AllocColour real = reinterpret_cast<AllocColour>(dlsym(RTLD_NEXT, "XAllocColor"));
  return real;
}

// The shift of an 8-bit channel mask (0xff << shift), or -1 for any other.
int eight_bit_shift(unsigned long mask) {
  for (int shift = 0; shift <= 24; shift += 8)
    if (mask == (0xffUL << shift)) return shift;
  return -1;
}

}  // namespace

void answer_colours_locally() { (void)xlib_alloc_colour(); }

bool local_colour(Display* display, Colormap colormap, XColor* colour) {
  if (display == nullptr || colour == nullptr) return false;
  for (int s = 0; s < ScreenCount(display); ++s) {
    if (DefaultColormap(display, s) != colormap) continue;
    const Visual* visual = DefaultVisual(display, s);
    if (visual->c_class != TrueColor || visual->bits_per_rgb != 8) return false;
    const int r = eight_bit_shift(visual->red_mask);
    const int g = eight_bit_shift(visual->green_mask);
    const int b = eight_bit_shift(visual->blue_mask);
    if (r < 0 || g < 0 || b < 0) return false;
    // The server keeps the top 8 bits of each channel and reports back the
    // colour the screen shows: that level spread over 16 bits.
    const unsigned long red = colour->red >> 8, green = colour->green >> 8, blue = colour->blue >> 8;
    colour->pixel = (red << r) | (green << g) | (blue << b);
    colour->red = static_cast<unsigned short>(red * 257);
    colour->green = static_cast<unsigned short>(green * 257);
    colour->blue = static_cast<unsigned short>(blue * 257);
    return true;
  }
  return false;
}

Status server_colour(Display* display, Colormap colormap, XColor* colour) {
  const AllocColour real = xlib_alloc_colour();
  return real != nullptr ? real(display, colormap, colour) : 0;
}

}  // namespace kelvaro::tk::x11

// Found before Xlib's by Tk's and Xlib's own calls: a program's definitions
// come first in the dynamic symbol lookup.
extern "C" Status XAllocColor(Display* display, Colormap colormap, XColor* colour) {
  if (kelvaro::tk::x11::local_colour(display, colormap, colour)) return 1;
  return kelvaro::tk::x11::server_colour(display, colormap, colour);
}
