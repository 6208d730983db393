// Colour allocation on X11 answered without the X server where the screen's
// visual decides the answer (see x11_colours.cpp).
#pragma once

#include <X11/Xlib.h>

namespace kelvaro::tk::x11 {

// Looks up Xlib's own XAllocColor once, on the thread that starts Tk.
void answer_colours_locally();

// Fills colour's pixel and the colour shown, as the X server would, when
// colormap is the default one of a TrueColor screen of 8 bits a channel;
// false (colour untouched) for any other colormap or visual.
bool local_colour(Display* display, Colormap colormap, XColor* colour);

// Xlib's own XAllocColor: the X server's answer.
Status server_colour(Display* display, Colormap colormap, XColor* colour);

}  // namespace kelvaro::tk::x11
