// kelvaro convert: photos to JPG, PNG or WEBP, as the converting page makes
// them, into "صور محوّلة" beside the first photo.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "jobs/image_convert.h"

namespace kelvaro::cli {

Command convert_command() {
  return {"convert", "تحويل الصور لـ JPG أو PNG أو WEBP", "Convert photos to JPG, PNG or WEBP", [](CLI::App& sub) -> Job {
            auto to = std::make_shared<std::string>("jpg");
            auto quality = std::make_shared<int>(90);
            std::vector<std::string> names;
            // Drops the first character, so an extension of ".jpg" is offered as "jpg". Building
            // the names from the table itself keeps the index from choice valid for
            // CONVERT_FORMATS.
            for (const auto& format : tools::CONVERT_FORMATS) names.push_back(std::string(format.extension).substr(1));
            sub.add_option("--to", *to, say("الصيغة", "The format"))
                ->check(CLI::IsMember(names, CLI::ignore_case))
                ->capture_default_str();
            sub.add_option("--quality", *quality, say("الجودة (JPG و WEBP)", "Quality (JPG and WEBP)"))
                ->check(CLI::Range(1, 100))
                ->capture_default_str();
            // names is copied into the job because the local one is gone by the time the job runs.
            return [to, quality, names](Run& run) {
              const tools::ConvertFormat& format = tools::CONVERT_FORMATS[choice(*to, names, "--to")];
              const std::filesystem::path folder =
                  run.out ? *run.out
                          : std::filesystem::absolute(run.photos.front()).parent_path() /
                                core::utf8_path(tools::CONVERTED_FOLDER);
              // Throws when the folder cannot be made. This stands outside each_photo, so the
              // error reaches run, which prints it once and returns 1 before any photo is tried.
              std::filesystem::create_directories(folder);
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                const std::filesystem::path written = tools::convert_image(source, format, *quality, folder, chosen);
                // The full path is shown for the output, since by default it lies in another
                // folder than the source.
                return Record{source, written, true,
                              core::utf8_string(source.filename()) + " ← " + core::utf8_string(written), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
