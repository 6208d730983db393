/*
 * Supplies the site's base address, from the environment or the build, and a process-wide gate on
 * requests to it. One mutex guards the gate's flag: the window sets and clears it, and workers
 * block on it before they ask.
 */
#include "shell/site.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#ifndef KELVARO_SITE_DEFAULT
#define KELVARO_SITE_DEFAULT "https://kelvaro.example"
#endif

namespace kelvaro::shell {

namespace {

std::string without_trailing_slash(std::string text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

const std::string& SITE() {
  // One string per thread, so a call elsewhere cannot change the text behind this caller's
  // reference.
  thread_local std::string site;
  const char* env = std::getenv("KELVARO_SITE");
  if (env != nullptr && *env != '\0') {
    site = without_trailing_slash(env);
  } else {
    site = without_trailing_slash(KELVARO_SITE_DEFAULT);
  }
  return site;
}

namespace {

struct Hold {
  std::mutex m;
  std::condition_variable released;
  bool held = false;
};

Hold& site_hold() {
  static Hold hold;
  return hold;
}

}  // namespace

void hold_site_requests() {
  std::lock_guard lock(site_hold().m);
  site_hold().held = true;
}

void release_site_requests() {
  {
    std::lock_guard lock(site_hold().m);
    site_hold().held = false;
  }
  site_hold().released.notify_all();
}

void wait_for_site_requests() {
  std::unique_lock lock(site_hold().m);
  // The predicate lets a worker that arrives after the release pass at once. The result is
  // ignored, so a time-out opens the way too.
  site_hold().released.wait_for(lock, std::chrono::milliseconds(SITE_HOLD_MAX_MS),
                                [] { return !site_hold().held; });
}

}  // namespace kelvaro::shell
