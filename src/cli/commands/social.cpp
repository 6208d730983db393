// kelvaro social: ready-sized copies for social media, as the social-sizes
// page makes them, into one folder per size under "مقاسات سوشيال" beside the
// first photo. One line per file written.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "jobs/social_sizes.h"

namespace kelvaro::cli {

namespace {

// The presets and modes by name, in the page's order.
const std::vector<std::string> PRESET_NAMES = {"square", "portrait", "story", "cover", "youtube", "profile"};
// Must keep the order of tools::SOCIAL_MODES, which is indexed with the position found in this
// list.
const std::vector<std::string> MODE_NAMES = {"blur", "crop", "white"};

}  // namespace

Command social_command() {
  return {"social", "مقاسات السوشيال: بوست وستوري وغلاف وغيرهم", "Social-media sizes: posts, stories, covers and more",
          [](CLI::App& sub) -> Job {
            auto presets = std::make_shared<std::vector<std::string>>();
            auto mode = std::make_shared<std::string>("blur");
            // Names of the presets used when no --preset is given, joined with spaces for the help
            // text. Names and presets are paired by index, so PRESET_NAMES and SOCIAL_PRESETS have
            // to keep the same order.
            std::string ticked;
            for (std::size_t i = 0; i < PRESET_NAMES.size(); ++i)
              if (tools::SOCIAL_PRESETS[i].ticked) ticked += (ticked.empty() ? "" : " ") + PRESET_NAMES[i];
            // The vector starts empty and stays so unless the option is given, which is how the
            // job knows to use the ticked presets; the help text therefore spells out that default
            // itself.
            sub.add_option("--preset", *presets,
                           std::string(say("مقاس (كرّر --preset لأكتر من مقاس). من غيره: ",
                                               "A size (repeat --preset for more). Without it: ")) +
                               ticked)
                ->check(CLI::IsMember(PRESET_NAMES, CLI::ignore_case))
                ->type_name("NAME")
                ->allow_extra_args(false);  // one size a --preset: the photos follow
            sub.add_option("--mode", *mode,
                           say("blur: الصورة كاملة + خلفية مموّهة، crop: قص من النص، white: الصورة كاملة + خلفية بيضا",
                               "blur: whole over a blurred background, crop: cropped to fill, white: whole on white"))
                ->check(CLI::IsMember(MODE_NAMES, CLI::ignore_case))
                ->capture_default_str();
            return [presets, mode](Run& run) {
              std::vector<tools::SocialPreset> chosen;
              // Walks the presets rather than the typed names, so the result follows the preset
              // order and holds no duplicates: "--preset story --preset square --preset story"
              // gives square, then story.
              for (std::size_t i = 0; i < PRESET_NAMES.size(); ++i) {
                bool wanted = presets->empty() && tools::SOCIAL_PRESETS[i].ticked;
                for (const std::string& name : *presets) wanted = wanted || choice(name, PRESET_NAMES, "--preset") == i;
                if (wanted) chosen.push_back(tools::SOCIAL_PRESETS[i]);
              }
              const std::string how = tools::SOCIAL_MODES[choice(*mode, MODE_NAMES, "--mode")];
              // front() needs at least one photo, and is reached only when no output folder was
              // given. The first photo decides the root for the whole batch, even when the others
              // lie in different folders.
              const std::filesystem::path root =
                  run.out ? *run.out : tools::social_root(core::utf8_string(run.photos.front()));
              // Keeps the order of run.photos, since the callback uses its index to find the
              // source path again.
              std::vector<std::string> photos;
              for (const auto& photo : run.photos) photos.push_back(core::utf8_string(photo));
              tools::write_social_each(
                  photos, chosen, how, root, keep_all(run),
                  [&](std::size_t index, const std::vector<std::filesystem::path>& written,
                      const std::exception_ptr& failure) {
                    const std::filesystem::path& source = run.photos[index];
                    // written[p] is labelled with chosen[p], so the paths have to come in the
                    // order of the chosen presets. They are reported before the failure is looked
                    // at, so a photo that failed partway still lists the files it did produce.
                    for (std::size_t p = 0; p < written.size(); ++p) {
                      run.report.add({source, written[p], true,
                                      core::utf8_string(source.filename()) + " ← " + chosen[p].label + ": " +
                                          core::utf8_string(written[p]),
                                      {}});
                    }
                    if (failure) {
                      // failed() is handed only the path, so the stored failure is thrown again to
                      // make it the current exception while failed() runs.
                      try {
                        std::rethrow_exception(failure);
                      } catch (...) {
                        run.report.failed(source);
                      }
                    }
                    // Progress moves one step per callback, whether the photo succeeded or failed
                    // and however many sizes it gave.
                    run.report.advance();
                  },
                  true);
            };
          }};
}

}  // namespace kelvaro::cli
