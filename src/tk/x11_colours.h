// Colour allocation on X11 answered without the X server where the screen's
// visual decides the answer (see x11_colours.cpp).
#pragma once

#include <X11/Xlib.h>

namespace kelvaro::tk::x11 {

// Looks up Xlib's own XAllocColor and XFreeColors once, on the thread that
// starts Tk.
void answer_colours_locally();

// Whether colours of colormap are answered here: it is the default colormap
// of a TrueColor screen of 8 bits a channel. Freeing them asks nothing.
bool answered_locally(Display* display, Colormap colormap);

// Fills colour's pixel and the colour shown, as the X server would, when
// colormap is the default one of a TrueColor screen of 8 bits a channel;
// false (colour untouched) for any other colormap or visual.
bool local_colour(Display* display, Colormap colormap, XColor* colour);

// Xlib's own XAllocColor and XFreeColors: what the X server does.
Status server_colour(Display* display, Colormap colormap, XColor* colour);
int server_free_colours(Display* display, Colormap colormap, unsigned long* pixels, int count,
                        unsigned long planes);

}  // namespace kelvaro::tk::x11
