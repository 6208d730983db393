#include "shell/site.h"

#include <cstdlib>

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
  thread_local std::string site;
  const char* env = std::getenv("KELVARO_SITE");
  if (env != nullptr && *env != '\0') {
    site = without_trailing_slash(env);
  } else {
    site = without_trailing_slash(KELVARO_SITE_DEFAULT);
  }
  return site;
}

}  // namespace kelvaro::shell
