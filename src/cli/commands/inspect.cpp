// kelvaro inspect: what each photo gives away (place, device, date), the
// metadata remover's table, so a folder can be checked before it is shared.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "jobs/exif_remover.h"

namespace kelvaro::cli {

Command inspect_command() {
  return {"inspect", "اعرض اللي في كل صورة: المكان والجهاز والتاريخ", "Show what each photo carries: place, device, date",
          [](CLI::App&) -> Job {
            return [](Run& run) {
              int with_location = 0;
              each_photo(run, [&](const std::filesystem::path& source) {
                const tools::PhotoInfo info = tools::photo_info(core::utf8_string(source));
                if (!info.location.empty()) ++with_location;
                // As the page's table shows it: an empty text as "—".
                auto shown = [](const std::string& text) { return text.empty() ? std::string("—") : text; };
                Record record{source, std::nullopt, true,
                              core::utf8_string(source.filename()) + " — الموقع: " + shown(info.location) +
                                  " — الجهاز: " + shown(info.device) + " — التاريخ: " + shown(info.date),
                              {}};
                record.extra = {{"location", nlohmann::json(info.location).dump()},
                                {"device", nlohmann::json(info.device).dump()},
                                {"date", nlohmann::json(info.date).dump()}};
                return record;
              });
              run.report.note(tools::inspection_status(with_location));
            };
          }};
}

}  // namespace kelvaro::cli
