/*
 * Decides whether an ICC profile already means sRGB, builds RGB profiles from primaries and a tone
 * curve, and converts pixels to sRGB with Little CMS. Both conversions take the same path: open
 * the profile, compare its colour space with the pixels', build a transform, then hand the rows to
 * apply. A step that fails ends in an early return, which leaves a grey or RGB picture and its
 * profile as they were and gives an empty matrix for CMYK. Handles sit in unique_ptrs with the
 * matching Little CMS deleters, so those returns release them too.
 */
#include "imaging/colour_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <lcms2.h>

#include "core/workers.h"

namespace kelvaro::imaging {

namespace {

struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
struct TransformFree {
  void operator()(void* p) const { cmsDeleteTransform(p); }
};
using Transform = std::unique_ptr<void, TransformFree>;
struct CurveFree {
  void operator()(cmsToneCurve* p) const { cmsFreeToneCurve(p); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

Profile open_profile(std::string_view icc) {
  if (icc.empty()) return nullptr;
  return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// The sRGB tone curve, IEC 61966-2-1, as Little CMS's parametric type 4.
Curve srgb_curve() {
  const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// A grey profile with sRGB's white and tone curve: grey pictures stay grey.
Profile srgb_grey() {
  const Curve curve = srgb_curve();
  return Profile(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
}

bool near(const cmsCIEXYZ* a, const cmsCIEXYZ& b) {
  constexpr double TOLERANCE = 0.003;
  return a != nullptr && std::abs(a->X - b.X) < TOLERANCE && std::abs(a->Y - b.Y) < TOLERANCE &&
         std::abs(a->Z - b.Z) < TOLERANCE;
}

bool srgb_tones(const cmsToneCurve* curve) {
  if (curve == nullptr) return false;
  // Samples 1/16 to 1 in equal steps. At v = 0.5 sRGB gives 0.214; a linear curve gives 0.5 and
  // the inverse BT.709 curve about 0.260, so both fail, while a plain gamma of 2.2 gives 0.218 and
  // passes.
  for (int i = 1; i <= 16; ++i) {
    const double v = i / 16.0;
    if (std::abs(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v)) - srgb_decode(v)) > 0.01) {
      return false;
    }
  }
  return true;
}

// sRGB's colorants as an ICC profile stores them (adapted to D50).
struct SrgbColorants {
  cmsCIEXYZ red{}, green{}, blue{};
  // The values are copied because cmsReadTag returns pointers to memory the profile owns, and the
  // profile closes when this constructor ends.
  SrgbColorants() {
    const Profile srgb(cmsCreate_sRGBProfile());
    red = *static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), cmsSigRedColorantTag));
    green = *static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), cmsSigGreenColorantTag));
    blue = *static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), cmsSigBlueColorantTag));
  }
};

bool names_srgb(void* profile) {
  // Zero-filled, so a description that cannot be read leaves an empty string and the answer is
  // false.
  char text[128] = {};
  cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
  return std::strncmp(text, "sRGB", 4) == 0;
}

bool srgb_matrix_shaper(void* profile) {
  if (!cmsIsMatrixShaper(profile)) return false;
  // Built on the first call and shared by later ones; initialising a function's static is
  // thread-safe in C++.
  static const SrgbColorants srgb;
  const auto tag = [&](cmsTagSignature sig) { return static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, sig)); };
  const auto curve = [&](cmsTagSignature sig) { return static_cast<const cmsToneCurve*>(cmsReadTag(profile, sig)); };
  return near(tag(cmsSigRedColorantTag), srgb.red) && near(tag(cmsSigGreenColorantTag), srgb.green) &&
         near(tag(cmsSigBlueColorantTag), srgb.blue) && srgb_tones(curve(cmsSigRedTRCTag)) &&
         srgb_tones(curve(cmsSigGreenTRCTag)) && srgb_tones(curve(cmsSigBlueTRCTag));
}

// The colour space is tested first, so a grey or CMYK profile does not pass on its description
// alone. The name is the fallback for RGB profiles that the numeric comparison turns down, such as
// table-based ones.
bool srgb(void* profile) {
  return cmsGetColorSpace(profile) == cmsSigRgbData && (srgb_matrix_shaper(profile) || names_srgb(profile));
}

// Runs the transform over every row, in bands on the worker pool: a
// 12-megapixel photo is some 40 ms of work for one core.
void apply(void* transform, const cv::Mat& in, cv::Mat& out) {
  constexpr int ROWS_PER_BAND = 256;
  // Rounded up so that a short last band is still counted: 3000 rows give (3000 + 255) / 256 = 12
  // bands, the last one covering rows 2816 to 2999. No rows give no bands.
  const int bands = (in.rows + ROWS_PER_BAND - 1) / ROWS_PER_BAND;
  const auto in_pixel = static_cast<cmsUInt32Number>(in.elemSize());
  const auto out_pixel = static_cast<cmsUInt32Number>(out.elemSize());
  core::parallel_for(bands, [&](int band) {
    const int first = band * ROWS_PER_BAND;
    const int last = std::min(in.rows, first + ROWS_PER_BAND);
    for (int y = first; y < last; ++y) {
      // One line per call, each found through ptr(y), because a matrix may have padding between
      // its rows. Bands write separate rows, so they need no lock; out must already have the size
      // of in.
      cmsDoTransformLineStride(transform, in.ptr(y), out.ptr(y), static_cast<cmsUInt32Number>(in.cols), 1,
                               in_pixel * static_cast<cmsUInt32Number>(in.cols),
                               out_pixel * static_cast<cmsUInt32Number>(out.cols), 0, 0);
    }
  });
}

}  // namespace

bool is_srgb_profile(std::string_view icc) {
  const Profile profile = open_profile(icc);
  return profile && srgb(profile.get());
}

// Primaries come as x, y pairs in the order red, green, blue. An empty string reports every
// failure: an unlisted transfer, a curve or profile that could not be built, or a failed save.
std::string rgb_profile(const double primaries[6], const double white[2], int transfer) {
  Curve curve;
  switch (transfer) {
    case 1:
    case 6:
    case 14:
    case 15: {
      // The inverse of the BT.709 camera curve.
      const cmsFloat64Number params[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      curve.reset(cmsBuildParametricToneCurve(nullptr, 4, params));
      break;
    }
    case 4:
      curve.reset(cmsBuildGamma(nullptr, 2.2));
      break;
    case 5:
      curve.reset(cmsBuildGamma(nullptr, 2.8));
      break;
    case 8:
      curve.reset(cmsBuildGamma(nullptr, 1.0));
      break;
    case 13:
      curve = srgb_curve();
      break;
    default:
      return {};
  }
  if (!curve) return {};
  const cmsCIExyY white_point{white[0], white[1], 1.0};
  const cmsCIExyYTRIPLE colorants{{primaries[0], primaries[1], 1.0},
                                  {primaries[2], primaries[3], 1.0},
                                  {primaries[4], primaries[5], 1.0}};
  // The three channels share one curve, still owned by curve, which is declared before profile and
  // so is freed after it.
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const Profile profile(cmsCreateRGBProfile(&white_point, &colorants, curves));
  cmsUInt32Number size = 0;
  // Saving takes two calls: with a null buffer Little CMS only reports the size needed, and the
  // second call fills a string of that size.
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

namespace detail {

void to_srgb(Image& image) {
  if (image.meta.icc.empty()) return;
  const Profile profile = open_profile(image.meta.icc);
  if (!profile) return;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
  const bool grey_picture = image.mode == Mode::L || image.mode == Mode::LA;
  // Leaves before any transform is built; the sRGB profile stays in image.meta.icc.
  if (space == cmsSigRgbData && !grey_picture && srgb(profile.get())) return;
  const bool alpha = has_alpha(image.mode);
  cmsUInt32Number in_format = 0, out_format = 0;
  Profile target;
  if (space == cmsSigRgbData && !grey_picture) {
    in_format = out_format = alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
    target.reset(cmsCreate_sRGBProfile());
  } else if (space == cmsSigGrayData && grey_picture) {
    in_format = out_format = alpha ? TYPE_GRAYA_8 : TYPE_GRAY_8;
    target = srgb_grey();
  } else {
    // A profile of another kind of colour than the pixels have (a grey one
    // on colour pixels, say) describes nothing we could convert.
    return;
  }
  // Little CMS converts the colour channels only, so alpha needs the copy flag to be carried
  // across.
  const Transform transform(cmsCreateTransform(profile.get(), in_format, target.get(), out_format,
                                               INTENT_PERCEPTUAL, alpha ? cmsFLAGS_COPY_ALPHA : 0));
  if (!transform) return;
  // Cleared only once the transform exists, so the returns above keep the profile with its
  // unconverted pixels. The open profile does not depend on this string: Little CMS copied the
  // bytes when it opened them.
  image.meta.icc.clear();
  // Input and output have the same layout, so the pixels are converted where
  // they lie: no second full-size picture for every photo with a profile.
  apply(transform.get(), image.pixels, image.pixels);
}

cv::Mat cmyk_to_srgb(const cv::Mat& cmyk, bool inverted, const std::string& icc) {
  const Profile profile = open_profile(icc);
  // A null profile also covers an empty icc. The space must be CMYK because the input format below
  // describes four ink channels.
  if (!profile || cmsGetColorSpace(profile.get()) != cmsSigCmykData) return {};
  const Profile srgb_profile(cmsCreate_sRGBProfile());
  // Adobe's CMYK JPEGs hold 255 - ink; Little CMS reads that as "reversed".
  const cmsUInt32Number in_format = inverted ? (TYPE_CMYK_8 | FLAVOR_SH(1)) : TYPE_CMYK_8;
  const Transform transform(cmsCreateTransform(profile.get(), in_format, srgb_profile.get(), TYPE_RGB_8,
                                               INTENT_PERCEPTUAL, 0));
  if (!transform) return {};
  // Three bytes per pixel come out for four going in, so this cannot be done in place as in
  // to_srgb.
  cv::Mat out = big_mat(cmyk.rows, cmyk.cols, CV_8UC3);
  apply(transform.get(), cmyk, out);
  return out;
}

}  // namespace detail

}  // namespace kelvaro::imaging
