// Arabic text drawn into pictures, against Pillow with libraqm doing the same
// drawing. Each contender runs as its own process; the figures are its wall
// time and processor time (cpu_ms). At the end, the ratios of the medians
// (Pillow's time over ours) on one line each.
//
//   meme/*   a 4000 x 3000 JPEG made here, turned into a meme with two
//            two-line captions in the outline look and written as a JPEG of
//            quality 95 (`kelvaro meme`, bench/meme_pillow.py)
//   fonts/*  the installed fonts listed with the Arabic filter and up to 150
//            sample rows drawn (kelvaro-bench-fonts, bench/fonts_pillow.py,
//            which reads the list of all installed font files and opens
//            each; ours opens only those whose character map, in
//            fontconfig's cache, has the test's letters)
//
// A contender whose program is missing (Pillow, libraqm) is reported as
// skipped, never as a failure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/encode.h"
#include "imaging/image.h"
#include "platform/fonts.h"
#include "text/image_text.h"

namespace fs = std::filesystem;
using namespace kelvaro;
using namespace kelvaro::bench;

namespace {

// Two captions that wrap to two lines each at 1400 pixels wide.
const std::string TOP = "لما تقول هنام بدري عشان عندك شغل الصبح بدري";
const std::string BOTTOM = "والساعة بقت 4 الفجر وانت لسه بتتفرج على فيديوهات";
const std::string SAMPLE = "خصم 50% على كل المنتجات";

std::map<std::string, std::vector<double>> seconds;  // every run of each contender

void add(const std::string& name, const std::string& missing, const std::vector<std::string>& argv, int reps) {
  add_contender(name, missing, reps, [name, argv](benchmark::State& state) {
    Usage usage;
    for (auto _ : state) {
      const auto f = run_or_skip(state, argv);
      if (!f) break;
      state.SetIterationTime(f->seconds);
      seconds[name].push_back(f->seconds);
      usage.add(*f);
    }
    usage.report(state);
  });
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A photo-like 4000 x 3000 JPEG: smooth colour with fine detail.
fs::path make_photo() {
  imaging::Image im = imaging::Image::blank(4000, 3000, imaging::Mode::RGB);
  cv::randu(im.pixels, cv::Scalar::all(0), cv::Scalar::all(40));
  for (int y = 0; y < 3000; ++y) {
    auto* row = im.pixels.ptr<cv::Vec3b>(y);
    for (int x = 0; x < 4000; ++x) row[x] += cv::Vec3b(x * 200 / 4000, y * 200 / 3000, 120);
  }
  const fs::path path = scratch / "photo.jpg";
  imaging::save_image(im, path, 90);
  return path;
}

// The file our caption font resolves to, so that Pillow draws with the same.
std::string caption_font_file() {
  const std::string family = text::font(126, true).name();
  const std::string command = "fc-match -f '%{file}' '" + family + ":bold'";
  std::string file;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) file += buf;
    pclose(p);
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_scratch()) return 1;
  const std::string bin = here();
  const std::string ours = bin + "/kelvaro", fonts = bin + "/kelvaro-bench-fonts";
  const std::string python = "/usr/bin/python3";
  const std::string sh = "/bin/sh";
  std::string pillow_missing;
  if (!fs::exists(python)) {
    pillow_missing = "no python3";
  } else if (std::system((python + " -c \"from PIL import features; import sys; "
                                   "sys.exit(0 if features.check('raqm') else 1)\" 2>/dev/null").c_str()) != 0) {
    pillow_missing = "Pillow with libraqm missing (python3-pil, libraqm0)";
  }

  const fs::path photo = make_photo();
  const std::string font_file = caption_font_file();
  const fs::path out = scratch / "out";
  fs::create_directories(out);
  add("meme/kelvaro", fs::exists(ours) ? "" : ours + " missing",
      {ours, "meme", "--top", TOP, "--bottom", BOTTOM, "--out", out.string(), photo.string()}, 7);
  add("meme/pillow_raqm", pillow_missing,
      {python, KELVARO_BENCH_DIR "/meme_pillow.py", font_file, TOP, BOTTOM, (scratch / "pillow.jpg").string(),
       photo.string()},
      7);

  // Both listings go through the installed fonts in the same order.
  const fs::path list = scratch / "fonts.txt";
  {
    std::ofstream l(list);
    for (const fs::path& p : platform::installed_font_files()) l << p.string() << "\n";
  }
  add("fonts/kelvaro", fs::exists(fonts) ? "" : fonts + " missing", {fonts, SAMPLE}, 5);
  add("fonts/pillow_raqm", pillow_missing,
      {sh, "-c", python + " " KELVARO_BENCH_DIR "/fonts_pillow.py '" + SAMPLE + "' < '" + list.string() + "'"}, 5);

  benchmark::AddCustomContext("load_before", load_average());
  benchmark::AddCustomContext("caption_font", font_file);
  if (!run_benchmarks(argc, argv)) return 1;
  auto ratio = [](const char* what, const std::string& theirs, const std::string& mine) {
    const double a = median(seconds[theirs]), b = median(seconds[mine]);
    if (a > 0 && b > 0) {
      std::fprintf(stderr, "%s: ours %.0f ms, %s %.0f ms, ratio %.2f\n", what, b * 1e3, theirs.c_str(), a * 1e3, a / b);
    }
  };
  ratio("meme", "meme/pillow_raqm", "meme/kelvaro");
  ratio("fonts", "fonts/pillow_raqm", "fonts/kelvaro");
  return finish();
}
