// The compressing page's batch without a window: the photos through the
// tool's own compress_photos, each copy written beside its photo as
// "<name> - <n>KB.jpg", one report line each on standard output.
//
//   kelvaro-bench-compress [--max-width W] KILOBYTES PHOTO...
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "tools/compress_to_size.h"

using namespace kelvaro;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int width = 0;
  if (args.size() >= 2 && args.front() == "--max-width") {
    width = tools::max_width(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  const std::optional<double> limit = args.empty() ? std::nullopt : tools::limit_bytes(args.front());
  if (args.size() < 2 || !limit) {
    std::fprintf(stderr, "usage: kelvaro-bench-compress [--max-width W] KILOBYTES PHOTO...\n");
    return 2;
  }
  try {
    std::vector<std::filesystem::path> sources;
    for (size_t i = 1; i < args.size(); ++i) sources.push_back(core::utf8_path(args[i]));
    tools::compress_photos(sources, *limit, width, [](const auto& source, const tools::CompressedPhoto& done) {
      std::printf("%s\n", tools::report_line(source, done).c_str());
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvaro-bench-compress: %s\n", e.what());
    return 1;
  }
  return 0;
}
