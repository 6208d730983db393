// A drag source that speaks XDND to a window under X, as a file manager does
// when files are dropped on it: it enters the window, moves to a point,
// drops, and serves the dropped list as text/uri-list when the window asks.
#pragma once

#include <future>
#include <string>

namespace kelvaro::testing {

// Drops the uri-list text at the screen point (x, y) on DISPLAY, from a
// thread with its own connection to the X server. The result tells whether
// the window took the drop (its XdndFinished said so); the caller keeps its
// own event loop running meanwhile, so the window can answer.
std::future<bool> drop_uri_list(int x, int y, std::string uri_list);

}  // namespace kelvaro::testing
