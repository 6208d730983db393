#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "platform/screen.h"

namespace kelvaro::platform {

namespace {

constexpr const char* ON_WAYLAND =
    "مش هنقدر ناخد لقطة للشاشة في جلسة Wayland. خد اللقطة بأداة النظام واحفظها، وبعدين افتحها من \"افتح صورة\".";
constexpr const char* NO_SCREEN = "مش لاقيين شاشة ناخد منها لقطة.";
constexpr const char* UNREADABLE = "ماقدرناش نقرا الشاشة.";

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return (wayland != nullptr && *wayland != '\0') || (session != nullptr && std::strcmp(session, "wayland") == 0);
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
  void operator()(XImage* im) const { XDestroyImage(im); }
};
using XImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// X reports a failed request through an error handler, later; the shared
// memory route sets this one while it asks, to fall back instead of exiting.
bool x_request_failed = false;
int note_x_error(Display*, XErrorEvent*) {
  x_request_failed = true;
  return 0;
}

// The window read through a shared memory segment: one copy less than
// XGetImage's trip through the socket, which matters for a 4K screen.
// nullptr when the server does not offer it (a remote display) or it fails.
XImagePtr grab_shared(Display* display, Window root, const XWindowAttributes& attrs, XShmSegmentInfo& segment) {
  if (!XShmQueryExtension(display)) return nullptr;
  XImagePtr image(XShmCreateImage(display, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap, nullptr,
                                  &segment, static_cast<unsigned>(attrs.width),
                                  static_cast<unsigned>(attrs.height)));
  if (!image) return nullptr;
  segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (segment.shmid < 0) return nullptr;
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  // Marked for removal at once: it goes when both sides have let go, even
  // if we never get to detach.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
    image->data = nullptr;
    return nullptr;
  }
  segment.readOnly = False;
  x_request_failed = false;
  XErrorHandler previous = XSetErrorHandler(note_x_error);
  const bool attached = XShmAttach(display, &segment) != 0;
  XSync(display, False);
  const bool got = attached && !x_request_failed && XShmGetImage(display, root, image.get(), 0, 0, AllPlanes) != 0;
  XSync(display, False);
  XSetErrorHandler(previous);
  if (attached && !x_request_failed) XShmDetach(display, &segment);
  XSync(display, False);
  if (!got || x_request_failed) {
    shmdt(segment.shmaddr);
    image->data = nullptr;
    return nullptr;
  }
  return image;
}

// Bits of a pixel a mask selects, spread to 0-255.
struct Channel {
  unsigned long mask;
  int shift = 0;
  unsigned long top = 0;
  explicit Channel(unsigned long m) : mask(m) {
    while (m != 0 && (m & 1) == 0) m >>= 1, ++shift;
    top = m;
  }
  std::uint8_t operator()(unsigned long pixel) const {
    return top == 0 ? 0 : static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
  }
};

void to_rgb(XImage* image, ScreenPicture& out) {
  const Channel r(image->red_mask), g(image->green_mask), b(image->blue_mask);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  std::uint8_t* o = out.rgb.data();
  const bool packed8 = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                       image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int y = 0; y < out.height; ++y) {
    if (packed8) {
      // The usual 24-bit screen: B, G, R, x in memory.
      const auto* p = reinterpret_cast<const std::uint8_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
      for (int x = 0; x < out.width; ++x, p += 4, o += 3) o[0] = p[2], o[1] = p[1], o[2] = p[0];
      continue;
    }
    for (int x = 0; x < out.width; ++x, o += 3) {
      const unsigned long pixel = XGetPixel(image, x, y);
      o[0] = r(pixel), o[1] = g(pixel), o[2] = b(pixel);
    }
  }
}

}  // namespace

ScreenPicture grab_screen() {
  if (wayland_session()) {
    std::cerr << "kelvaro: a Wayland session: the screen cannot be read through X\n";
    throw ScreenCaptureError(ON_WAYLAND);
  }
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::cerr << "kelvaro: no X display to grab (DISPLAY=" << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
              << ")\n";
    throw ScreenCaptureError(NO_SCREEN);
  }
  Display* d = display.get();
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, root, &attrs) || attrs.visual->c_class != TrueColor) {
    std::cerr << "kelvaro: the root window is not a true-colour visual\n";
    throw ScreenCaptureError(UNREADABLE);
  }
  ScreenPicture out;
  out.width = attrs.width;
  out.height = attrs.height;
  XShmSegmentInfo segment{};
  if (XImagePtr shared = grab_shared(d, root, attrs, segment)) {
    to_rgb(shared.get(), out);
    shmdt(segment.shmaddr);
    shared->data = nullptr;
    return out;
  }
  XImagePtr image(XGetImage(d, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap));
  if (!image) {
    std::cerr << "kelvaro: XGetImage of the root window failed\n";
    throw ScreenCaptureError(UNREADABLE);
  }
  to_rgb(image.get(), out);
  return out;
}

}  // namespace kelvaro::platform
