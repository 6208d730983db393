// A drag source that speaks XDND to a window under X, as a file manager does
// when files are dropped on it: it enters the window, moves to a point,
// drops, and serves the dropped list as text/uri-list when the window asks.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace kelvaro::testing {

// Drops the uri-list text at the screen point (x, y) on DISPLAY, from a
// thread with its own connection to the X server. The result tells whether
// a window there took part and finished the drop (XdndFinished); the caller
// keeps its own event loop running meanwhile, so the window can answer.
// With windows given, the drop goes only into one of them (the top-level
// window at the point must be one): when another program's window lies
// over the point, nothing is dropped (false).
std::future<bool> drop_uri_list(int x, int y, std::string uri_list, std::vector<unsigned long> windows = {});

// Drops the uri-list on the middle of a widget, running the window's events
// until the drop is over and what it left to do is done; true when the
// window finished the drop.
bool drop_on(const tk::Widget& widget, const std::string& uri_list);

// The file:// address of a path, encoded as file managers put it in a list.
std::string file_uri(const std::string& path);

// Runs the window's events until the widget takes dropped files (true), or
// for 3 s (false). Drops are set up once the window is shown.
bool wait_for_drops(const tk::Widget& target);

}  // namespace kelvaro::testing
