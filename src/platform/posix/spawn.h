// Starting programs on POSIX systems: the one routine every program this
// layer runs goes through (the opener, the clipboard helpers, the file
// choosers, pkexec, a tool's background job, console commands). Code of the
// platform layer only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvaro::platform::detail {

// Where one of the child's standard streams goes: a descriptor of ours
// (opened close-on-exec, so the child keeps only its copy), or one of these.
inline constexpr int INHERIT = -1;  // ours, shared
inline constexpr int TO_NULL = -2;  // /dev/null

struct SpawnIo {
  int in = TO_NULL;
  int out = INHERIT;
  int err = INHERIT;
  // A process group of its own, so a Ctrl-C in our terminal does not reach
  // the viewer it starts; a program that talks to that terminal (pkexec's
  // password prompt) stays in ours.
  bool own_group = true;
  // A session of its own: it lives on apart from our terminal and session.
  bool own_session = false;
};

// Nothing in, nothing out: the child says nothing where we write.
inline constexpr SpawnIo QUIET{TO_NULL, TO_NULL, TO_NULL, true, false};

// Starts args[0], found on PATH, with the arguments as they are (no shell)
// and no signal blocked. The pid, or -1 with errno set.
pid_t spawn(const std::vector<std::string>& args, const SpawnIo& io);

// Waits for the child: its exit status, or -1 when a signal ended it or it
// cannot be waited for.
int wait_status(pid_t pid);

// Waits for the child and tells whether it exited with status 0.
inline bool wait_success(pid_t pid) { return wait_status(pid) == 0; }

// Reaps the child off the caller's thread, so no zombie is left behind.
void reap_later(pid_t pid);

}  // namespace kelvaro::platform::detail
