// kelvaro collage: the photos in one picture on a grid, as the collage page
// saves it, as "كولاج.jpg" beside the first photo. More photos than the grid
// holds make further collages of the ones that follow, each its own file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "imaging/encode.h"
#include "jobs/collage.h"

namespace kelvaro::cli {

namespace {

// The page's layouts and sizes by name, columns x rows and width x height.
const std::vector<std::string> LAYOUT_NAMES = {"2x1", "1x2", "3x1", "2x2", "3x2", "3x3"};
// The position of a name here is used as the index into tools::COLLAGE_SIZES, so both must keep
// the same order.
const std::vector<std::string> SIZE_NAMES = {"1080x1080", "1080x1920", "1920x1080"};
const std::vector<std::string> FORMAT_NAMES = {"jpg", "png"};

struct Options {
  std::string layout = "2x2", size = "1080x1080", colour = "#ffffff", format = "jpg";
  int gap = 12;
};

}  // namespace

Command collage_command() {
  return {"collage", "كولاج: كذا صورة في صورة واحدة", "Collage: several photos in one picture", [](CLI::App& sub) -> Job {
            // The parser writes into these fields after this function has returned, and the job
            // reads them later still; the job's shared pointer keeps them alive for both.
            auto o = std::make_shared<Options>();
            sub.add_option("--layout", o->layout, say("الشكل: أعمدة x صفوف", "Layout: columns x rows"))
                ->check(CLI::IsMember(LAYOUT_NAMES, CLI::ignore_case))
                ->capture_default_str();
            sub.add_option("--size", o->size,
                           say("المقاس: 1080x1080 مربع، 1080x1920 ستوري، 1920x1080 عرضي",
                               "Size: 1080x1080 square, 1080x1920 story, 1920x1080 landscape"))
                ->check(CLI::IsMember(SIZE_NAMES, CLI::ignore_case))
                ->capture_default_str();
            sub.add_option("--gap", o->gap, say("المسافة بين الصور بالبكسل", "Gap between photos in pixels"))
                ->capture_default_str();
            sub.add_option("--colour", o->colour, say("لون الخلفية", "Background colour"))
                ->type_name("#RRGGBB")
                ->capture_default_str();
            sub.add_option("--format", o->format, say("صيغة الحفظ", "File format"))
                ->check(CLI::IsMember(FORMAT_NAMES, CLI::ignore_case))
                ->capture_default_str();
            return [o](Run& run) {
              const tools::CollageLayout& layout = tools::COLLAGE_LAYOUTS[choice(o->layout, LAYOUT_NAMES, "--layout")];
              const tools::CollageSize& size = tools::COLLAGE_SIZES[choice(o->size, SIZE_NAMES, "--size")];
              const tools::CollageSettings settings{size.width, size.height, layout.columns, layout.rows, o->gap,
                                                    o->colour};
              // Both calls are made only to see whether they throw. A gap or colour that cannot be
              // used then ends as one usage error before any photo is opened, and not as a failure
              // for each collage.
              try {
                tools::collage_cells(settings);
                imaging::parse_colour(settings.colour);
              } catch (const std::exception& e) {
                throw UsageError(e.what());
              }
              // photos is never empty here, because run refuses an empty list. The path is made
              // absolute first since a bare name such as a.jpg has an empty parent.
              const std::filesystem::path folder =
                  run.out ? *run.out : std::filesystem::absolute(run.photos.front()).parent_path();
              std::filesystem::path target = folder / core::utf8_path("كولاج");
              // The ending is taken from the list and not from what was typed, so PNG still gives
              // .png. Appending with += extends the file name, where / would start a new path
              // component.
              target += "." + FORMAT_NAMES[choice(o->format, FORMAT_NAMES, "--format")];
              const core::Sources chosen = keep_all(run);
              // A 2x2 layout gives 4, so 10 photos make groups starting at 0, 4 and 8, the last
              // holding only 2.
              const std::size_t per = static_cast<std::size_t>(layout.columns * layout.rows);
              for (std::size_t first = 0; first < run.photos.size(); first += per) {
                const std::size_t end = std::min(run.photos.size(), first + per);
                std::vector<std::string> group;
                std::string names;
                for (std::size_t i = first; i < end; ++i) {
                  group.push_back(core::utf8_string(run.photos[i]));
                  names += (names.empty() ? "" : "، ") + core::utf8_string(run.photos[i].filename());
                }
                try {
                  // target is the same on every pass; chosen finds a free name for each collage,
                  // so written may differ from it.
                  const std::filesystem::path written =
                      chosen.write(target, imaging::encode_as(tools::render_collage(group, settings), target, 95));
                  run.report.add({run.photos[first], written, true, names + " ← " + core::utf8_string(written), {}});
                } catch (...) {
                  // One record stands for the whole group, under its first photo, and the loop
                  // goes on with the next group.
                  run.report.failed(run.photos[first]);
                }
                // Counts the photos of the group whether it succeeded or not: 4, 4 and 2 bring the
                // bar to 10/10.
                run.report.advance(end - first);
              }
            };
          }};
}

}  // namespace kelvaro::cli
