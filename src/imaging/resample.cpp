// Separable resampling in fixed point.
//
// Each axis gets a table: for every output index the first source index and
// `taps` weights (int16, scaled by 2^bits, summing to exactly 2^bits, so a
// constant picture stays constant). A pass multiplies 8-bit samples by those
// weights into 32-bit sums, rounds to nearest and clamps to 0..255. The
// picture between the two passes is 8-bit.
//
// The order of the passes is chosen by cost. Vertical first streams: each
// output row is filtered vertically into a line buffer (only the columns the
// horizontal taps reach) and then horizontally, so nothing the size of the
// picture is ever written. Horizontal first (for enlargements) filters only
// the source rows the vertical taps reach into an intermediate picture.
#include "imaging/resample.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/workers.h"
#include "imaging/cpu.h"
#include "imaging/decode.h"  // MAX_PIXELS

#if defined(__SSE2__) || defined(_M_X64)
#define KELVARO_SSE2 1
#include <immintrin.h>
#endif

namespace kelvaro::imaging {
namespace {

// ---------------------------------------------------------------- kernels

double support_of(Filter filter) {
  switch (filter) {
    case Filter::nearest:
      return 0.0;
    case Filter::box:
      return 0.5;
    case Filter::bilinear:
      return 1.0;
    case Filter::bicubic:
      return 2.0;
    case Filter::lanczos:
      return 3.0;
  }
  return 1.0;
}

// sin(pi x) / (pi x), exactly zero at the non-zero integers so that an
// unscaled Lanczos table at whole-pixel offsets is a plain copy.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  if (x == std::floor(x)) return 0.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double kernel(Filter filter, double x) {
  switch (filter) {
    case Filter::nearest:
    case Filter::box:
      return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
    case Filter::bilinear:
      x = std::abs(x);
      return x < 1.0 ? 1.0 - x : 0.0;
    case Filter::bicubic: {
      // Keys' cubic convolution with a = -0.5.
      constexpr double a = -0.5;
      x = std::abs(x);
      if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
      if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
      return 0.0;
    }
    case Filter::lanczos:
      return std::abs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
  return 0.0;
}

// ------------------------------------------------------------ axis tables

struct Axis {
  int n = 0;                   // output size
  int taps = 0;                // weights per output index (zero-padded to the longest)
  int bits = 0;                // weights are scaled by 2^bits
  std::vector<int> start;      // first source index per output index
  std::vector<int16_t> w;      // n * taps
  std::vector<int32_t> pairs;  // w two by two, each pair 4 times: n * (taps + 1) / 2 * 4
  int lo = 0, hi = 0;          // source indices [lo, hi) that any tap reaches

  // Every output is one source sample: a gather, no arithmetic.
  bool single() const { return taps == 1; }
  // ... and the samples are consecutive: a plain crop along this axis.
  bool crop() const {
    if (taps != 1) return false;
    for (int i = 1; i < n; ++i)
      if (start[i] != start[0] + i) return false;
    return true;
  }
};

int clamp_index(double x, int size) {
  if (!(x > 0.0)) return 0;  // also NaN
  if (x >= size - 1.0) return size - 1;
  return static_cast<int>(x);
}

Axis nearest_axis(int in, double b0, double b1, int n) {
  Axis axis;
  axis.n = n;
  axis.taps = 1;
  axis.bits = 14;
  axis.start.resize(n);
  axis.w.assign(n, int16_t{1 << 14});
  const double scale = (b1 - b0) / n;
  for (int i = 0; i < n; ++i) axis.start[i] = clamp_index(std::floor(b0 + (i + 0.5) * scale), in);
  const auto [mn, mx] = std::minmax_element(axis.start.begin(), axis.start.end());
  axis.lo = *mn;
  axis.hi = *mx + 1;
  return axis;
}

Axis filter_axis(int in, double b0, double b1, int n, Filter filter) {
  const double scale = (b1 - b0) / n;
  // Reductions widen the kernel so that it covers every source pixel.
  const double stretch = std::max(1.0, std::abs(scale));
  const double support = support_of(filter) * stretch;

  // Normalised weights in double, each output's run stored one after another.
  std::vector<int> first(n), count(n);
  std::vector<size_t> offset(n);
  std::vector<double> weights;
  weights.reserve(static_cast<size_t>(n) *
                  static_cast<size_t>(std::min(2 * support + 2, in + 1.0)));
  double max_weight = 0.0, max_abs_sum = 0.0;
  for (int i = 0; i < n; ++i) {
    // A box may reach past the picture. Samples beyond its edge are taken at
    // the edge: far kernel lobes alone would make a meaningless weighting.
    const double centre = std::clamp(b0 + (i + 0.5) * scale, 0.0, double(in));
    // Source pixels whose centres j + 0.5 lie within the support, clamped to
    // the picture (the missing taps' weight is made up by renormalising).
    const double lo = std::max(0.0, std::ceil(centre - support - 0.5));
    const double hi = std::min(in - 1.0, std::floor(centre + support - 0.5));
    const size_t at = weights.size();
    int j0 = 0;
    if (lo <= hi) {
      j0 = static_cast<int>(lo);
      const int j1 = static_cast<int>(hi);
      for (int j = j0; j <= j1; ++j)
        weights.push_back(kernel(filter, (j + 0.5 - centre) / stretch));
    }
    // Trim zero weights at both ends.
    size_t end = weights.size(), begin = at;
    while (begin < end && weights[begin] == 0.0) ++begin, ++j0;
    while (end > begin && weights[end - 1] == 0.0) --end;
    double sum = 0.0;
    for (size_t k = begin; k < end; ++k) sum += weights[k];
    weights.erase(weights.begin() + end, weights.end());
    weights.erase(weights.begin() + at, weights.begin() + begin);
    if (weights.size() == at || std::abs(sum) < 1e-9) {
      // Nothing left to weigh (cannot happen with the kernels above): fall
      // back to the nearest pixel.
      weights.resize(at);
      weights.push_back(1.0);
      j0 = clamp_index(std::floor(centre), in);
      sum = 1.0;
    }
    double abs_sum = 0.0;
    for (size_t k = at; k < weights.size(); ++k) {
      weights[k] /= sum;
      max_weight = std::max(max_weight, std::abs(weights[k]));
      abs_sum += std::abs(weights[k]);
    }
    max_abs_sum = std::max(max_abs_sum, abs_sum);
    first[i] = j0;
    count[i] = static_cast<int>(weights.size() - at);
    offset[i] = at;
  }

  // The most fraction bits for which every weight fits int16 (with room for
  // the rounding fix-up below, at most half a unit per tap) and no sum of
  // 8-bit samples overflows int32.
  Axis axis;
  axis.n = n;
  const int most_taps = *std::max_element(count.begin(), count.end());
  int bits = 22;
  while (bits > 1 && (max_weight * std::ldexp(1.0, bits) + 0.5 * most_taps + 1.0 > 32767.0 ||
                      (255.0 * max_abs_sum + 1.0) * std::ldexp(1.0, bits) > 2147483647.0))
    --bits;
  axis.bits = bits;
  const int32_t one = int32_t{1} << bits;

  // Quantise, make each run sum to exactly 2^bits, trim taps that became zero.
  std::vector<int32_t> q(weights.size());
  for (int i = 0; i < n; ++i) {
    const size_t at = offset[i];
    const int c = count[i];
    int32_t total = 0;
    int biggest = 0;
    for (int k = 0; k < c; ++k) {
      q[at + k] = static_cast<int32_t>(std::lround(weights[at + k] * one));
      total += q[at + k];
      if (weights[at + k] > weights[at + biggest]) biggest = k;
    }
    q[at + biggest] += one - total;
    int b = 0, e = c;
    while (b < e - 1 && q[at + b] == 0) ++b;
    while (e > b + 1 && q[at + e - 1] == 0) --e;
    offset[i] = at + b;
    first[i] += b;
    count[i] = e - b;
  }

  // One tap count for all, each run shifted left at the far edge so that
  // start + taps never passes the end of the picture.
  axis.taps = *std::max_element(count.begin(), count.end());
  const int taps = axis.taps;
  axis.start.resize(n);
  axis.w.assign(static_cast<size_t>(n) * taps, 0);
  axis.lo = in;
  axis.hi = 0;
  for (int i = 0; i < n; ++i) {
    const int s = std::min(first[i], in - taps);
    const int pad = first[i] - s;
    axis.start[i] = s;
    for (int k = 0; k < count[i]; ++k)
      axis.w[static_cast<size_t>(i) * taps + pad + k] = static_cast<int16_t>(q[offset[i] + k]);
    axis.lo = std::min(axis.lo, s);
    axis.hi = std::max(axis.hi, s + taps);
  }
  return axis;
}

Axis make_axis(int in, double b0, double b1, int n, Filter filter) {
  Axis axis =
      filter == Filter::nearest ? nearest_axis(in, b0, b1, n) : filter_axis(in, b0, b1, n, filter);
  const int taps = axis.taps, npairs = (taps + 1) / 2;
  axis.pairs.resize(static_cast<size_t>(n) * npairs * 4);
  int32_t* out = axis.pairs.data();
  for (int i = 0; i < n; ++i) {
    const int16_t* w = axis.w.data() + static_cast<size_t>(i) * taps;
    for (int k = 0; k < taps; k += 2, out += 4) {
      const uint32_t w0 = static_cast<uint16_t>(w[k]);
      const uint32_t w1 = k + 1 < taps ? static_cast<uint16_t>(w[k + 1]) : 0;
      std::fill_n(out, 4, static_cast<int32_t>(w0 | (w1 << 16)));
    }
  }
  return axis;
}

struct Plan {
  Axis h, v;
};

Plan make_plan(int src_width, int src_height, int width, int height, Filter filter, Box box) {
  const std::string size = std::to_string(width) + "×" + std::to_string(height);
  if (width < 1 || height < 1) throw ImageError("مقاس الصورة المطلوب مش صالح: " + size);
  if (double(width) * height > double(MAX_PIXELS))
    throw ImageError("مقاس الصورة المطلوب كبير أوي: " + size);
  if (src_width < 1 || src_height < 1) throw ImageError("الصورة فاضية");
  if (box.x0 == 0 && box.y0 == 0 && box.x1 == 0 && box.y1 == 0)
    box = {0, 0, double(src_width), double(src_height)};
  for (double v : {box.x0, box.y0, box.x1, box.y1})
    if (!std::isfinite(v)) throw ImageError("حدود القص مش صالحة");
  return {make_axis(src_width, box.x0, box.x1, width, filter),
          make_axis(src_height, box.y0, box.y1, height, filter)};
}

// ------------------------------------------------------------ row kernels

// The 3- and 4-channel SIMD pixel kernels read up to 8 bytes past their last
// tap; they are used only where that stays inside the line.
constexpr int kOverread = 8;

inline uint8_t clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

#if defined(KELVARO_SSE2)
// The vertical pass takes the taps two at a time: the bytes of two rows are
// interleaved and pmaddwd multiplies them by a pair of weights at once.
// rows holds an even number of rows and pairs one weight pair per two rows,
// repeated 8 times (one vector's worth).

void vertical_chunks_sse2(const uint8_t* const* rows, const int32_t* pairs, int npairs, int bits,
                          uint8_t* out, int len) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (bits - 1));
  const __m128i shift = _mm_cvtsi32_si128(bits);
  for (int x = 0;;) {
    if (x + 16 > len) {
      if (x == len) break;
      x = len - 16;  // the last chunk overlaps the one before; same results
    }
    __m128i a0 = round, a1 = round, a2 = round, a3 = round;
    for (int k = 0; k < npairs; ++k) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + x));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + x));
      const __m128i lo = _mm_unpacklo_epi8(r0, r1);
      const __m128i hi = _mm_unpackhi_epi8(r0, r1);
      const __m128i wk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 8 * k));
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wk));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wk));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wk));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wk));
    }
    a0 = _mm_sra_epi32(a0, shift);
    a1 = _mm_sra_epi32(a1, shift);
    a2 = _mm_sra_epi32(a2, shift);
    a3 = _mm_sra_epi32(a3, shift);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
    x += 16;
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define KELVARO_HAVE_AVX2 1
// The same 32 bytes at a time, on processors that have AVX2. The unpacking
// and packing work within 128-bit lanes, so the bytes come back in order.
__attribute__((target("avx2"))) void vertical_chunks_avx2(const uint8_t* const* rows,
                                                          const int32_t* pairs, int npairs,
                                                          int bits, uint8_t* out, int len) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (bits - 1));
  const __m128i shift = _mm_cvtsi32_si128(bits);
  for (int x = 0;;) {
    if (x + 32 > len) {
      if (x == len) break;
      x = len - 32;
    }
    __m256i a0 = round, a1 = round, a2 = round, a3 = round;
    for (int k = 0; k < npairs; ++k) {
      const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k] + x));
      const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k + 1] + x));
      const __m256i lo = _mm256_unpacklo_epi8(r0, r1);
      const __m256i hi = _mm256_unpackhi_epi8(r0, r1);
      const __m256i wk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 8 * k));
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
    }
    a0 = _mm256_sra_epi32(a0, shift);
    a1 = _mm256_sra_epi32(a1, shift);
    a2 = _mm256_sra_epi32(a2, shift);
    a3 = _mm256_sra_epi32(a3, shift);
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packs_epi32(a0, a1), _mm256_packs_epi32(a2, a3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packed);
    x += 32;
  }
}

#endif
#endif

// out[x] = sum_k rows[k][x] * w[k], for x < len (bytes, channels interleaved).
void vertical_row(const uint8_t* const* rows, const int16_t* w, int taps, int bits, uint8_t* out,
                  int len) {
#if defined(KELVARO_SSE2)
  if (len >= 16) {
    // An odd last tap is paired with a copy of its row weighing nothing.
    thread_local std::vector<const uint8_t*> even_rows;
    thread_local std::vector<int32_t> pairs;
    const int npairs = (taps + 1) / 2;
    even_rows.assign(rows, rows + taps);
    if (taps % 2) even_rows.push_back(rows[taps - 1]);
    pairs.resize(static_cast<size_t>(npairs) * 8);
    for (int k = 0; k < npairs; ++k) {
      const uint16_t w0 = static_cast<uint16_t>(w[2 * k]);
      const uint16_t w1 = 2 * k + 1 < taps ? static_cast<uint16_t>(w[2 * k + 1]) : 0;
      std::fill_n(pairs.begin() + 8 * k, 8, static_cast<int32_t>(w0 | (uint32_t{w1} << 16)));
    }
#if defined(KELVARO_HAVE_AVX2)
    if (len >= 32 && have_avx2())
      return vertical_chunks_avx2(even_rows.data(), pairs.data(), npairs, bits, out, len);
#endif
    return vertical_chunks_sse2(even_rows.data(), pairs.data(), npairs, bits, out, len);
  }
#endif
  const int32_t round = int32_t{1} << (bits - 1);
  for (int x = 0; x < len; ++x) {
    int32_t acc = round;
    for (int k = 0; k < taps; ++k) acc += rows[k][x] * w[k];
    out[x] = clamp8(acc >> bits);
  }
}

// One output pixel of the horizontal pass, plain C++.
template <int CN>
inline void horizontal_pixel(const uint8_t* p, const int16_t* w, int taps, int bits, uint8_t* out) {
  int32_t acc[CN];
  for (int c = 0; c < CN; ++c) acc[c] = int32_t{1} << (bits - 1);
  for (int k = 0; k < taps; ++k)
    for (int c = 0; c < CN; ++c) acc[c] += p[k * CN + c] * w[k];
  for (int c = 0; c < CN; ++c) out[c] = clamp8(acc[c] >> bits);
}

#if defined(KELVARO_SSE2)
inline __m128i load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline __m128i finish(__m128i acc, __m128i shift) {
  acc = _mm_sra_epi32(acc, shift);
  acc = _mm_packs_epi32(acc, acc);
  return _mm_packus_epi16(acc, acc);
}

inline void horizontal_pixel_sse1(const uint8_t* p, const int16_t* w, int taps, int bits,
                                  uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = _mm_setzero_si128();
  int k = 0;
  for (; k + 8 <= taps; k += 8) {
    const __m128i px =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), zero);
    acc = _mm_add_epi32(
        acc, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
  }
  for (; k + 4 <= taps; k += 4) {
    const __m128i px = _mm_unpacklo_epi8(load32(p + k), zero);
    acc = _mm_add_epi32(
        acc, _mm_madd_epi16(px, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  int32_t sum = _mm_cvtsi128_si32(acc) + (int32_t{1} << (bits - 1));
  for (; k < taps; ++k) sum += p[k] * w[k];
  out[0] = clamp8(sum >> bits);
}

inline void horizontal_pixel_sse2(const uint8_t* p, const int16_t* w, int taps, int bits,
                                  uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = _mm_setzero_si128();  // c0, c1, c0, c1
  int k = 0;
  for (; k + 4 <= taps; k += 4) {
    __m128i px =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * k)), zero);
    // p0c0 p0c1 p1c0 p1c1 | p2c0 p2c1 p3c0 p3c1 -> p0c0 p1c0 p0c1 p1c1 | ...
    px = _mm_shufflelo_epi16(px, _MM_SHUFFLE(3, 1, 2, 0));
    px = _mm_shufflehi_epi16(px, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i wv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_shuffle_epi32(wv, _MM_SHUFFLE(1, 1, 0, 0))));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  const int32_t round = int32_t{1} << (bits - 1);
  int32_t s0 = _mm_cvtsi128_si32(acc) + round;
  int32_t s1 = _mm_cvtsi128_si32(_mm_srli_si128(acc, 4)) + round;
  for (; k < taps; ++k) {
    s0 += p[2 * k] * w[k];
    s1 += p[2 * k + 1] * w[k];
  }
  out[0] = clamp8(s0 >> bits);
  out[1] = clamp8(s1 >> bits);
}

// 3 and 4 channels take the taps two at a time: pixel k interleaved with
// pixel k + 1 channel by channel, multiplied by the weight pair (pairs holds
// each pair four times over; an odd last tap is paired with zero).
inline void horizontal_pixel_sse3(const uint8_t* p, const int32_t* pairs, int npairs, int bits,
                                  uint8_t* out, bool last) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = _mm_set1_epi32(1 << (bits - 1)), acc1 = zero;  // c0, c1, c2, unused
  const auto load8 = [](const uint8_t* q) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
  };
  const auto weights = [&](int j) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 4 * j));
  };
  int j = 0;
  for (; j + 2 <= npairs; j += 2) {
    const uint8_t* q = p + 6 * j;
    const __m128i x0 = _mm_unpacklo_epi8(load8(q), load8(q + 3));
    const __m128i x1 = _mm_unpacklo_epi8(load8(q + 6), load8(q + 9));
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(x0, zero), weights(j)));
    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpacklo_epi8(x1, zero), weights(j + 1)));
  }
  if (j < npairs) {
    const uint8_t* q = p + 6 * j;
    const __m128i x0 = _mm_unpacklo_epi8(load8(q), load8(q + 3));
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(x0, zero), weights(j)));
  }
  const int32_t v = _mm_cvtsi128_si32(finish(_mm_add_epi32(acc0, acc1), _mm_cvtsi32_si128(bits)));
  if (last) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
  } else {
    std::memcpy(out, &v, 4);  // the fourth byte is the next pixel's, written next
  }
}

inline void horizontal_pixel_sse4(const uint8_t* p, const int32_t* pairs, int npairs, int bits,
                                  uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = _mm_set1_epi32(1 << (bits - 1)), acc1 = zero;
  const auto weights = [&](int j) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 4 * j));
  };
  int j = 0;
  for (; j + 2 <= npairs; j += 2) {
    const uint8_t* q = p + 8 * j;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));      // p0 p1 p2 p3
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 4));  // p1 p2 p3 p4
    const __m128i x0 = _mm_unpacklo_epi8(a, b);                                  // p0/p1 first
    const __m128i x1 = _mm_unpackhi_epi8(a, b);                                  // p2/p3 first
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(x0, zero), weights(j)));
    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpacklo_epi8(x1, zero), weights(j + 1)));
  }
  if (j < npairs) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j));
    const __m128i x0 = _mm_unpacklo_epi8(a, _mm_srli_si128(a, 4));
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(x0, zero), weights(j)));
  }
  const int32_t v = _mm_cvtsi128_si32(finish(_mm_add_epi32(acc0, acc1), _mm_cvtsi32_si128(bits)));
  std::memcpy(out, &v, 4);
}
#endif

// The horizontal pass over one line whose pixel 0 is source index `offset`
// and which holds `line_len` pixels.
template <int CN>
void horizontal_row(const uint8_t* line, int line_len, int offset, const Axis& axis, uint8_t* out) {
  const int taps = axis.taps, bits = axis.bits;
  const int npairs = (taps + 1) / 2;
  const int16_t* w = axis.w.data();
  const int32_t* pairs = axis.pairs.data();
  for (int i = 0; i < axis.n; ++i, w += taps, pairs += 4 * npairs, out += CN) {
    const int s = axis.start[i] - offset;
    const uint8_t* p = line + static_cast<size_t>(s) * CN;
#if defined(KELVARO_SSE2)
    if (CN < 3 || (s + taps) * CN + kOverread <= line_len * CN) {
      if constexpr (CN == 1) horizontal_pixel_sse1(p, w, taps, bits, out);
      if constexpr (CN == 2) horizontal_pixel_sse2(p, w, taps, bits, out);
      if constexpr (CN == 3) horizontal_pixel_sse3(p, pairs, npairs, bits, out, i + 1 == axis.n);
      if constexpr (CN == 4) horizontal_pixel_sse4(p, pairs, npairs, bits, out);
      continue;
    }
#endif
    horizontal_pixel<CN>(p, w, taps, bits, out);
  }
}

void horizontal_row(int cn, const uint8_t* line, int line_len, int offset, const Axis& axis,
                    uint8_t* out) {
  switch (cn) {
    case 1:
      return horizontal_row<1>(line, line_len, offset, axis, out);
    case 2:
      return horizontal_row<2>(line, line_len, offset, axis, out);
    case 3:
      return horizontal_row<3>(line, line_len, offset, axis, out);
    default:
      return horizontal_row<4>(line, line_len, offset, axis, out);
  }
}

template <int CN>
void gather_row(const uint8_t* line, const int* xs, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) std::memcpy(out + i * CN, line + static_cast<size_t>(xs[i]) * CN, CN);
}

void gather_row(int cn, const uint8_t* line, const int* xs, int n, uint8_t* out) {
  switch (cn) {
    case 1:
      return gather_row<1>(line, xs, n, out);
    case 2:
      return gather_row<2>(line, xs, n, out);
    case 3:
      return gather_row<3>(line, xs, n, out);
    default:
      return gather_row<4>(line, xs, n, out);
  }
}

// ---------------------------------------------------------------- threads

std::atomic<int> thread_limit{0};

// Below this many multiply-adds a job is not worth waking a second thread.
constexpr double kParallelWork = 1.5e6;

// Runs fn(begin, end) over [0, rows), split between threads when work (in
// multiply-adds) is large enough.
void for_rows(int rows, double work, const std::function<void(int, int)>& fn) {
  int threads = thread_limit.load(std::memory_order_relaxed);
  if (threads <= 0) threads = core::core_count();
  if (work < kParallelWork) threads = 1;
  threads = std::min(threads, rows);
  if (threads <= 1) {
    fn(0, rows);
    return;
  }
  core::parallel_for(threads, [&](int part) {
    fn(static_cast<int>(static_cast<long long>(rows) * part / threads),
       static_cast<int>(static_cast<long long>(rows) * (part + 1) / threads));
  });
}

// ---------------------------------------------------------------- buffers

// Memory kept from call to call: asking the kernel for fresh pages costs more
// than the arithmetic. Very large blocks are handed back after use.
class Scratch {
 public:
  uint8_t* get(size_t size) {
    if (size > capacity_) {
      data_.reset();
      data_.reset(new uint8_t[size]);
      capacity_ = size;
    }
    return data_.get();
  }
  void trim() {
    if (capacity_ > kKeep) {
      data_.reset();
      capacity_ = 0;
    }
  }

 private:
  static constexpr size_t kKeep = size_t{64} << 20;
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
};

// ---------------------------------------------------------------- driver

// Relative cost of one multiply-add per channel in each pass: the vertical
// pass runs along whole rows with wide vectors, the horizontal one pixel by
// pixel.
constexpr double kHorizontalCost = 2.0;
constexpr double kVerticalCost = 1.0;

// Resamples src into dst (already width x height, same type). Source index
// (x, y) of the plan is src pixel (x - xoff, y - yoff).
void run(const cv::Mat& src, cv::Mat& dst, const Plan& plan, int xoff, int yoff) {
  const Axis& h = plan.h;
  const Axis& v = plan.v;
  const int cn = src.channels();
  const int width = h.n, height = v.n;

  if (h.single() && v.single()) {
    // Nearest neighbour, or a copy.
    std::vector<int> xs(width);
    for (int i = 0; i < width; ++i) xs[i] = h.start[i] - xoff;
    for_rows(height, double(width) * height * cn / 4, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        gather_row(cn, src.ptr<uint8_t>(v.start[y] - yoff), xs.data(), width, dst.ptr<uint8_t>(y));
    });
    return;
  }

  if (v.single()) {
    // Only the width changes.
    for_rows(height, double(width) * height * h.taps * cn, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y)
        horizontal_row(cn, src.ptr<uint8_t>(v.start[y] - yoff), src.cols, xoff, h,
                       dst.ptr<uint8_t>(y));
    });
    return;
  }

  const int vtaps = v.taps;
  const size_t span = static_cast<size_t>(h.hi - h.lo);  // columns the horizontal taps reach
  const double vertical_first = kVerticalCost * height * double(span) * vtaps * cn +
                                kHorizontalCost * height * double(width) * h.taps * cn;
  const double horizontal_first = kHorizontalCost * double(v.hi - v.lo) * width * h.taps * cn +
                                  kVerticalCost * height * double(width) * vtaps * cn;

  if (h.crop() || vertical_first <= horizontal_first) {
    const bool crop = h.crop();
    const int x_from = (crop ? h.start[0] : h.lo) - xoff;
    const int len = static_cast<int>((crop ? size_t(width) : span) * cn);
    for_rows(height, vertical_first / 2, [&](int y0, int y1) {
      thread_local std::vector<const uint8_t*> rows;
      thread_local Scratch line_buffer;
      rows.resize(vtaps);
      uint8_t* line = crop ? nullptr : line_buffer.get(len + kOverread);
      for (int y = y0; y < y1; ++y) {
        for (int k = 0; k < vtaps; ++k)
          rows[k] = src.ptr<uint8_t>(v.start[y] + k - yoff) + static_cast<size_t>(x_from) * cn;
        const int16_t* w = v.w.data() + static_cast<size_t>(y) * vtaps;
        if (crop) {
          vertical_row(rows.data(), w, vtaps, v.bits, dst.ptr<uint8_t>(y), len);
        } else {
          vertical_row(rows.data(), w, vtaps, v.bits, line, len);
          horizontal_row(cn, line, static_cast<int>(span), h.lo, h, dst.ptr<uint8_t>(y));
        }
      }
      line_buffer.trim();
    });
    return;
  }

  // Horizontal first, over only the rows the vertical taps reach.
  thread_local Scratch middle_buffer;
  const int mid_rows = v.hi - v.lo;
  const size_t mid_step = static_cast<size_t>(width) * cn;
  uint8_t* middle = middle_buffer.get(mid_step * mid_rows);
  for_rows(mid_rows, double(mid_rows) * width * h.taps * cn, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r)
      horizontal_row(cn, src.ptr<uint8_t>(v.lo + r - yoff), src.cols, xoff, h,
                     middle + r * mid_step);
  });
  for_rows(height, double(height) * width * vtaps * cn, [&](int y0, int y1) {
    thread_local std::vector<const uint8_t*> rows;
    rows.resize(vtaps);
    for (int y = y0; y < y1; ++y) {
      for (int k = 0; k < vtaps; ++k) rows[k] = middle + (v.start[y] + k - v.lo) * mid_step;
      vertical_row(rows.data(), v.w.data() + static_cast<size_t>(y) * vtaps, vtaps, v.bits,
                   dst.ptr<uint8_t>(y), static_cast<int>(mid_step));
    }
  });
  middle_buffer.trim();
}

void check_pixels(const cv::Mat& src) {
  if (src.empty()) throw ImageError("الصورة فاضية");
  if (src.depth() != CV_8U || src.channels() < 1 || src.channels() > 4)
    throw std::invalid_argument("resample: 8-bit pixels with 1 to 4 channels expected");
}

// Into dst, reusing it when it has the right size and type and is not src.
template <class Fill>
void into(const cv::Mat& src, cv::Mat& dst, int width, int height, Fill&& fill) {
  const int type = src.type();
  const auto end = [](const cv::Mat& m) {
    return m.ptr<uint8_t>(m.rows - 1) + m.cols * m.elemSize();
  };
  bool overlaps = static_cast<const void*>(&src) == static_cast<const void*>(&dst);
  if (!overlaps && dst.rows == height && dst.cols == width && dst.type() == type)
    overlaps = dst.data < end(src) && src.data < end(dst);
  if (overlaps) {
    cv::Mat out = big_mat(height, width, type);
    fill(out);
    dst = out;
    return;
  }
  if (dst.empty()) dst.allocator = pixel_allocator();
  dst.create(height, width, type);
  fill(dst);
}

// Straight alpha <-> premultiplied, for 2 or 4 channels with alpha last.
// c * alpha / 255 is rounded as (t + (t >> 8)) >> 8 with t = c * alpha + 128.
void premultiply_row(const uint8_t* p, uint8_t* q, int n, int cn) {
  int x = 0;
#if defined(KELVARO_SSE2)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  // The alpha lanes of 8 unpacked samples (two RGBA or four LA pixels).
  const __m128i alpha_lanes = cn == 4 ? _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1)
                                      : _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
  const auto times_alpha = [&](__m128i v) {
    __m128i a = cn == 4 ? _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3))
                        : _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 1, 1));
    a = cn == 4 ? _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3))
                : _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 1, 1));
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, a), bias);
    t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    return _mm_or_si128(_mm_andnot_si128(alpha_lanes, t), _mm_and_si128(alpha_lanes, v));
  };
  const int bytes = n * cn;
  for (; x + 16 <= bytes; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    const __m128i lo = times_alpha(_mm_unpacklo_epi8(v, zero));
    const __m128i hi = times_alpha(_mm_unpackhi_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + x), _mm_packus_epi16(lo, hi));
  }
  x /= cn;
#endif
  for (p += x * cn, q += x * cn; x < n; ++x, p += cn, q += cn) {
    const uint32_t alpha = p[cn - 1];
    for (int c = 0; c < cn - 1; ++c) {
      const uint32_t t = p[c] * alpha + 128;
      q[c] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
    q[cn - 1] = static_cast<uint8_t>(alpha);
  }
}

void premultiply(const cv::Mat& src, cv::Rect area, uint8_t* out) {
  const int cn = src.channels();
  for_rows(area.height, double(area.area()) * cn, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      premultiply_row(src.ptr<uint8_t>(area.y + y) + static_cast<size_t>(area.x) * cn,
                      out + static_cast<size_t>(y) * area.width * cn, area.width, cn);
  });
}

// c = round(c * 255 / alpha), the division done as a multiplication by
// 2^32 / alpha rounded up (exact for these numerators).
void unpremultiply(cv::Mat& image) {
  static const auto inverse = [] {
    std::array<uint64_t, 256> t{};
    for (uint64_t a = 1; a < 256; ++a) t[a] = ((uint64_t{1} << 32) + a - 1) / a;
    return t;
  }();
  const int cn = image.channels();
  for_rows(image.rows, double(image.total()) * cn, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      uint8_t* p = image.ptr<uint8_t>(y);
      for (int x = 0; x < image.cols; ++x, p += cn) {
        const uint32_t alpha = p[cn - 1];
        if (alpha == 255) continue;
        for (int c = 0; c < cn - 1; ++c) {
          const uint64_t q = ((p[c] * 255u + alpha / 2) * inverse[alpha]) >> 32;
          p[c] = static_cast<uint8_t>(std::min<uint64_t>(q, 255));
        }
      }
    }
  });
}

}  // namespace

void set_resample_threads(int count) { thread_limit.store(std::max(0, count)); }

void resample(const cv::Mat& src, cv::Mat& dst, int width, int height, Filter filter, Box box) {
  check_pixels(src);
  const Plan plan = make_plan(src.cols, src.rows, width, height, filter, box);
  into(src, dst, width, height, [&](cv::Mat& out) { run(src, out, plan, 0, 0); });
}

Image resize(const Image& src, int width, int height, Filter filter, Box box) {
  check_pixels(src.pixels);
  const int cn = src.pixels.channels();
  const int mode_channels = src.mode == Mode::RGBA  ? 4
                            : src.mode == Mode::RGB ? 3
                            : src.mode == Mode::LA  ? 2
                                                    : 1;
  if (cn != mode_channels)
    throw std::invalid_argument("resize: channel count does not match the mode");
  const Plan plan = make_plan(src.width(), src.height(), width, height, filter, box);
  Image out;
  out.mode = src.mode;
  out.meta = src.meta;
  out.pixels = big_mat(height, width, src.pixels.type());
  const bool alpha = src.mode == Mode::RGBA || src.mode == Mode::LA;
  if (!alpha || (plan.h.single() && plan.v.single())) {
    run(src.pixels, out.pixels, plan, 0, 0);
    return out;
  }
  // Filter premultiplied colours, so that the colour of transparent pixels
  // does not bleed into their neighbours; only the area the taps reach.
  const cv::Rect area(plan.h.lo, plan.v.lo, plan.h.hi - plan.h.lo, plan.v.hi - plan.v.lo);
  thread_local Scratch buffer;
  const cv::Mat pre(area.height, area.width, src.pixels.type(),
                    buffer.get(static_cast<size_t>(area.area()) * cn + kOverread));
  premultiply(src.pixels, area, pre.data);
  run(pre, out.pixels, plan, area.x, area.y);
  buffer.trim();
  unpremultiply(out.pixels);
  return out;
}

}  // namespace kelvaro::imaging
