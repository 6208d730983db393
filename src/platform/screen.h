// A picture of the whole screen, for tools that let the user pick a part of
// it. Taken as the screen stores it (its own size in device pixels and its
// own depth), handed over as plain 8-bit RGB.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kelvaro::platform {

struct ScreenPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, R, G, B per pixel
};

// Why no picture could be taken, in words for the user (Arabic); the
// system's own detail has gone to the error stream.
class ScreenCaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The primary screen as it shows now: the X server's root window (through
// shared memory when the server offers it) or the Windows desktop. A
// Wayland session gives its programs no way to read the screen through X
// (XWayland's root shows only X windows, black elsewhere), so there it
// refuses rather than hand back a black picture. Throws ScreenCaptureError.
ScreenPicture grab_screen();

}  // namespace kelvaro::platform
