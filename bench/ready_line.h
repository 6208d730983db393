// The line a start-up contender prints once its window is drawn and idle:
// "ready", then the CPU milliseconds its main thread and the whole process
// used until then. The CPU figures stay meaningful on a busy machine, where
// wall times mostly measure the wait for a core.
#pragma once

#include <sys/resource.h>

#include <cstdio>

inline void say_ready() {
  auto ms = [](int who) {
    rusage u{};
    getrusage(who, &u);
    return 1e3 * static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-3 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  std::printf("ready %.1f %.1f\n", ms(RUSAGE_THREAD), ms(RUSAGE_SELF));
  std::fflush(stdout);
}
