// Running a helper program and taking what it prints (Linux and other
// freedesktop systems: the clipboard helpers xclip and wl-paste).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::platform {

// Runs args[0], found on PATH, with the arguments as they are (no shell),
// input on its standard input and its errors discarded. Returns what it wrote
// on standard output once it exits with status 0; nothing when it cannot be
// started, fails, or is still running after timeout_ms (it is then killed).
// A program that leaves a process of its own behind holding the output open
// (xclip serving a selection) still counts as done when it exits.
std::optional<std::string> run_program(const std::vector<std::string>& args, std::string_view input = {},
                                       int timeout_ms = 3000);

}  // namespace kelvaro::platform
