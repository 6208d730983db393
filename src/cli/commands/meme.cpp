// kelvaro meme: each photo with captions above and below, as the meme page
// draws it, as "<name> - ميم.jpg" beside the photo.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "imaging/encode.h"
#include "jobs/meme.h"

namespace kelvaro::cli {

namespace {

// The order counts: the job compares the position that choice() gives in this list with 1 to turn
// the bands on.
const std::vector<std::string> LOOK_NAMES = {"outline", "band"};
// Each entry doubles as the file extension once a dot is put before it.
const std::vector<std::string> FORMAT_NAMES = {"jpg", "png"};

struct Options {
  tools::MemeSettings meme;
  std::string look = "outline", format = "jpg";
};

}  // namespace

// The options are registered first and the returned job runs later, so the two share one Options
// object. CLI11 keeps references to its fields and fills them while parsing, after this setup
// function has returned; the shared pointer held by the job keeps them alive until then.
Command meme_command() {
  return {"meme", "ميم: كلام فوق وتحت الصورة", "Meme: captions above and below each photo", [](CLI::App& sub) -> Job {
            auto o = std::make_shared<Options>();
            sub.add_option("--top", o->meme.top, say("الكلام اللي فوق", "Upper caption"))->capture_default_str();
            sub.add_option("--bottom", o->meme.bottom, say("الكلام اللي تحت", "Lower caption"))
                ->capture_default_str();
            sub.add_option("--size", o->meme.size,
                           say("حجم الخط بالنسبة المئوية من عرض الصورة", "Font size in percent of the picture width"))
                ->check(CLI::Range(tools::MEME_SMALLEST_SIZE, tools::MEME_LARGEST_SIZE))
                ->capture_default_str();
            sub.add_option("--look", o->look,
                           say("الشكل: outline أبيض بحدود سودا فوق الصورة، band شريط أبيض فوق وتحت",
                               "Look: outline (white with a black outline over the photo) or band (white bands)"))
                ->check(CLI::IsMember(LOOK_NAMES, CLI::ignore_case))
                ->capture_default_str();
            sub.add_option("--format", o->format, say("صيغة الحفظ", "File format"))
                ->check(CLI::IsMember(FORMAT_NAMES, CLI::ignore_case))
                ->capture_default_str();
            return [o](Run& run) {
              // Works on a copy, because the look arrives as text and becomes the band flag only
              // here.
              tools::MemeSettings settings = o->meme;
              settings.band = choice(o->look, LOOK_NAMES, "--look") == 1;
              // check() validates without rewriting, so "PNG" stays as typed; taking the extension
              // from the list gives ".png" whichever case was used.
              const std::string extension = "." + FORMAT_NAMES[choice(o->format, FORMAT_NAMES, "--format")];
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                std::filesystem::path target = tools::meme_output(source, extension);
                // With an output folder only the folder changes; the file name stays the one
                // meme_output() made from the photo.
                if (run.out) target = *run.out / target.filename();
                const imaging::Image meme = tools::meme_of_file(source, settings);
                // The record reports the path write() returns rather than the one asked for, so
                // the line shown names the file as written.
                const std::filesystem::path written = chosen.write(target, imaging::encode_as(meme, target, 95));
                return Record{source, written, true,
                              core::utf8_string(source.filename()) + " ← " + core::utf8_string(written.filename()), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
