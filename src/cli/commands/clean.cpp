// kelvaro clean: a copy of each photo holding nothing but its pixels, as the
// metadata remover writes it, beside the photo as "<name> - نضيفة.jpg".
#include <CLI/CLI.hpp>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "jobs/exif_remover.h"

namespace kelvaro::cli {

Command clean_command() {
  return {"clean", "نسخة نضيفة من كل صورة من غير مكان ولا جهاز ولا تاريخ",
          "A clean copy of each photo without its place, device or date", [](CLI::App&) -> Job {
            return [](Run& run) {
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                const std::filesystem::path copy =
                    tools::clean_photo(source, chosen, run.out.value_or(std::filesystem::path()));
                return Record{source, copy, true,
                              core::utf8_string(source.filename()) + " ← " + core::utf8_string(copy.filename()), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
