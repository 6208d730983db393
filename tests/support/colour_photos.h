// Photos with colour profiles for tests, made with Little CMS, libjpeg and
// libpng, and the colour difference a viewer would see.
#pragma once

#include <cstdio>  // before jpeglib.h
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>

#include "imaging/image.h"

namespace kelvaro::testing {

// An ICC profile as bytes; Little CMS closes what it opened.
inline std::string profile_bytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Display P3: the P3 primaries, D65 white and sRGB's tone curve, as phones write it.
inline std::string display_p3_icc() {
  const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY white{0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  const std::string icc = profile_bytes(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return icc;
}

// Adobe RGB (1998): wider greens, D65 white, gamma 563/256.
inline std::string adobe_rgb_icc() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY white{0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  const std::string icc = profile_bytes(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return icc;
}

// A grey profile with a straight (linear) tone curve.
inline std::string linear_grey_icc() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
  const std::string icc = profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return icc;
}

inline std::string srgb_icc() { return profile_bytes(cmsCreate_sRGBProfile()); }

// The pixels of an RGB picture from its profile to sRGB by Little CMS's own
// perceptual conversion: what a colour-managed viewer shows.
inline imaging::Image reference_srgb(const imaging::Image& picture, const std::string& icc) {
  cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  imaging::Image out = imaging::Image::blank(picture.width(), picture.height(), imaging::Mode::RGB);
  for (int y = 0; y < picture.height(); ++y) {
    cmsDoTransform(t, picture.pixels.ptr(y), out.pixels.ptr(y), static_cast<cmsUInt32Number>(picture.width()));
  }
  cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  return out;
}

// CIEDE2000 between two sRGB colours.
inline double delta_e(const cv::Vec3b& a, const cv::Vec3b& b) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCIELab la{}, lb{};
  cmsDoTransform(t, a.val, &la, 1);
  cmsDoTransform(t, b.val, &lb, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  return cmsCIE2000DeltaE(&la, &lb, 1, 1, 1);
}

// A baseline JPEG of 8-bit samples in the colour space given (RGB, grey or
// CMYK), stored as stored (JCS_UNKNOWN: libjpeg's default for it), at the
// quality given without chroma halving, with icc in APP2 markers when given.
inline std::string jpeg_of(const cv::Mat& samples, J_COLOR_SPACE in, J_COLOR_SPACE stored,
                           const std::string& icc, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(samples.cols);
  c.image_height = static_cast<JDIMENSION>(samples.rows);
  c.input_components = samples.channels();
  c.in_color_space = in;
  jpeg_set_defaults(&c);
  if (stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, stored);
  jpeg_set_quality(&c, quality, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  if (!icc.empty()) {
    jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.data()), static_cast<unsigned>(icc.size()));
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[] = {const_cast<JSAMPLE*>(samples.ptr<JSAMPLE>(static_cast<int>(c.next_scanline)))};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// An RGB or grey picture as a JPEG of quality 100 carrying icc.
inline std::string jpeg_with_profile(const imaging::Image& picture, const std::string& icc) {
  const bool grey = picture.pixels.channels() == 1;
  return jpeg_of(picture.pixels, grey ? JCS_GRAYSCALE : JCS_RGB, JCS_UNKNOWN, icc, 100);
}

// An 8-bit RGB PNG carrying icc in its iCCP chunk.
inline std::string png_with_profile(const imaging::Image& picture, const std::string& icc) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()), static_cast<png_uint_32>(picture.height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_iCCP(png, info, "P3", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(icc.data()),
               static_cast<png_uint_32>(icc.size()));
  png_write_info(png, info);
  for (int y = 0; y < picture.height(); ++y) png_write_row(png, picture.pixels.ptr(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace kelvaro::testing
