// The font manager's listing without its window, for the benchmark: the
// installed fonts listed, filtered for Arabic and drawn, at most 150 rows,
// as the page's "الخطوط المتسطبة" does with "العربي بس" on (only the files
// fontconfig knows to map the test's letters are opened). Prints the number
// of rows drawn.
//
//   kelvaro-bench-fonts TEXT
#include <cstdio>

#include "jobs/font_manager.h"

int main(int argc, char** argv) {
  using namespace kelvaro;
  const std::string text = argc > 1 ? argv[1] : tools::FONT_SAMPLE;
  int rows = 0;
  for (const auto& path : tools::installed_fonts_to_list(true)) {
    if (rows >= tools::FONT_ROWS) break;
    if (tools::font_sample(path, text, true)) ++rows;
  }
  std::printf("%d\n", rows);
  return 0;
}
