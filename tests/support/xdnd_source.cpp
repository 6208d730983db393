#include "support/xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/percent.h"
#include "support/clipboard_lock.h"

namespace kelvaro::testing {

namespace {

constexpr long XDND_VERSION = 5;

// Errors on the drag source's own connection are counted, not fatal: a window
// of another test may go while the source walks the windows (a client that
// ends is let go even while the server is grabbed). Errors on every other
// connection, Tk's among them, go where they went before.
std::atomic<Display*> g_source_display{nullptr};
std::atomic<int> g_source_errors{0};
XErrorHandler g_previous_handler = nullptr;

int source_error(Display* display, XErrorEvent* event) {
  if (display == g_source_display.load()) {
    g_source_errors.fetch_add(1);
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void count_source_errors(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous_handler = XSetErrorHandler(source_error); });
  g_source_display.store(display);
  g_source_errors.store(0);
}

struct Session {
  Display* display = nullptr;
  Window source = 0, target = 0;
  Atom aware, enter, leave, position, status, drop, finished, selection, uri_list, copy;

  explicit Session(Display* d) : display(d) {
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    aware = atom("XdndAware");
    enter = atom("XdndEnter");
    leave = atom("XdndLeave");
    position = atom("XdndPosition");
    status = atom("XdndStatus");
    drop = atom("XdndDrop");
    finished = atom("XdndFinished");
    selection = atom("XdndSelection");
    uri_list = atom("text/uri-list");
    copy = atom("XdndActionCopy");
  }

  // The window at the point that says it takes drops: top-level windows
  // first, then their children, as a drag source walks down.
  // top: set to the top-level window at the point (the root's child).
  Window aware_window_at(int x, int y, Window* top = nullptr) const {
    Window root = DefaultRootWindow(display), at = root;
    for (;;) {
      int tx = 0, ty = 0;
      Window child = 0;
      if (!XTranslateCoordinates(display, root, at, x, y, &tx, &ty, &child) || child == 0) return 0;
      if (at == root && top != nullptr) *top = child;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, child, aware, 0, 1, False, AnyPropertyType, &type, &format, &items, &left,
                             &data) == Success &&
          data != nullptr) {
        XFree(data);
        if (type != None) return child;
      }
      at = child;
    }
  }

  void send(Atom type, long l1, long l2, long l3, long l4) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  }

  // Hands the list to a window that asks for the selection.
  void serve(const XSelectionRequestEvent& request, const std::string& uri_list_text) const {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == uri_list) {
      const Atom property = request.property != None ? request.property : request.target;
      XChangeProperty(display, request.requestor, property, uri_list, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uri_list_text.data()),
                      static_cast<int>(uri_list_text.size()));
      reply.xselection.property = property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  }

  // The next event, or false after the deadline.
  bool next(XEvent& event, std::chrono::steady_clock::time_point deadline) const {
    while (XPending(display) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
    XNextEvent(display, &event);
    return true;
  }
};

// Answers the target's requests for the list for a while.
void serve_for(const Session& s, const std::string& uri_list_text, std::chrono::milliseconds how_long) {
  const auto deadline = std::chrono::steady_clock::now() + how_long;
  XEvent event;
  while (s.next(event, deadline)) {
    if (event.type == SelectionRequest) s.serve(event.xselectionrequest, uri_list_text);
  }
}

bool run_drop(int x, int y, const std::string& uri_list_text, const std::vector<unsigned long>& windows) {
  // One drop at a time on a display: the drag's selection (XdndSelection)
  // is the display's, so a second drag from another test beside this one
  // would take it over and the window would read the other's list, or none.
  const DisplayLock turn("xdnd");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  count_source_errors(display);
  Session s(display);
  s.source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, s.selection, s.source, CurrentTime);
  // Other tests' windows come and go on the same display: one destroyed
  // between two steps of the walk fails the next request with BadWindow.
  // No other client's requests run meanwhile; one that ends still takes its
  // windows with it, and then this attempt finds no target.
  XGrabServer(display);
  Window top = 0;
  s.target = s.aware_window_at(x, y, &top);
  if (!windows.empty()) {
    // The windows given and every window they lie in: Tk's top-level windows
    // sit in a wrapper of their own.
    std::vector<Window> allowed;
    for (Window w : windows) {
      for (Window at = w; at != 0 && at != DefaultRootWindow(display);) {
        allowed.push_back(at);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &n)) break;
        if (children != nullptr) XFree(children);
        at = parent;
      }
    }
    if (std::find(allowed.begin(), allowed.end(), top) == allowed.end()) s.target = 0;
  }
  XUngrabServer(display);
  XSync(display, False);
  if (g_source_errors.load() != 0) s.target = 0;
  bool taken = false;  // the window finished the drop
  if (s.target != 0) {
    s.send(s.enter, XDND_VERSION << 24, static_cast<long>(s.uri_list), None, None);
    s.send(s.position, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(s.copy));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    XEvent event;
    bool dropped = false;
    while (s.next(event, deadline)) {
      if (event.type == SelectionRequest) {
        s.serve(event.xselectionrequest, uri_list_text);
      } else if (event.type == ClientMessage && event.xclient.message_type == s.status && !dropped) {
        if ((event.xclient.data.l[1] & 1) == 0) break;  // the window refuses
        s.send(s.drop, 0, CurrentTime, 0, 0);
        dropped = true;
      } else if (event.type == ClientMessage && event.xclient.message_type == s.finished) {
        // What the window made of the drop shows on the page: tkdnd 2.6
        // leaves bit 0 of the second word, "taken", clear even then.
        taken = true;
        break;
      }
    }
    // A drag that ends without a drop says so, as a file manager's does.
    // Either way its window stays a moment, as a file manager's does: the
    // target may still be working through the messages before, and a
    // BadWindow on Tk's own connection would end the test.
    if (!dropped) s.send(s.leave, 0, 0, 0, 0);
    serve_for(s, uri_list_text, std::chrono::milliseconds(300));
  }
  XDestroyWindow(display, s.source);
  XCloseDisplay(display);
  g_source_display.store(nullptr);
  return taken;
}

}  // namespace

std::future<bool> drop_uri_list(int x, int y, std::string uri_list, std::vector<unsigned long> windows) {
  return std::async(std::launch::async, [x, y, text = std::move(uri_list), windows = std::move(windows)] {
    return run_drop(x, y, text, windows);
  });
}

bool drop_on(const tk::Widget& widget, const std::string& uri_list) {
  // Tests run side by side on one X display, and with no window manager
  // every window opens at the same corner: another test's window may lie
  // over this one at the point, as a dialog may over a file manager's
  // target. The window comes to the top first, and again (up to twenty
  // times) while another window holds the point.
  // Only this window may take the drop: the top-level window at the point
  // must be its wrapper (or, without one, the window itself).
  const std::string top = widget.winfo("toplevel");
  const std::vector<unsigned long> ours = {std::stoul(tk::call({"wm", "frame", top}).str(), nullptr, 0),
                                           std::stoul(tk::call({"winfo", "id", top}).str(), nullptr, 0)};
  for (int attempt = 0;; ++attempt) {
    tk::call({"raise", top});
    tk::App::current().update();
    auto finished = drop_uri_list(widget.winfo_int("rootx") + widget.winfo_int("width") / 2,
                                  widget.winfo_int("rooty") + widget.winfo_int("height") / 2, uri_list, ours);
    while (finished.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      tk::App::current().pump(10);
    }
    tk::App::current().update();  // what the window does once the drop is over
    if (finished.get()) return true;
    if (attempt == 20) return false;
    tk::App::current().pump(50);  // a window of another test on top may close meanwhile
  }
}

std::string file_uri(const std::string& path) { return "file://" + platform::percent_encode(path, "/"); }

bool wait_for_drops(const tk::Widget& target) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (tk::call({"bind", target.path(), "<<DropTargetTypes>>"}).str().empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    tk::App::current().pump(20);
  }
  return true;
}

}  // namespace kelvaro::testing
