#include "tools/passport_photo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "core/outputs.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "imaging/resample.h"
#include "model/background_model.h"
#include "tk/dialogs.h"
#include "ui/blocks.h"
#include "ui/take_photos.h"
#include "ui/file_list.h"
#include "ui/run_bg.h"

namespace kelvaro::tools {

namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::Mode;

// Photos are cut out at most this large on either side.
constexpr int CUT_OUT_LIMIT = 1600;

// The preview fits in this box.
constexpr imaging::Size PREVIEW_BOX = {260, 340};

// Floor division, also for negative numerators.
int floor_div(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A mask pixel is one whose alpha is above this.
constexpr std::uint8_t MASK_ALPHA = 128;

// Fills the part of a rectangle that lies on the picture.
void fill(cv::Mat& pixels, cv::Rect rect, const cv::Scalar& colour) {
  rect &= cv::Rect(0, 0, pixels.cols, pixels.rows);
  if (!rect.empty()) pixels(rect).setTo(colour);
}

bool is_jpeg_name(const fs::path& path) {
  std::string ext = core::utf8_string(path.extension());
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".jpeg";
}

using Pair = std::vector<std::string>;

}  // namespace

int passport_pixels(double mm) { return static_cast<int>(std::lround(mm / 25.4 * PASSPORT_DPI)); }

imaging::Size passport_size(std::string_view label) {
  for (const auto& s : PASSPORT_SIZES)
    if (label == s.label) return {passport_pixels(s.width_mm), passport_pixels(s.height_mm)};
  throw imaging::ImageError("مقاس مش معروف: " + std::string(label));
}

imaging::Size paper_size(std::string_view text) {
  const PassportSize& paper =
      text.starts_with(PHOTO_PAPER_PREFIX) ? PASSPORT_PAPERS[0] : PASSPORT_PAPERS[1];
  return {passport_pixels(paper.width_mm), passport_pixels(paper.height_mm)};
}

Head guess_head(const Image& cut) {
  const cv::Mat& px = cut.pixels;
  const int w = px.cols, h = px.rows;
  const int step = px.channels();
  const int alpha = imaging::has_alpha(cut.mode) ? step - 1 : -1;

  // The extent of the mask in one row; false when the row holds none of it.
  auto extent = [&](int y, int& first, int& last) {
    if (alpha < 0) {  // no alpha: every pixel counts as opaque
      first = 0;
      last = w - 1;
      return w > 0;
    }
    const std::uint8_t* row = px.ptr<std::uint8_t>(y) + alpha;
    first = -1;
    for (int x = 0; x < w; ++x)
      if (row[x * step] > MASK_ALPHA) {
        first = x;
        break;
      }
    if (first < 0) return false;
    for (last = w - 1; row[last * step] <= MASK_ALPHA;) --last;
    return true;
  };

  int first = 0, last = 0;
  int top = -1;
  for (int y = 0; y < h && top < 0; ++y)
    if (extent(y, first, last)) top = y;
  if (top < 0) return {w / 2.0, 0, w / 3.0};

  // Scan down from the crown. A row much narrower than the widest so far,
  // once well below the crown, is the neck; a much wider one is shoulders.
  struct Recorded {
    int width;
    double centre;
  };
  std::vector<Recorded> rows;
  int best = 0;
  const int end = std::min(h, top + h / 2);
  for (int y = top; y < end; ++y) {
    int width = 0;
    double centre = 0;
    if (extent(y, first, last)) {
      width = last - first;
      centre = first + width / 2.0;
    }
    const int below = y - top;
    const bool grown = below > 0.6 * best;
    if (best > 0 && grown && width < 0.8 * best) break;
    if (best > 0 && width > 1.45 * best && below > 0.8 * best) break;
    best = std::max(best, width);
    rows.push_back({width, centre});
  }

  const double hw = best > 0 ? best : w / 3.0;
  std::vector<double> centres;
  for (const Recorded& r : rows)
    if (r.width > 0.6 * hw) centres.push_back(r.centre);
  double cx = w / 2.0;
  if (!centres.empty()) {
    std::sort(centres.begin(), centres.end());
    const size_t n = centres.size();
    cx = n % 2 ? centres[n / 2] : (centres[n / 2 - 1] + centres[n / 2]) / 2;
  }
  return {cx, static_cast<double>(top), hw};
}

PassportCrop passport_crop(const Head& head, imaging::Size target, double zoom, double dx,
                           double dy) {
  PassportCrop crop;
  const double head_height = 1.35 * head.width;
  crop.height = head_height / 0.62 / zoom;
  crop.width = crop.height * target.width / target.height;
  crop.y0 = head.top - 0.1 * crop.height + dy * crop.height;
  crop.x0 = head.cx - crop.width / 2 + dx * crop.width;
  // A cut-out of a few pixels could leave an empty canvas; keep one pixel.
  crop.canvas_width = std::max(1, static_cast<int>(crop.width));
  crop.canvas_height = std::max(1, static_cast<int>(crop.height));
  crop.paste_x = static_cast<int>(-crop.x0);
  crop.paste_y = static_cast<int>(-crop.y0);
  return crop;
}

Image render_passport(const Image& cut, const Head& head, imaging::Size target, double zoom,
                      double dx, double dy, const std::string& bg_colour) {
  const cv::Scalar bg = imaging::parse_colour(bg_colour, Mode::RGB);
  const PassportCrop crop = passport_crop(head, target, zoom, dx, dy);
  Image canvas = Image::blank(crop.canvas_width, crop.canvas_height, Mode::RGB, bg);

  // Only the part of the cut-out that lands on the canvas is flattened on
  // the background: the rest would be cut off by the paste anyway.
  const cv::Rect on_canvas = cv::Rect(crop.paste_x, crop.paste_y, cut.width(), cut.height()) &
                             cv::Rect(0, 0, canvas.width(), canvas.height());
  if (!on_canvas.empty()) {
    const Image under{cut.pixels(on_canvas - cv::Point(crop.paste_x, crop.paste_y)), cut.mode, {}};
    imaging::flatten(under, bg).pixels.copyTo(canvas.pixels(on_canvas));
  }
  return imaging::resize(canvas, target.width, target.height, imaging::Filter::lanczos);
}

PrintSheet print_sheet(const Image& photo, imaging::Size paper) {
  Image converted;
  if (photo.mode != Mode::RGB) converted = imaging::convert(photo, Mode::RGB);
  const Image& rgb = photo.mode == Mode::RGB ? photo : converted;
  const int w = rgb.width(), h = rgb.height();
  PrintSheet sheet;
  sheet.image = Image::blank(paper.width, paper.height, Mode::RGB, cv::Scalar::all(255));
  sheet.columns = std::max(1, floor_div(paper.width - SHEET_GAP, w + SHEET_GAP));
  sheet.rows = std::max(1, floor_div(paper.height - SHEET_GAP, h + SHEET_GAP));
  sheet.ox = floor_div(paper.width - sheet.columns * (w + SHEET_GAP) + SHEET_GAP, 2);
  sheet.oy = floor_div(paper.height - sheet.rows * (h + SHEET_GAP) + SHEET_GAP, 2);

  cv::Mat& page = sheet.image.pixels;
  const cv::Scalar outline = imaging::parse_colour(SHEET_OUTLINE, Mode::RGB);
  const cv::Rect whole(0, 0, page.cols, page.rows);
  for (int r = 0; r < sheet.rows; ++r) {
    for (int c = 0; c < sheet.columns; ++c) {
      const int x = sheet.ox + c * (w + SHEET_GAP), y = sheet.oy + r * (h + SHEET_GAP);
      const cv::Rect target = cv::Rect(x, y, w, h) & whole;
      if (!target.empty())
        rgb.pixels(cv::Rect(target.x - x, target.y - y, target.width, target.height))
            .copyTo(page(target));
      // The cutting line, one pixel outside the photo on every side.
      fill(page, {x - 1, y - 1, w + 2, 1}, outline);
      fill(page, {x - 1, y + h, w + 2, 1}, outline);
      fill(page, {x - 1, y - 1, 1, h + 2}, outline);
      fill(page, {x + w, y - 1, 1, h + 2}, outline);
    }
  }
  return sheet;
}

Image passport_cut_out(const fs::path& path) {
  Image photo = imaging::open_image(path);
  if (photo.mode != Mode::RGB) photo = imaging::convert(photo, Mode::RGB);
  const imaging::Size size =
      imaging::fit_within({photo.width(), photo.height()}, {CUT_OUT_LIMIT, CUT_OUT_LIMIT});
  if (size.width != photo.width() || size.height != photo.height())
    photo = imaging::resize(photo, size.width, size.height, imaging::Filter::bicubic);
  return model::cut_out(photo);
}

void save_for_print(const Image& image, const fs::path& path) {
  if (!is_jpeg_name(path)) {
    imaging::save_image(image, path, 95);
    return;
  }
  imaging::JpegOptions options;
  options.quality = 95;
  options.dpi = PASSPORT_DPI;
  core::write_file_atomic(path, imaging::encode_jpeg(image, options));
}

// ---------------------------------------------------------------- the page

void PassportPhoto::build(const tk::Widget& parent) {
  auto& app = tk::App::current();
  ui::header(parent, NAME,
             "صورة عادية من الموبايل ← صورة باسبور أو كارنيه بخلفية بيضا ومقاس مظبوط، وورقة "
             "طباعة فيها كذا صورة (وفّر فلوس الاستوديو).");

  tk::Widget body = tk::Widget::create("ttk::frame", parent);
  body.pack({{"-fill", "both"}, {"-expand", 1}});
  tk::Widget column = tk::Widget::create("ttk::frame", body);
  column.pack({{"-side", "right"}, {"-fill", "both"}, {"-expand", 1}});

  file.emplace(ui::pick_file_row(column, "الصورة:", ui::IMAGES()));
  file->trace_write([this] { load(); });

  std::vector<std::string> sizes, papers;
  for (const auto& s : SIZES) sizes.emplace_back(s.label);
  for (const auto& p : PAPERS) papers.emplace_back(p.label);
  size.emplace(sizes.front());

  tk::Widget r = ui::row(column);
  tk::Widget::create("ttk::label", r, {{"-text", "المقاس:"}}).pack({{"-side", "right"}});
  tk::Widget::create(
      "ttk::combobox", r,
      {{"-textvariable", size->name()}, {"-values", sizes}, {"-state", "readonly"}, {"-width", 22}})
      .pack({{"-side", "right"}, {"-padx", 6}});
  tk::Widget::create("ttk::label", r, {{"-text", "الخلفية:"}}).pack({{"-side", "right"}});
  bg_btn = tk::Widget::create(
      "button", r,
      {{"-text", "   "},
       {"-bg", bg},
       {"-relief", "solid"},
       {"-bd", 1},
       {"-command", app.command([this](const auto&) { pick_bg(); }, "pick_bg")}});
  bg_btn.pack({{"-side", "right"}, {"-padx", 4}});

  tk::Widget::create("ttk::label", column,
                     {{"-text", "ظبّط القص لو محتاج:"}, {"-style", "Desc.TLabel"}})
      .pack({{"-anchor", "e"}, {"-pady", Pair{"8", "0"}}});

  zoom.emplace(1.0);
  dx.emplace(0.0);
  dy.emplace(0.0);
  const std::string moved = app.command([this](const auto&) { preview(); }, "preview");
  auto slider = [&](const char* label, const tk::DoubleVar& variable, double from, double to) {
    tk::Widget line = ui::row(column, 2);
    tk::Widget::create("ttk::label", line, {{"-text", label}, {"-width", 12}})
        .pack({{"-side", "right"}});
    tk::Widget scale = tk::Widget::create("ttk::scale", line,
                                          {{"-from", from},
                                           {"-to", to},
                                           {"-orient", "horizontal"},
                                           {"-length", 220},
                                           {"-variable", variable.name()},
                                           {"-command", moved}});
    scale.pack({{"-side", "right"}});
    return scale;
  };
  zoom_scale = slider("تقريب", *zoom, 0.6, 1.6);
  dy_scale = slider("لفوق/لتحت", *dy, -0.3, 0.3);
  dx_scale = slider("يمين/شمال", *dx, -0.3, 0.3);

  sheet.emplace(papers.front());
  tk::Widget paper_row = ui::row(column);
  tk::Widget::create("ttk::label", paper_row, {{"-text", "ورقة الطباعة:"}})
      .pack({{"-side", "right"}});
  tk::Widget::create("ttk::combobox", paper_row,
                     {{"-textvariable", sheet->name()},
                      {"-values", papers},
                      {"-state", "readonly"},
                      {"-width", 16}})
      .pack({{"-side", "right"}, {"-padx", 6}});

  tk::Widget actions = ui::row(column, 8);
  save_one_button = tk::Widget::create(
      "ttk::button", actions,
      {{"-text", "احفظ صورة واحدة"},
       {"-command", app.command([this](const auto&) { save(false); }, "save_one")}});
  save_one_button.pack({{"-side", "right"}});
  save_sheet_button = tk::Widget::create(
      "ttk::button", actions,
      {{"-text", "احفظ ورقة الطباعة"},
       {"-style", "Accent.TButton"},
       {"-command", app.command([this](const auto&) { save(true); }, "save_sheet")}});
  save_sheet_button.pack({{"-side", "right"}, {"-padx", 6}});

  status = ui::status_line(column);
  // One photo: of several dropped or pasted, the first is taken.
  ui::take_photos(parent, {[this](const std::vector<std::string>& images) { file->set(images.front()); },
                           ui::note_in(status)});

  prev = tk::Widget::create("label", body, {{"-bg", "#e5e7eb"}, {"-width", 30}, {"-height", 16}});
  prev.pack({{"-side", "left"}, {"-padx", 8}});

  size->trace_write([this] { preview(); });
  cut.reset();
}

void PassportPhoto::pick_bg() {
  if (auto chosen = tk::dialogs().choose_colour(bg_btn, bg, "")) {
    bg = *chosen;
    bg_btn.configure({{"-bg", bg}});
    preview();
  }
}

void PassportPhoto::load() {
  const std::string path = file->get();
  std::error_code ec;
  if (path.empty() || !fs::exists(core::utf8_path(path), ec)) return;
  status.configure({{"-text", "بيشيل الخلفية... (أول مرة بتاخد وقت)"}});
  ui::run_bg<Image>(
      prev, [path] { return passport_cut_out(core::utf8_path(path)); },
      [this](ui::Outcome<Image> outcome) {
        if (!outcome.ok()) {
          status.configure({{"-text", "✖ " + outcome.error}});
          return;
        }
        cut = std::move(*outcome.value);
        guess();
        status.configure({{"-text", "✔ جاهز — لو القص محتاج تظبيط استخدم الأشرطة"}});
        preview();
      });
}

void PassportPhoto::guess() { head = guess_head(*cut); }

Image PassportPhoto::render() const {
  return render_passport(*cut, *head, passport_size(size->get()), zoom->get(), dx->get(), dy->get(),
                         bg);
}

void PassportPhoto::preview() {
  if (!cut) return;
  ui::Shown shown = ui::photo_of(render(), PREVIEW_BOX);
  prev.configure({{"-image", shown.photo->name()}, {"-width", 0}, {"-height", 0}});
  photo = std::move(shown);
}

void PassportPhoto::save(bool sheet_wanted) {
  if (!cut) {
    tk::dialogs().info(prev, "تنبيه", "اختار الصورة الأول");
    return;
  }
  const Image one = render();
  const tk::FileTypes types = {{"JPG", "*.jpg"}};

  auto ask = [&](const char* initial_name) -> std::optional<fs::path> {
    auto chosen = tk::dialogs().save_file(prev, {"", types, ".jpg", initial_name});
    if (!chosen) return std::nullopt;
    fs::path path = core::utf8_path(*chosen);
    if (!path.has_extension()) path += ".jpg";
    // The dialog may have been pointed at the photo itself: that one stays.
    return core::Sources::from_utf8({file->get()}).output_for(path);
  };

  if (!sheet_wanted) {
    auto path = ask("صورة شخصية.jpg");
    if (!path) return;
    save_for_print(one, *path);
    ui::open_path(*path);
    return;
  }

  const PrintSheet page = print_sheet(one, paper_size(sheet->get()));
  auto path = ask("ورقة صور للطباعة.jpg");
  if (!path) return;
  save_for_print(page.image, *path);
  status.configure(
      {{"-text", "✔ " + std::to_string(page.columns * page.rows) +
                     " صورة في الورقة — اطبعها بالمقاس الحقيقي (100%) من غير «ملء الصفحة»"}});
  ui::open_path(*path);
}

}  // namespace kelvaro::tools
