// kelvaro clean: a copy of each photo holding nothing but its pixels, as the
// metadata remover writes it, beside the photo as "<name> - نضيفة.jpg";
// with --keep-quality a JPEG or PNG keeps its own compressed picture.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "jobs/exif_remover.h"

namespace kelvaro::cli {

Command clean_command() {
  return {"clean", "نسخة نضيفة من كل صورة من غير مكان ولا جهاز ولا تاريخ",
          "A clean copy of each photo without its place, device or date", [](CLI::App& sub) -> Job {
            auto keep_quality = std::make_shared<bool>(false);
            sub.add_flag("--keep-quality", *keep_quality,
                         say("من غير ما أغيّر الجودة: JPG و PNG بنفس بياناتها المضغوطة من غير إعادة حفظ",
                             "Without touching quality: JPG and PNG keep their compressed picture"));
            return [keep_quality](Run& run) {
              // Photos are cleaned side by side, and reported in the order named.
              tools::clean_in_order(
                  run.photos, *keep_quality, keep_all(run), run.out.value_or(std::filesystem::path()),
                  [&](std::size_t i, const tools::CleanedPhoto* copy, std::exception_ptr failure) {
                    const std::filesystem::path& source = run.photos[i];
                    if (failure) {
                      try {
                        std::rethrow_exception(failure);
                      } catch (...) {
                        run.report.failed(source);
                      }
                    } else {
                      run.report.add(Record{source, copy->output, true,
                                            *keep_quality ? tools::clean_line(source, *copy)
                                                          : core::utf8_string(source.filename()) + " ← " +
                                                                core::utf8_string(copy->output.filename()),
                                            {}});
                    }
                    run.report.advance();
                    return true;
                  });
            };
          }};
}

}  // namespace kelvaro::cli
