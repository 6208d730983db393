// The metadata remover's "امسح البيانات" without a window: writes the clean
// copy of each photo beside it, as the page does.
//
//   kelvaro-bench-clean PHOTO...
//
// Prints nothing but errors.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/exif_remover.h"

using namespace kelvaro;

int main(int argc, char** argv) {
  const std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty()) {
    std::fprintf(stderr, "usage: kelvaro-bench-clean PHOTO...\n");
    return 2;
  }
  try {
    tools::clean_photos(paths);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvaro-bench-clean: %s\n", e.what());
    return 1;
  }
  return 0;
}
