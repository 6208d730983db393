// kelvaro compress: each photo as a JPEG under a size, as the compressing
// page makes it, beside the photo as "<name> - <n>KB.jpg".
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "jobs/compress_to_size.h"

namespace kelvaro::cli {

Command compress_command() {
  return {"compress", "ضغط الصور لأقل من حجم معيّن بأحسن جودة", "Compress photos under a size at the best quality",
          [](CLI::App& sub) -> Job {
            // Read as the page reads what is typed: Arabic-Indic digits too.
            auto kb = std::make_shared<std::string>("200");
            auto width = std::make_shared<std::string>();
            sub.add_option("--max-kb", *kb, say("أقصى حجم بالكيلوبايت", "Largest size in kilobytes"))
                ->type_name("KB")
                ->capture_default_str();
            sub.add_option("--max-width", *width,
                           say("أقصى عرض بالبكسل (من غير حد لو مش مكتوب)", "Largest width in pixels (none if not given)"))
                ->type_name("PX");
            return [kb, width](Run& run) {
              const std::optional<double> limit = tools::limit_bytes(*kb);
              if (!limit) throw UsageError("اكتب الحجم رقم");
              // The page writes the smallest picture it can for a limit of
              // zero or less; here such a limit is a slip of the hand.
              if (*limit <= 0) throw UsageError("اكتب الحجم رقم أكبر من صفر");
              const int widest = tools::max_width(*width);
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                const tools::CompressedPhoto done =
                    tools::compress_photo(source, *limit, widest, chosen, run.out.value_or(std::filesystem::path()));
                return Record{source, done.output, true, tools::report_line(source, done), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
