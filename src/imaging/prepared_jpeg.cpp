#include "imaging/prepared_jpeg.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <jpeglib.h>

#include "core/workers.h"
#include "imaging/encode.h"
#include "imaging/jpeg_errors.h"

namespace kelvaro::imaging {

// ---------------------------------------------------------------- JPEG at several qualities
//
// Before it quantises, libjpeg-turbo's compressor turns RGB into YCbCr with
// fixed-point sums, averages each 2 x 2 square of Cb and Cr with a rounding
// bias that alternates 1, 2 along a row, repeats the last column and row to
// fill whole blocks and runs its integer DCT ("islow"). PreparedJpeg does
// exactly that once, keeps the unquantised coefficients, and hands each
// quality's quantised blocks to libjpeg's transcoder, which writes the same
// markers and entropy-codes them as the compressor would. The quantisation
// by reciprocals, the Huffman symbol counts and the optimal tables follow
// libjpeg's own procedures, so that ties and roundings fall the same way.

namespace {

constexpr int DCT_CENTRE = 128;

// A file of size bytes is within the limit (never when it is not a number).
bool fits(double size, double max_bytes) { return size <= max_bytes; }

// The natural (row-major) position of each zigzag position.
constexpr int NATURAL_ORDER[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// One component's DCT output, unquantised (eight times the true DCT, as the
// integer DCT leaves it): 64 coefficients a block in natural order, blocks
// row by row, whole MCUs.
struct DctPlane {
  int width_in_blocks = 0, height_in_blocks = 0;  // the blocks that hold picture
  int stride_blocks = 0;                          // blocks per stored row
  int16_t* coefs = nullptr;
  int16_t* block(int row, int col) const {
    return coefs + (static_cast<size_t>(row) * static_cast<size_t>(stride_blocks) + static_cast<size_t>(col)) * 64;
  }
};

// libjpeg's jpeg_fdct_islow on 16-bit samples, in place. (With SSE2,
// dct_block below does the same eight lines at a time.)
[[maybe_unused]] void fdct_islow(int16_t* data) {
  constexpr int CONST_BITS = 13, PASS1_BITS = 2;
  constexpr int32_t F_0_298 = 2446, F_0_390 = 3196, F_0_541 = 4433, F_0_765 = 6270, F_0_899 = 7373,
                    F_1_175 = 9633, F_1_501 = 12299, F_1_847 = 15137, F_1_961 = 16069, F_2_053 = 16819,
                    F_2_562 = 20995, F_3_072 = 25172;
  auto descale = [](int32_t x, int n) { return static_cast<int16_t>((x + (1 << (n - 1))) >> n); };
  // Rows, then columns: step is the distance between a row's (a column's) samples.
  auto pass = [&](int16_t* p, int step, int even_shift, int odd_shift, bool first) {
    const int32_t tmp0 = p[0] + p[7 * step], tmp7 = p[0] - p[7 * step];
    const int32_t tmp1 = p[step] + p[6 * step], tmp6 = p[step] - p[6 * step];
    const int32_t tmp2 = p[2 * step] + p[5 * step], tmp5 = p[2 * step] - p[5 * step];
    const int32_t tmp3 = p[3 * step] + p[4 * step], tmp4 = p[3 * step] - p[4 * step];
    const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    if (first) {
      p[0] = static_cast<int16_t>((tmp10 + tmp11) * (1 << PASS1_BITS));
      p[4 * step] = static_cast<int16_t>((tmp10 - tmp11) * (1 << PASS1_BITS));
    } else {
      p[0] = descale(tmp10 + tmp11, even_shift);
      p[4 * step] = descale(tmp10 - tmp11, even_shift);
    }
    const int32_t z1 = (tmp12 + tmp13) * F_0_541;
    p[2 * step] = descale(z1 + tmp13 * F_0_765, odd_shift);
    p[6 * step] = descale(z1 + tmp12 * -F_1_847, odd_shift);
    const int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * F_1_175;
    const int32_t a = (tmp4 + tmp7) * -F_0_899, b = (tmp5 + tmp6) * -F_2_562;
    const int32_t c = (tmp4 + tmp6) * -F_1_961 + z5, d = (tmp5 + tmp7) * -F_0_390 + z5;
    p[7 * step] = descale(tmp4 * F_0_298 + a + c, odd_shift);
    p[5 * step] = descale(tmp5 * F_2_053 + b + d, odd_shift);
    p[3 * step] = descale(tmp6 * F_3_072 + b + c, odd_shift);
    p[step] = descale(tmp7 * F_1_501 + a + d, odd_shift);
  };
  for (int row = 0; row < 8; ++row) pass(data + 8 * row, 1, 0, CONST_BITS - PASS1_BITS, true);
  for (int col = 0; col < 8; ++col) pass(data + col, 8, PASS1_BITS, CONST_BITS + PASS1_BITS, false);
}

#if defined(__SSE2__) || defined(_M_X64)
#define KELVARO_JPEG_SSE2 1

// Two 16-bit factors for _mm_madd_epi16: lo multiplies the even lanes.
__m128i factor_pair(int lo, int hi) {
  return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                                             static_cast<uint16_t>(lo)));
}

// a × fa + b × fb in 32 bits, lanes 0-3 and 4-7 (exact: the products and
// their sums fit).
struct Wide {
  __m128i lo, hi;
};
Wide madd(__m128i a, __m128i b, __m128i factors) {
  return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), factors)};
}
Wide operator+(Wide x, Wide y) { return {_mm_add_epi32(x.lo, y.lo), _mm_add_epi32(x.hi, y.hi)}; }
// (x + 2^(n-1)) >> n, back to 16 bits.
__m128i descale(Wide x, int n) {
  const __m128i round = _mm_set1_epi32(1 << (n - 1));
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(x.lo, round), n),
                         _mm_srai_epi32(_mm_add_epi32(x.hi, round), n));
}

void transpose8(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One pass of fdct_islow over eight lines at once, x[k] holding sample k of
// every line. The odd outputs and the even ones that multiply are the same
// sums of products written out per input, so that each is one pair of
// multiply-adds; in integers the order of the terms does not matter.
void dct_pass(__m128i x[8], bool first) {
  constexpr int CONST_BITS = 13, PASS1_BITS = 2;
  const int shift = first ? CONST_BITS - PASS1_BITS : CONST_BITS + PASS1_BITS;
  const __m128i tmp0 = _mm_add_epi16(x[0], x[7]), tmp7 = _mm_sub_epi16(x[0], x[7]);
  const __m128i tmp1 = _mm_add_epi16(x[1], x[6]), tmp6 = _mm_sub_epi16(x[1], x[6]);
  const __m128i tmp2 = _mm_add_epi16(x[2], x[5]), tmp5 = _mm_sub_epi16(x[2], x[5]);
  const __m128i tmp3 = _mm_add_epi16(x[3], x[4]), tmp4 = _mm_sub_epi16(x[3], x[4]);
  const __m128i tmp10 = _mm_add_epi16(tmp0, tmp3), tmp13 = _mm_sub_epi16(tmp0, tmp3);
  const __m128i tmp11 = _mm_add_epi16(tmp1, tmp2), tmp12 = _mm_sub_epi16(tmp1, tmp2);
  if (first) {
    x[0] = _mm_slli_epi16(_mm_add_epi16(tmp10, tmp11), PASS1_BITS);
    x[4] = _mm_slli_epi16(_mm_sub_epi16(tmp10, tmp11), PASS1_BITS);
  } else {
    // tmp10 + tmp11 may need all 16 bits and more: add in 32.
    x[0] = descale(madd(tmp10, tmp11, factor_pair(1, 1)), PASS1_BITS);
    x[4] = descale(madd(tmp10, tmp11, factor_pair(1, -1)), PASS1_BITS);
  }
  // z1 = (tmp12 + tmp13) × 0.541; 2: z1 + tmp13 × 0.765; 6: z1 - tmp12 × 1.847.
  x[2] = descale(madd(tmp12, tmp13, factor_pair(4433, 4433 + 6270)), shift);
  x[6] = descale(madd(tmp12, tmp13, factor_pair(4433 - 15137, 4433)), shift);
  // With z5 = (tmp4 + tmp5 + tmp6 + tmp7) × 1.175, z1..z4 the four sums.
  x[7] = descale(madd(tmp4, tmp5, factor_pair(-11363, 9633)) + madd(tmp6, tmp7, factor_pair(-6436, 2260)), shift);
  x[5] = descale(madd(tmp4, tmp5, factor_pair(9633, 2261)) + madd(tmp6, tmp7, factor_pair(-11362, 6437)), shift);
  x[3] = descale(madd(tmp4, tmp5, factor_pair(-6436, -11362)) + madd(tmp6, tmp7, factor_pair(-2259, 9633)), shift);
  x[1] = descale(madd(tmp4, tmp5, factor_pair(2260, 6437)) + madd(tmp6, tmp7, factor_pair(9633, 11363)), shift);
}

// The DCT of the 8 x 8 samples at samples (rows stride apart), centred on 0.
void dct_block(const uint8_t* samples, int stride, int16_t* out) {
  const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(DCT_CENTRE);
  __m128i x[8];
  for (int i = 0; i < 8; ++i) {
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + static_cast<ptrdiff_t>(i) * stride));
    x[i] = _mm_sub_epi16(_mm_unpacklo_epi8(row, zero), centre);
  }
  transpose8(x);  // x[k]: column k of every row
  dct_pass(x, true);
  transpose8(x);  // x[k]: row k
  dct_pass(x, false);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), x[i]);
}

// Y, Cb and Cr of 8 pixels given as planes. 0.587 × G is split as
// 0.337 + 0.250 and 0.5 × B (or R) is a shift, to stay in 16-bit factors.
void ycc8(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i R = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)), zero);
  const __m128i G = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)), zero);
  const __m128i B = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero);
  const __m128i half = _mm_set1_epi32(32768), offset = _mm_set1_epi32((128 << 16) + 32767);
  const Wide wy = madd(R, G, factor_pair(19595, 22086)) + madd(B, G, factor_pair(7471, 16384));
  const Wide b15 = {_mm_slli_epi32(_mm_unpacklo_epi16(B, zero), 15), _mm_slli_epi32(_mm_unpackhi_epi16(B, zero), 15)};
  const Wide r15 = {_mm_slli_epi32(_mm_unpacklo_epi16(R, zero), 15), _mm_slli_epi32(_mm_unpackhi_epi16(R, zero), 15)};
  const Wide wcb = madd(R, G, factor_pair(-11059, -21709)) + b15;
  const Wide wcr = madd(G, B, factor_pair(-27439, -5329)) + r15;
  auto store = [&](Wide w, __m128i add, uint8_t* out) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(w.lo, add), 16);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(w.hi, add), 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
  };
  store(wy, half, y);
  store(wcb, offset, cb);
  store(wcr, offset, cr);
}

// 8 chroma samples from 16 of two rows: each 2 x 2 square averaged with a
// rounding bias of 1, 2, 1, 2, ...
void halve16(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF), bias = _mm_set1_epi32(0x00020001);
  const __m128i xa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i xb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  __m128i sum = _mm_add_epi16(_mm_and_si128(xa, low_bytes), _mm_srli_epi16(xa, 8));
  sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_and_si128(xb, low_bytes), _mm_srli_epi16(xb, 8)));
  sum = _mm_srli_epi16(_mm_add_epi16(sum, bias), 2);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sum, _mm_setzero_si128()));
}
#endif

// libjpeg-turbo quantises by reciprocals: q = (|x| + corr) × recip >> 16,
// then × scale >> 16 (a shift by a power of two), the sign put back.
struct Divisors {
  alignas(16) uint16_t recip[64], corr[64], scale[64];
};

Divisors divisors_of(const JQUANT_TBL& table) {
  Divisors d;
  for (int i = 0; i < 64; ++i) {
    const uint32_t divisor = static_cast<uint32_t>(table.quantval[i]) << 3;  // the DCT's factor of 8
    int shift = 15 + std::bit_width(divisor);  // 16 + floor(log2 divisor)
    uint32_t reciprocal = (uint32_t{1} << shift) / divisor;
    const uint32_t remainder = (uint32_t{1} << shift) % divisor;
    uint32_t correction = divisor / 2;
    if (remainder == 0) {
      reciprocal >>= 1;
      --shift;
    } else if (remainder <= divisor / 2) {
      ++correction;
    } else {
      ++reciprocal;
    }
    d.recip[i] = static_cast<uint16_t>(reciprocal);
    d.corr[i] = static_cast<uint16_t>(correction);
    d.scale[i] = static_cast<uint16_t>(uint32_t{1} << (32 - shift));
  }
  return d;
}

int16_t quantize_one(int16_t x, const Divisors& d, int i) {
  const uint32_t magnitude = static_cast<uint16_t>((x < 0 ? -x : x) + d.corr[i]);
  const uint32_t q = (((magnitude * d.recip[i]) >> 16) * d.scale[i]) >> 16;
  return static_cast<int16_t>(x < 0 ? -static_cast<int32_t>(q) : static_cast<int32_t>(q));
}

void quantize_blocks(const int16_t* in, JCOEF* out, int blocks, const Divisors& d) {
  static_assert(sizeof(JCOEF) == sizeof(int16_t));
  for (int b = 0; b < blocks; ++b, in += 64, out += 64) {
#if defined(__SSE2__) || defined(_M_X64)
    for (int i = 0; i < 64; i += 8) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i sign = _mm_srai_epi16(x, 15);
      __m128i m = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
      m = _mm_add_epi16(m, _mm_load_si128(reinterpret_cast<const __m128i*>(d.corr + i)));
      m = _mm_mulhi_epu16(m, _mm_load_si128(reinterpret_cast<const __m128i*>(d.recip + i)));
      m = _mm_mulhi_epu16(m, _mm_load_si128(reinterpret_cast<const __m128i*>(d.scale + i)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi16(_mm_xor_si128(m, sign), sign));
    }
#else
    for (int i = 0; i < 64; ++i) out[i] = quantize_one(in[i], d, i);
#endif
  }
}

// bits[i][b]: the zigzag positions of the natural positions 8i + j for the
// bits j set in b.
struct ZigzagBits {
  uint64_t bits[8][256];
  ZigzagBits() {
    int zigzag[64];
    for (int k = 0; k < 64; ++k) zigzag[NATURAL_ORDER[k]] = k;
    for (int i = 0; i < 8; ++i) {
      for (int b = 0; b < 256; ++b) {
        uint64_t m = 0;
        for (int j = 0; j < 8; ++j)
          if (b & (1 << j)) m |= uint64_t{1} << zigzag[8 * i + j];
        bits[i][b] = m;
      }
    }
  }
};
const ZigzagBits& zigzag_bits() {
  static const ZigzagBits table;
  return table;
}

int bit_length(uint32_t v) { return std::bit_width(v); }

// How often each Huffman symbol occurs: for the luma (0) and chroma (1) DC
// and AC tables, counted as libjpeg's statistics pass counts them.
struct SymbolCounts {
  long dc[2][257] = {}, ac[2][257] = {};
  void add(const SymbolCounts& other) {
    for (int t = 0; t < 2; ++t) {
      for (int i = 0; i < 257; ++i) {
        dc[t][i] += other.dc[t][i];
        ac[t][i] += other.ac[t][i];
      }
    }
  }
  // The magnitude bits that follow the symbols: a symbol's low four bits
  // are their number.
  uint64_t extra_bits() const {
    uint64_t bits = 0;
    for (int t = 0; t < 2; ++t) {
      for (int i = 0; i < 256; ++i) {
        bits += static_cast<uint64_t>(dc[t][i]) * static_cast<uint64_t>(i & 15);
        bits += static_cast<uint64_t>(ac[t][i]) * static_cast<uint64_t>(i & 15);
      }
    }
    return bits;
  }
};

// The fewest bits that any Huffman tables can code these counts in,
// magnitude bits included: a code with lengths l takes sum n_s l_s bits,
// never less than the counts' entropy. Counts of part of the blocks bound the
// whole from below, and so does the sum of the bounds of disjoint parts.
double fewest_bits(const SymbolCounts& counts) {
  double bits = static_cast<double>(counts.extra_bits());
  auto entropy = [](const long* n) {
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) {
      if (n[i] > 0) {
        const double v = static_cast<double>(n[i]);
        total += v;
        sum += v * std::log2(v);
      }
    }
    return total > 0 ? total * std::log2(total) - sum : 0.0;
  };
  for (int t = 0; t < 2; ++t) bits += entropy(counts.dc[t]) + entropy(counts.ac[t]);
  // Rounding in the logarithms must never make the bound too high.
  return bits * (1 - 1e-9) - 64;
}

// One block: the size of its DC difference, then its zero runs and sizes in
// zigzag order (runs of 16 as 0xF0, an end-of-block unless the last is set).
inline void count_block(const int16_t* dct, const Divisors& d, const ZigzagBits& zigzag, int& last_dc, long* dc,
                        long* ac) {
  alignas(16) JCOEF q[64];
  uint64_t set = 0;  // the non-zero coefficients, by zigzag position
#if defined(__SSE2__) || defined(_M_X64)
  // quantize_blocks and the test for zero in one go, eight at a time.
  const __m128i zero = _mm_setzero_si128();
#if defined(__GNUC__)
#pragma GCC unroll 8
#endif
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dct + i));
    const __m128i sign = _mm_srai_epi16(x, 15);
    __m128i m = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
    m = _mm_add_epi16(m, _mm_load_si128(reinterpret_cast<const __m128i*>(d.corr + i)));
    m = _mm_mulhi_epu16(m, _mm_load_si128(reinterpret_cast<const __m128i*>(d.recip + i)));
    m = _mm_mulhi_epu16(m, _mm_load_si128(reinterpret_cast<const __m128i*>(d.scale + i)));
    const __m128i v = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    _mm_store_si128(reinterpret_cast<__m128i*>(q + i), v);
    const int zeros = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(v, zero), zero)) & 0xFF;
    set |= zigzag.bits[i / 8][zeros ^ 0xFF];
  }
#else
  quantize_blocks(dct, q, 1, d);
  for (int i = 0; i < 8; ++i) {
    int b = 0;
    for (int j = 0; j < 8; ++j)
      if (q[8 * i + j] != 0) b |= 1 << j;
    set |= zigzag.bits[i][b];
  }
#endif
  const int diff = q[0] - last_dc;
  last_dc = q[0];
  ++dc[bit_length(static_cast<uint32_t>(diff < 0 ? -diff : diff))];

  set &= ~uint64_t{1};  // the DC
  int previous = 0;
  while (set != 0) {
    const int k = std::countr_zero(set);
    set &= set - 1;
    int run = k - previous - 1;
    for (; run > 15; run -= 16) ++ac[0xF0];
    const int v = q[NATURAL_ORDER[k]];
    ++ac[(run << 4) + bit_length(static_cast<uint32_t>(v < 0 ? -v : v))];
    previous = k;
  }
  if (previous < 63) ++ac[0];
}

// libjpeg's jpeg_gen_optimal_table: Huffman code lengths with a pseudo-symbol
// 256 that keeps any code from being all ones, ties going to the higher
// symbol, lengths over 16 folded back as the JPEG standard describes. False
// where libjpeg would give up (a code over 32 bits).
bool optimal_table(const long* counts, JHUFF_TBL& table) {
  constexpr int MAX_CLEN = 32;
  long freq[257];
  std::memcpy(freq, counts, sizeof freq);
  uint8_t bits[MAX_CLEN + 1] = {};
  int codesize[257] = {};
  int others[257];
  std::fill(std::begin(others), std::end(others), -1);
  freq[256] = 1;
  for (;;) {
    int c1 = -1, c2 = -1;
    long v = 1000000000L;
    for (int i = 0; i <= 256; ++i) {
      if (freq[i] && freq[i] <= v) {
        v = freq[i];
        c1 = i;
      }
    }
    v = 1000000000L;
    for (int i = 0; i <= 256; ++i) {
      if (freq[i] && freq[i] <= v && i != c1) {
        v = freq[i];
        c2 = i;
      }
    }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codesize[c1];
    while (others[c1] >= 0) ++codesize[c1 = others[c1]];
    others[c1] = c2;
    ++codesize[c2];
    while (others[c2] >= 0) ++codesize[c2 = others[c2]];
  }
  for (int i = 0; i <= 256; ++i) {
    if (codesize[i] > MAX_CLEN) return false;
    if (codesize[i]) ++bits[codesize[i]];
  }
  int longest = MAX_CLEN;
  for (; longest > 16; --longest) {
    while (bits[longest] > 0) {
      int j = longest - 2;
      while (bits[j] == 0) --j;
      bits[longest] -= 2;
      ++bits[longest - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  }
  while (bits[longest] == 0) --longest;
  --bits[longest];  // the pseudo-symbol
  std::memcpy(table.bits, bits, sizeof table.bits);
  int p = 0;
  for (int length = 1; length <= MAX_CLEN; ++length) {
    for (int symbol = 0; symbol <= 255; ++symbol) {
      if (codesize[symbol] == length) table.huffval[p++] = static_cast<UINT8>(symbol);
    }
  }
  table.sent_table = FALSE;
  return true;
}

// The bits the counted symbols take with the table.
uint64_t coded_bits(const long* counts, const JHUFF_TBL& table) {
  uint64_t total = 0;
  int p = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int n = 0; n < table.bits[length]; ++n) {
      total += static_cast<uint64_t>(counts[table.huffval[p++]]) * static_cast<uint64_t>(length);
    }
  }
  return total;
}

// fn(first, last) over [0, count): split in two halves for the worker pool
// when there are two cores and enough work, else all here.
void in_two(int count, int enough, const std::function<void(int, int)>& fn) {
  if (count < enough || core::core_count() < 2) {
    fn(0, count);
    return;
  }
  const int half = count / 2;
  core::parallel_for(2, [&](int part) { part == 0 ? fn(0, half) : fn(half, count); });
}

struct JpegPlanes {
  Image source;  // RGB, for the fallback
  int width = 0, height = 0;
  int mcus_across = 0, mcu_rows = 0;  // an MCU is 16 x 16 pixels: 4 luma blocks, 1 Cb, 1 Cr
  DctPlane planes[3];
  int16_t* store = nullptr;
  size_t store_bytes = 0;
  bool exact = true;  // false: encode through encode_jpeg

  JpegPlanes() = default;
  JpegPlanes(const JpegPlanes&) = delete;
  JpegPlanes& operator=(const JpegPlanes&) = delete;
  ~JpegPlanes() {
    if (store != nullptr) big_free(store, store_bytes);
  }

  void transform(const Image& rgb);
  void transform_rows(const Image& rgb, int first, int last);
  // Counts MCU rows [first, last). False when it gave up early: the blocks
  // counted so far, with the bound the other part published in other, cannot
  // fit in max_bytes; its own bound goes to mine now and then.
  bool count(SymbolCounts& counts, const Divisors* divisors, int first, int last, double max_bytes,
             std::atomic<double>& mine, const std::atomic<double>& other) const;
  // Through the planes; failed when libjpeg fails or cannot take them.
  std::optional<std::string> encode_planes(int quality, bool optimize, double max_bytes, bool& failed) const;
  std::optional<std::string> encode(int quality, bool optimize, double max_bytes) const;
};

void JpegPlanes::transform(const Image& rgb) {
  width = rgb.width();
  height = rgb.height();
  mcus_across = (width + 15) / 16;
  mcu_rows = (height + 15) / 16;
  planes[0] = {(width + 7) / 8, (height + 7) / 8, 2 * mcus_across, nullptr};
  for (int c = 1; c < 3; ++c) planes[c] = {mcus_across, mcu_rows, mcus_across, nullptr};
  const size_t luma = static_cast<size_t>(mcu_rows) * 4 * static_cast<size_t>(mcus_across) * 64;
  const size_t chroma = static_cast<size_t>(mcu_rows) * static_cast<size_t>(mcus_across) * 64;
  // big_alloc gives huge pages from 32 MB on, and a search transforms a photo
  // at several sizes: ask a photo's coefficients for at least that much, so
  // that those of a smaller one do not fault in one small page at a time
  // either (only the part that is written is ever backed).
  const size_t needed = (luma + 2 * chroma) * sizeof(int16_t);
  store_bytes = needed >= (size_t{4} << 20) ? std::max(needed, size_t{32} << 20) : needed;
  store = static_cast<int16_t*>(big_alloc(store_bytes));
  planes[0].coefs = store;
  planes[1].coefs = store + luma;
  planes[2].coefs = store + luma + chroma;
  in_two(mcu_rows, 8, [&](int first, int last) { transform_rows(rgb, first, last); });
}

// MCU rows [first, last): the 16 picture rows of each (the last picture row
// repeated below the picture, the last column to its right) to Y, Cb and Cr;
// Cb and Cr halved both ways (the last halved row repeated below the
// picture); every block through the DCT.
void JpegPlanes::transform_rows(const Image& rgb, int first, int last) {
  const int cols = mcus_across * 16;
  const int half_cols = cols / 2;
  std::vector<uint8_t> luma(16 * static_cast<size_t>(cols)), cb(luma.size()), cr(luma.size());
  std::vector<uint8_t> half(8 * static_cast<size_t>(half_cols));
  const int chroma_rows = (height + 1) / 2;
  auto dct = [](const uint8_t* samples, int stride, int16_t* out) {
#ifdef KELVARO_JPEG_SSE2
    dct_block(samples, stride, out);
#else
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<int16_t>(samples[i * stride + j] - DCT_CENTRE);
    }
    fdct_islow(out);
#endif
  };
#ifdef KELVARO_JPEG_SSE2
  std::vector<uint8_t> channels(3 * static_cast<size_t>(width));
  cv::Mat planes_of_row[3] = {cv::Mat(1, width, CV_8U, channels.data()),
                              cv::Mat(1, width, CV_8U, channels.data() + width),
                              cv::Mat(1, width, CV_8U, channels.data() + 2 * width)};
#endif
  for (int r = first; r < last; ++r) {
    for (int i = 0; i < 16; ++i) {
      const int source = std::min(r * 16 + i, height - 1);
      uint8_t* y = luma.data() + static_cast<size_t>(i) * cols;
      uint8_t* b = cb.data() + static_cast<size_t>(i) * cols;
      uint8_t* c = cr.data() + static_cast<size_t>(i) * cols;
      if (r * 16 + i >= height) {
        // Below the picture: the last row again (never the first of an MCU row).
        std::memcpy(y, y - cols, cols);
        std::memcpy(b, b - cols, cols);
        std::memcpy(c, c - cols, cols);
        continue;
      }
      const uint8_t* px = rgb.pixels.ptr<uint8_t>(source);
      int x = 0;
#ifdef KELVARO_JPEG_SSE2
      cv::split(cv::Mat(1, width, CV_8UC3, const_cast<uint8_t*>(px)), planes_of_row);
      for (; x + 8 <= width; x += 8) {
        ycc8(channels.data() + x, channels.data() + width + x, channels.data() + 2 * width + x, y + x, b + x, c + x);
      }
      px += 3 * x;
#endif
      for (; x < width; ++x, px += 3) {
        const int32_t R = px[0], G = px[1], B = px[2];
        y[x] = static_cast<uint8_t>((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
        b[x] = static_cast<uint8_t>((-11059 * R - 21709 * G + 32768 * B + (128 << 16) + 32767) >> 16);
        c[x] = static_cast<uint8_t>((32768 * R - 27439 * G - 5329 * B + (128 << 16) + 32767) >> 16);
      }
      std::fill(y + width, y + cols, y[width - 1]);
      std::fill(b + width, b + cols, b[width - 1]);
      std::fill(c + width, c + cols, c[width - 1]);
    }
    for (int br = 0; br < 2; ++br) {
      for (int bc = 0; bc < planes[0].width_in_blocks; ++bc) {
        dct(luma.data() + static_cast<size_t>(br) * 8 * cols + bc * 8, cols, planes[0].block(2 * r + br, bc));
      }
    }
    for (int ci = 1; ci < 3; ++ci) {
      const std::vector<uint8_t>& full = ci == 1 ? cb : cr;
      for (int i = 0; i < 8; ++i) {
        const int source_row = std::min(r * 8 + i, chroma_rows - 1) - r * 8;  // within this MCU row
        const uint8_t* a = full.data() + static_cast<size_t>(2 * source_row) * cols;
        const uint8_t* b = a + cols;
        uint8_t* out = half.data() + static_cast<size_t>(i) * half_cols;
#ifdef KELVARO_JPEG_SSE2
        for (int x = 0; x < half_cols; x += 8) halve16(a + 2 * x, b + 2 * x, out + x);
#else
        for (int x = 0; x < half_cols; ++x) {
          out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 1 + (x & 1)) >> 2);
        }
#endif
      }
      for (int bc = 0; bc < mcus_across; ++bc) dct(half.data() + bc * 8, half_cols, planes[ci].block(r, bc));
    }
  }
}

// The symbols of MCU rows [first, last) in the order libjpeg codes them: MCU
// by MCU, in each the four luma blocks row by row, then Cb, then Cr. Blocks
// past the picture's edge that fill an MCU are coded as a DC equal to the one
// before and no AC.
bool JpegPlanes::count(SymbolCounts& counts, const Divisors* divisors, int first, int last, double max_bytes,
                       std::atomic<double>& mine, const std::atomic<double>& other) const {
  // How many MCU rows between looks at the bound.
  constexpr int CHECK_EVERY = 8;
  const ZigzagBits& zigzag = zigzag_bits();
  int last_dc[3] = {0, 0, 0};
  if (first > 0) {
    // Where the previous MCU row ends: its last MCU's last block with picture.
    const int col = std::min(2 * mcus_across - 1, planes[0].width_in_blocks - 1);
    last_dc[0] = quantize_one(planes[0].block(2 * first - 1, col)[0], divisors[0], 0);
    for (int c = 1; c < 3; ++c) {
      last_dc[c] = quantize_one(planes[c].block(first - 1, mcus_across - 1)[0], divisors[c], 0);
    }
  }
  for (int mr = first; mr < last; ++mr) {
    for (int mc = 0; mc < mcus_across; ++mc) {
      for (int c = 0; c < 3; ++c) {
        const DctPlane& plane = planes[c];
        const int n = c == 0 ? 2 : 1;
        const int t = c == 0 ? 0 : 1;
        for (int yy = 0; yy < n; ++yy) {
          for (int xx = 0; xx < n; ++xx) {
            const int row = mr * n + yy, col = mc * n + xx;
            if (row < plane.height_in_blocks && col < plane.width_in_blocks) {
              count_block(plane.block(row, col), divisors[c], zigzag, last_dc[c], counts.dc[t], counts.ac[t]);
            } else {
              ++counts.dc[t][0];
              ++counts.ac[t][0];
            }
          }
        }
      }
    }
    if ((mr - first) % CHECK_EVERY == CHECK_EVERY - 1 && mr + 1 < last) {
      const double bits = fewest_bits(counts);
      mine.store(bits, std::memory_order_relaxed);
      if (!fits((bits + other.load(std::memory_order_relaxed)) / 8, max_bytes)) return false;
    }
  }
  return true;
}

// One encoding through libjpeg's transcoder: the quantised blocks are made
// row by row as it asks for them, and the output stops once it is longer
// than the limit. The functions that call setjmp hold no object with a
// destructor.
class PreparedWriter {
 public:
  PreparedWriter(const JpegPlanes& picture, double max_bytes) : picture_(picture), max_bytes_(max_bytes) {
    cinfo_.err = detail::jpeg_errors(err_);
    cinfo_.client_data = this;
  }
  ~PreparedWriter() { jpeg_destroy_compress(&cinfo_); }
  PreparedWriter(const PreparedWriter&) = delete;
  PreparedWriter& operator=(const PreparedWriter&) = delete;

  // The compressor with encode_jpeg's settings; false when libjpeg fails or
  // its defaults are not the 4:2:0 YCbCr the planes hold.
  bool set_up(int quality) {
    if (setjmp(err_.jump)) return false;
    jpeg_create_compress(&cinfo_);
    cinfo_.client_data = this;
    cinfo_.image_width = static_cast<JDIMENSION>(picture_.width);
    cinfo_.image_height = static_cast<JDIMENSION>(picture_.height);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, std::clamp(quality, 1, 100), TRUE);
    cinfo_.dct_method = JDCT_ISLOW;
    if (cinfo_.num_components != 3) return false;
    for (int c = 0; c < 3; ++c) {
      const jpeg_component_info& info = cinfo_.comp_info[c];
      const int factor = c == 0 ? 2 : 1;
      if (info.h_samp_factor != factor || info.v_samp_factor != factor) return false;
      divisors_[c] = divisors_of(*cinfo_.quant_tbl_ptrs[info.quant_tbl_no]);
    }
    return true;
  }

  const Divisors* divisors() const { return divisors_; }

  // Optimised tables made from the counts; false when libjpeg would fail.
  bool use_tables(const SymbolCounts& counts, uint64_t& bits) {
    bits = counts.extra_bits();
    for (int t = 0; t < 2; ++t) {
      JHUFF_TBL* dc = cinfo_.dc_huff_tbl_ptrs[t];
      JHUFF_TBL* ac = cinfo_.ac_huff_tbl_ptrs[t];
      if (dc == nullptr || ac == nullptr || !optimal_table(counts.dc[t], *dc) || !optimal_table(counts.ac[t], *ac)) {
        return false;
      }
      bits += coded_bits(counts.dc[t], *dc) + coded_bits(counts.ac[t], *ac);
    }
    return true;
  }

  // Writes the file; false when libjpeg fails or the file grew past the limit.
  bool write(size_t expected_size) {
    if (setjmp(err_.jump)) return false;
    expected_size_ = expected_size;
    dest_.init_destination = [](j_compress_ptr c) { self(c)->start_output(); };
    dest_.empty_output_buffer = [](j_compress_ptr c) -> boolean { return self(c)->more_output(); };
    dest_.term_destination = [](j_compress_ptr c) { self(c)->end_output(); };
    cinfo_.dest = &dest_;
    cinfo_.optimize_coding = FALSE;  // the tables are in place, or the standard ones are wanted
    for (int c = 0; c < 3; ++c) {
      const DctPlane& plane = picture_.planes[c];
      const int rows = c == 0 ? 2 : 1;
      rows_[c].assign(static_cast<size_t>(rows * plane.stride_blocks) * 64, 0);
      for (int i = 0; i < rows; ++i) {
        row_pointers_[c][i] = reinterpret_cast<JBLOCKROW>(rows_[c].data() + static_cast<size_t>(i * plane.stride_blocks) * 64);
      }
      arrays_[c] = reinterpret_cast<jvirt_barray_ptr>(&rows_[c]);
    }
    library_access_ = cinfo_.mem->access_virt_barray;
    cinfo_.mem->access_virt_barray = access;
    jpeg_write_coefficients(&cinfo_, arrays_);
    jpeg_finish_compress(&cinfo_);
    return true;
  }

  bool over_limit() const { return over_limit_; }
  std::string take() { return std::move(out_); }

 private:
  static constexpr size_t CHUNK = size_t{64} << 10;

  static PreparedWriter* self(j_compress_ptr cinfo) { return static_cast<PreparedWriter*>(cinfo->client_data); }

  // The transcoder reads the "virtual arrays" of coefficients here, one MCU
  // row of a component at a time; each is quantised as it is asked for.
  static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                            boolean writable) {
    auto* writer = static_cast<PreparedWriter*>(cinfo->client_data);
    for (int c = 0; c < 3; ++c) {
      if (array != writer->arrays_[c]) continue;
      const DctPlane& plane = writer->picture_.planes[c];
      for (JDIMENSION i = 0; i < count && i < 2; ++i) {
        const int row = static_cast<int>(start + i);
        if (row < plane.height_in_blocks) {
          quantize_blocks(plane.block(row, 0), writer->row_pointers_[c][i][0], plane.width_in_blocks,
                          writer->divisors_[c]);
        }
      }
      return writer->row_pointers_[c];
    }
    return writer->library_access_(cinfo, array, start, count, writable);
  }

  void start_output() {
    out_.clear();
    out_.resize(std::max(CHUNK, expected_size_));
    dest_.next_output_byte = reinterpret_cast<JOCTET*>(out_.data());
    dest_.free_in_buffer = out_.size();
  }
  boolean more_output() {
    const size_t written = out_.size();
    if (!fits(static_cast<double>(written), max_bytes_)) {
      over_limit_ = true;
      std::longjmp(err_.jump, 1);
    }
    out_.resize(written + std::max(CHUNK, written / 2));
    dest_.next_output_byte = reinterpret_cast<JOCTET*>(out_.data() + written);
    dest_.free_in_buffer = out_.size() - written;
    return TRUE;
  }
  void end_output() { out_.resize(out_.size() - dest_.free_in_buffer); }

  const JpegPlanes& picture_;
  double max_bytes_;
  size_t expected_size_ = 0;
  bool over_limit_ = false;
  jpeg_compress_struct cinfo_{};
  detail::JpegError err_{};
  jpeg_destination_mgr dest_{};
  Divisors divisors_[3];
  std::vector<JCOEF> rows_[3];
  JBLOCKROW row_pointers_[3][2] = {};
  jvirt_barray_ptr arrays_[3] = {};
  JBLOCKARRAY (*library_access_)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
  std::string out_;
};

std::optional<std::string> JpegPlanes::encode_planes(int quality, bool optimize, double max_bytes,
                                                            bool& failed) const {
  failed = false;
  PreparedWriter writer(*this, max_bytes);
  if (!writer.set_up(quality)) {
    failed = true;
    return std::nullopt;
  }
  size_t expected = 0;
  if (optimize) {
    SymbolCounts parts[2];
    std::atomic<double> bounds[2] = {0.0, 0.0};
    std::atomic<bool> given_up{false};
    in_two(mcu_rows, 16, [&](int first, int last) {
      const int part = first == 0 ? 0 : 1;
      if (!count(parts[part], writer.divisors(), first, last, max_bytes, bounds[part], bounds[1 - part])) {
        given_up = true;
      }
    });
    if (given_up) return std::nullopt;
    parts[0].add(parts[1]);
    uint64_t bits = 0;
    if (!writer.use_tables(parts[0], bits)) {
      failed = true;
      return std::nullopt;
    }
    // The entropy-coded data alone takes this many bytes (more with the
    // zero stuffed after each 0xFF byte): too long without writing it out.
    const uint64_t at_least = (bits + 7) / 8;
    if (!fits(static_cast<double>(at_least), max_bytes)) return std::nullopt;
    expected = static_cast<size_t>(at_least) + 2048;
  }
  if (!writer.write(expected)) {
    failed = !writer.over_limit();
    return std::nullopt;
  }
  std::string bytes = writer.take();
  if (!fits(static_cast<double>(bytes.size()), max_bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> JpegPlanes::encode(int quality, bool optimize, double max_bytes) const {
  if (exact) {
    bool failed = false;
    std::optional<std::string> bytes = encode_planes(quality, optimize, max_bytes, failed);
    if (!failed) return bytes;
  }
  // libjpeg failed (encode_jpeg fails again and says why) or its bytes are not the planes' bytes.
  JpegOptions options;
  options.quality = quality;
  options.optimize = optimize;
  std::string bytes = encode_jpeg(source, options);
  if (!fits(static_cast<double>(bytes.size()), max_bytes)) return std::nullopt;
  return bytes;
}

// Whether the planes give libjpeg's own bytes here: a small picture with
// partly filled blocks and MCUs at both edges, noise over a gradient, at low,
// middle and high quality, optimised and not.
bool prepared_jpeg_matches_library() {
  Image test = Image::blank(37, 19, Mode::RGB);
  uint32_t seed = 12345;
  for (int y = 0; y < test.height(); ++y) {
    uint8_t* p = test.pixels.ptr<uint8_t>(y);
    for (int x = 0; x < test.width() * 3; ++x) {
      seed = seed * 1103515245u + 12345u;
      p[x] = static_cast<uint8_t>((x * 7 + y * 13) % 256 / 2 + (seed >> 24) % 128);
    }
  }
  JpegPlanes prepared;
  prepared.source = test;
  prepared.transform(test);
  for (int quality : {20, 57, 95}) {
    for (bool optimize : {false, true}) {
      JpegOptions options;
      options.quality = quality;
      options.optimize = optimize;
      bool failed = false;
      const std::optional<std::string> bytes =
          prepared.encode_planes(quality, optimize, std::numeric_limits<double>::infinity(), failed);
      if (failed || bytes != encode_jpeg(test, options)) return false;
    }
  }
  return true;
}

}  // namespace

struct PreparedJpeg::Impl {
  JpegPlanes planes;
};

PreparedJpeg::PreparedJpeg(const Image& image) : impl_(std::make_unique<Impl>()) {
  if (image.empty()) throw ImageError("مفيش صورة نحفظها");
  JpegPlanes& planes = impl_->planes;
  planes.source = image.mode == Mode::RGB ? image : convert(image, Mode::RGB);
  // libjpeg refuses anything wider or taller than this; encode_jpeg says so.
  planes.exact = matches_library() && image.width() <= JPEG_MAX_DIMENSION && image.height() <= JPEG_MAX_DIMENSION;
  if (planes.exact) planes.transform(planes.source);
}

PreparedJpeg::~PreparedJpeg() = default;

bool PreparedJpeg::matches_library() {
  static const bool matches = prepared_jpeg_matches_library();
  return matches;
}

int PreparedJpeg::width() const { return impl_->planes.source.width(); }
int PreparedJpeg::height() const { return impl_->planes.source.height(); }

std::optional<std::string> PreparedJpeg::encode(int quality, bool optimize, double max_bytes) const {
  return impl_->planes.encode(quality, optimize, max_bytes);
}

}  // namespace kelvaro::imaging
