// Colour allocation answered in the process on TrueColor screens.
//
// Tk asks the X server for every colour it uses, one round trip each, and a
// photo image shown for the first time asks for 256 more to learn the
// screen's colour ramp: the first frame of a window with a logo waits on
// about 270 replies. On the default colormap of a TrueColor screen the answer
// follows from the visual's masks alone (a read-only map: nothing is
// allocated), so XAllocColor is answered here for that case and passed on to
// Xlib's own for every other colormap and visual. Freeing colours on such a
// map is then no request either: the server, which never saw them allocated,
// would refuse it (BadAccess, which ends the program), and freeing a
// read-only map's colour changes nothing on the screen.
#include "tk/x11_colours.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

namespace kelvaro::tk::x11 {

namespace {

using AllocColour = Status (*)(Display*, Colormap, XColor*);
using FreeColours = int (*)(Display*, Colormap, unsigned long*, int, unsigned long);

AllocColour xlib_alloc_colour() {
  static const AllocColour real = reinterpret_cast<AllocColour>(dlsym(RTLD_NEXT, "XAllocColor"));
  return real;
}

FreeColours xlib_free_colours() {
  static const FreeColours real = reinterpret_cast<FreeColours>(dlsym(RTLD_NEXT, "XFreeColors"));
  return real;
}

// The shift of an 8-bit channel mask (0xff << shift), or -1 for any other.
int eight_bit_shift(unsigned long mask) {
  for (int shift = 0; shift <= 24; shift += 8)
    if (mask == (0xffUL << shift)) return shift;
  return -1;
}

// The visual of colormap when it is the default one of a TrueColor screen of
// 8 bits a channel, else null.
const Visual* answered_visual(Display* display, Colormap colormap) {
  if (display == nullptr) return nullptr;
  for (int s = 0; s < ScreenCount(display); ++s) {
    if (DefaultColormap(display, s) != colormap) continue;
    const Visual* visual = DefaultVisual(display, s);
    if (visual->c_class != TrueColor || visual->bits_per_rgb != 8) return nullptr;
    if (eight_bit_shift(visual->red_mask) < 0 || eight_bit_shift(visual->green_mask) < 0 ||
        eight_bit_shift(visual->blue_mask) < 0)
      return nullptr;
    return visual;
  }
  return nullptr;
}

}  // namespace

void answer_colours_locally() {
  (void)xlib_alloc_colour();
  (void)xlib_free_colours();
}

bool answered_locally(Display* display, Colormap colormap) {
  return answered_visual(display, colormap) != nullptr;
}

bool local_colour(Display* display, Colormap colormap, XColor* colour) {
  const Visual* visual = answered_visual(display, colormap);
  if (visual == nullptr || colour == nullptr) return false;
  // The server keeps the top 8 bits of each channel and reports back the
  // colour the screen shows: that level spread over 16 bits.
  const unsigned long red = colour->red >> 8, green = colour->green >> 8, blue = colour->blue >> 8;
  colour->pixel = (red << eight_bit_shift(visual->red_mask)) |
                  (green << eight_bit_shift(visual->green_mask)) |
                  (blue << eight_bit_shift(visual->blue_mask));
  colour->red = static_cast<unsigned short>(red * 257);
  colour->green = static_cast<unsigned short>(green * 257);
  colour->blue = static_cast<unsigned short>(blue * 257);
  return true;
}

Status server_colour(Display* display, Colormap colormap, XColor* colour) {
  const AllocColour real = xlib_alloc_colour();
  return real != nullptr ? real(display, colormap, colour) : 0;
}

int server_free_colours(Display* display, Colormap colormap, unsigned long* pixels, int count,
                        unsigned long planes) {
  const FreeColours real = xlib_free_colours();
  return real != nullptr ? real(display, colormap, pixels, count, planes) : 0;
}

}  // namespace kelvaro::tk::x11

// Found before Xlib's by Tk's and Xlib's own calls: a program's definitions
// come first in the dynamic symbol lookup.
extern "C" Status XAllocColor(Display* display, Colormap colormap, XColor* colour) {
  if (kelvaro::tk::x11::local_colour(display, colormap, colour)) return 1;
  return kelvaro::tk::x11::server_colour(display, colormap, colour);
}

extern "C" int XFreeColors(Display* display, Colormap colormap, unsigned long* pixels, int count,
                           unsigned long planes) {
  if (kelvaro::tk::x11::answered_locally(display, colormap)) return 1;
  return kelvaro::tk::x11::server_free_colours(display, colormap, pixels, count, planes);
}
