// kelvaro cutout: each photo cut out by the background model, as the
// background remover writes it, into "بدون خلفية" beside the first photo.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "imaging/image.h"
#include "jobs/bg_remover.h"

namespace kelvaro::cli {

namespace {

// The page's background choices by name, in its order.
const std::vector<std::string> BACKGROUND_NAMES = {"transparent", "white", "colour"};

}  // namespace

Command cutout_command() {
  return {"cutout", "إزالة خلفية الصور", "Remove the background of photos", [](CLI::App& sub) -> Job {
            auto background = std::make_shared<std::string>("white");
            auto colour = std::make_shared<std::string>("#ffffff");
            auto download = std::make_shared<bool>(false);
            sub.add_option("--background", *background,
                           say("transparent: شفافة (PNG)، white: بيضا (JPG)، colour: لون تختاره (JPG)",
                               "transparent: PNG, white: JPG on white, colour: JPG on --colour"))
                ->check(CLI::IsMember(BACKGROUND_NAMES, CLI::ignore_case))
                ->capture_default_str();
            sub.add_option("--colour", *colour, say("اللون لـ colour", "The colour for colour"))
                ->type_name("#RRGGBB")
                ->capture_default_str();
            sub.add_flag("--download-model", *download,
                         say("نزّل النموذج لو مش موجود", "Download the model when it is not there yet"));
            return [background, colour, download](Run& run) {
              const std::string mode = tools::BACKGROUNDS[choice(*background, BACKGROUND_NAMES, "--background")];
              // A colour that cannot be read is a usage error, before any photo is cut out.
              try {
                imaging::parse_colour(*colour);
              } catch (const std::exception& e) {
                throw UsageError(e.what());
              }
              const std::filesystem::path folder = run.out ? *run.out : tools::no_background_folder(run.photos.front());
              const std::exception_ptr missing = ready_model(*download);
              if (!missing) std::filesystem::create_directories(folder);
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                if (missing) std::rethrow_exception(missing);
                const std::filesystem::path written = tools::remove_background(source, mode, *colour, folder, chosen);
                return Record{source, written, true,
                              core::utf8_string(source.filename()) + " ← " + core::utf8_string(written), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
