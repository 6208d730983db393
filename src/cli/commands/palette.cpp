// kelvaro palette: the main colours of each photo as the colour extractor's
// page lists them, from the most used to the least.
#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "jobs/colour_extractor.h"

namespace kelvaro::cli {

Command palette_command() {
  return {"palette", "أهم الألوان اللي في كل صورة بالكود بتاعها", "The main colours of each photo with their codes",
          [](CLI::App& sub) -> Job {
            // Shared with the job because CLI11 writes the parsed number through this reference
            // after the setup function has ended.
            auto count = std::make_shared<int>(tools::COLOURS_DEFAULT);
            sub.add_option("-n,--colours", *count, say("عدد الألوان", "How many colours"))
                ->check(CLI::Range(1, 256))
                ->capture_default_str();
            return [count](Run& run) {
              each_photo(run, [&](const std::filesystem::path& source) {
                // The count is read here, when the job runs, so it is the parsed value and not the
                // default.
                const std::vector<tools::PaletteColour> colours =
                    tools::extract_colours(imaging::open_image(source), *count);
                std::string line = core::utf8_string(source.filename()) + ":";
                // Each colour gets its own indented line under the file name; with no colours the
                // record is just the name and a colon.
                for (const tools::PaletteColour& colour : colours) line += "\n  " + tools::swatch_text(colour);
                Record record{source, std::nullopt, true, line, {}};
                // Parsing and dumping again turns the JSON text into compact, single-line form
                // whatever its layout was; text that is not valid JSON would throw here.
                record.extra = {{"colours", nlohmann::json::parse(tools::palette_json(colours)).dump()}};
                return record;
              });
            };
          }};
}

}  // namespace kelvaro::cli
