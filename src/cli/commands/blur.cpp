// kelvaro blur: boxes of each photo hidden as the blurring page hides a box
// dragged over it, written beside the photo as "<name> - متموهة.jpg".
#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "jobs/blur_areas.h"

namespace kelvaro::cli {

namespace {

const std::vector<std::string> MODE_NAMES = {"blur", "pixelate", "black"};
constexpr tools::Hiding MODES[] = {tools::Hiding::blur, tools::Hiding::pixelate, tools::Hiding::black};

struct Box {
  cv::Rect rect;
  tools::Hiding how = tools::Hiding::blur;
};

// "X,Y,W,H" in pixels of the upright photo, then ":mode" if not the blur.
Box parse_box(const std::string& text) {
  const auto bad = [&] { return UsageError("--box " + text + " (X,Y,W,H[:blur|pixelate|black])"); };
  Box box;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos) box.how = MODES[choice(text.substr(colon + 1), MODE_NAMES, "--box")];
  const std::string numbers = text.substr(0, colon);
  int v[4] = {};
  const char* at = numbers.data();
  const char* end = numbers.data() + numbers.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at == end || *at != ',') throw bad();
      ++at;
    }
    const auto [next, ec] = std::from_chars(at, end, v[i]);
    if (ec != std::errc() || next == at) throw bad();
    at = next;
  }
  if (at != end || v[2] <= 0 || v[3] <= 0) throw bad();
  box.rect = cv::Rect(v[0], v[1], v[2], v[3]);
  return box;
}

}  // namespace

Command blur_command() {
  return {"blur", "تمويه مربعات في الصور: تغبيش أو بكسلة أو أسود", "Blur, pixelate or black out boxes of photos",
          [](CLI::App& sub) -> Job {
            auto texts = std::make_shared<std::vector<std::string>>();
            sub.add_option("--box", *texts,
                           say("مربع بالبكسل X,Y,W,H وبعده :blur أو :pixelate أو :black (التغبيش لو مش مكتوب)؛ "
                               "ينفع أكتر من واحد",
                               "A box in pixels, X,Y,W,H, then :blur, :pixelate or :black (blur when not given); "
                               "may be given several times"))
                ->type_name("X,Y,W,H[:MODE]")
                ->allow_extra_args(false)  // one box a --box: the photos follow
                ->required();
            return [texts](Run& run) {
              std::vector<Box> boxes;
              for (const std::string& text : *texts) boxes.push_back(parse_box(text));
              const core::Sources chosen = keep_all(run);
              each_photo(run, [&](const std::filesystem::path& source) {
                imaging::Image picture = imaging::flatten(imaging::open_image(source), cv::Scalar::all(255));
                // In the order given, each on what the ones before left, as
                // boxes dragged one after another; parts outside are dropped.
                for (const Box& box : boxes) tools::hide_box(picture, box.rect, box.how);
                std::filesystem::path target =
                    source.parent_path() / core::utf8_path(tools::blurred_name(source));
                if (run.out) target = *run.out / target.filename();
                const std::filesystem::path written = chosen.write(target, imaging::encode_as(picture, target, 95));
                return Record{source, written, true,
                              core::utf8_string(source.filename()) + " ← " + core::utf8_string(written.filename()), {}};
              });
            };
          }};
}

}  // namespace kelvaro::cli
