// kelvaro passport: a passport or ID photo of each photo, cut out, framed on
// the head found and printed to size, as the passport page makes it with its
// sliders where they start; or a print sheet of copies. Written beside the
// photo as "<name> - صورة شخصية.jpg" (a sheet: "<name> - ورقة صور للطباعة.jpg").
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "jobs/passport_photo.h"

namespace kelvaro::cli {

namespace {

// The page's sizes and papers by name, in its order.
const std::vector<std::string> SIZE_NAMES = {"4x6", "3x4", "3.5x4.5", "5x5", "4x4"};
const std::vector<std::string> PAPER_NAMES = {"photo", "a4"};

struct Settings {
  std::string size = "4x6", background = "#ffffff", sheet;
  double zoom = 1, dx = 0, dy = 0;
  bool download = false;
};

}  // namespace

Command passport_command() {
  return {"passport", "صور الباسبور والكارنيه بمقاس مظبوط", "Passport and ID photos at an exact printed size",
          [](CLI::App& sub) -> Job {
            auto s = std::make_shared<Settings>();
            sub.add_option("--size", s->size,
                           say("المقاس بالسنتي: 4x6 (كارنيه مصري)، 3x4، 3.5x4.5 (فيزا/باسبور)، 5x5 (فيزا أمريكا)، 4x4",
                               "Size in cm: 4x6 (Egyptian ID), 3x4, 3.5x4.5 (visa/passport), 5x5 (US visa), 4x4"))
                ->check(CLI::IsMember(SIZE_NAMES, CLI::ignore_case))
                ->capture_default_str();
            sub.add_option("--background", s->background, say("لون الخلفية", "Background colour"))
                ->type_name("#RRGGBB")
                ->capture_default_str();
            sub.add_option("--sheet", s->sheet,
                           say("ورقة طباعة فيها كذا صورة: photo (ورق صور 10×15) أو a4",
                               "A print sheet of copies: photo (10×15 photo paper) or a4"))
                ->check(CLI::IsMember(PAPER_NAMES, CLI::ignore_case));
            sub.add_option("--zoom", s->zoom, say("تقريب", "Zoom"))->check(CLI::Range(0.6, 1.6))->capture_default_str();
            sub.add_option("--dx", s->dx, say("يمين/شمال", "Left/right"))->check(CLI::Range(-0.3, 0.3))->capture_default_str();
            sub.add_option("--dy", s->dy, say("لفوق/لتحت", "Up/down"))->check(CLI::Range(-0.3, 0.3))->capture_default_str();
            sub.add_flag("--download-model", s->download,
                         say("نزّل النموذج لو مش موجود", "Download the model when it is not there yet"));
            return [s](Run& run) {
              const imaging::Size target =
                  tools::passport_size(tools::PASSPORT_SIZES[choice(s->size, SIZE_NAMES, "--size")].label);
              std::optional<imaging::Size> paper;
              if (!s->sheet.empty())
                paper = tools::paper_size(tools::PASSPORT_PAPERS[choice(s->sheet, PAPER_NAMES, "--sheet")].label);
              // A colour that cannot be read is a usage error, before any photo is cut out.
              try {
                imaging::parse_colour(s->background);
              } catch (const std::exception& e) {
                throw UsageError(e.what());
              }
              const std::exception_ptr missing = ready_model(s->download);
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                if (missing) std::rethrow_exception(missing);
                const imaging::Image cut = tools::passport_cut_out(source);
                imaging::Image picture =
                    tools::render_passport(cut, tools::guess_head(cut), target, s->zoom, s->dx, s->dy, s->background);
                std::string line = core::utf8_string(source.filename());
                const char* name = " - صورة شخصية.jpg";
                if (paper) {
                  tools::PrintSheet sheet = tools::print_sheet(picture, *paper);
                  picture = std::move(sheet.image);
                  name = " - ورقة صور للطباعة.jpg";
                  line += " (" + std::to_string(sheet.columns * sheet.rows) + " صورة في الورقة)";
                }
                std::filesystem::path target_path = (run.out ? *run.out : source.parent_path()) / source.stem();
                target_path += core::utf8_path(name);
                const std::filesystem::path written =
                    chosen.write(target_path, tools::print_bytes(picture, target_path));
                return Record{source, written, true, line + " ← " + core::utf8_string(written), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
