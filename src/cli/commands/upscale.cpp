// kelvaro upscale: each photo enlarged ×2, ×3 or ×4 as the upscaling page
// does it, beside the photo as "<name> - مكبرة <n>x.png"; through the ×4
// model when the user has placed one where the page looks for it.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "jobs/upscaler.h"

namespace kelvaro::cli {

Command upscale_command() {
  return {"upscale", "تكبير الصور ×2 أو ×3 أو ×4 وتوضيحها", "Enlarge photos ×2, ×3 or ×4 and make them clearer",
          [](CLI::App& sub) -> Job {
            // The three values are shared with the job, which reads them after CLI11 has parsed
            // into them.
            auto scale = std::make_shared<int>(2);
            auto denoise = std::make_shared<std::string>("light");
            auto sharp = std::make_shared<int>(tools::SHARP_DEFAULT);
            sub.add_option("--scale", *scale, say("التكبير", "The factor"))
                ->check(CLI::IsMember({2, 3, 4}))
                ->capture_default_str();
            // Unlike the other two options this one has no check(), so the text is first matched
            // against the allowed names when the job runs.
            sub.add_option("--denoise", *denoise,
                           say("شيل التشويش: none (لا) أو light (خفيف) أو strong (قوي)",
                               "Denoising: none, light or strong"))
                ->capture_default_str();
            sub.add_option("--sharp", *sharp, say("الحدّة بالمية", "Sharpness in per cent"))
                ->check(CLI::Range(0, tools::SHARP_MAX))
                ->capture_default_str();
            return [scale, denoise, sharp](Run& run) {
              // The position found picks the entry of DENOISE_H, so this list must keep that
              // table's order: "strong" gives 2, the third entry.
              const std::size_t strength = choice(*denoise, {"none", "light", "strong"}, "--denoise");
              const tools::UpscaleSettings settings{*scale, tools::DENOISE_H[strength], *sharp};
              // Loaded once, before the first photo, and lent to each call as a plain pointer.
              // Without a model file it stays null, and that null is what upscale_photo()
              // receives. The job owns the model, so it outlives the loop.
              std::unique_ptr<model::UpscaleModel> model;
              if (const auto file = tools::model_file()) {
                model = std::make_unique<model::UpscaleModel>(*file);
                run.report.note("✔ وضع الذكاء الاصطناعي شغال (لقيت ملف النموذج)");
              }
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                // An empty path stands for "no output folder given"; the path returned is the one
                // reported.
                const std::filesystem::path written = tools::upscale_photo(
                    source, settings, model.get(), chosen, run.out.value_or(std::filesystem::path()));
                return Record{source, written, true,
                              core::utf8_string(source.filename()) + " ← " + core::utf8_string(written), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
