// The Gaussian blur as extended box filters (Gwosdek, Grewenig, Bruhn and
// Weickert, "Theoretical foundations of Gaussian convolution by extended box
// filtering", 2011).
//
// An extended box of half-width l and end weight a averages the 2l + 1
// samples around a pixel plus a times each of the two next ones. Its
// variance, (l(l + 1)(2l + 1) / 3 + 2a(l + 1)²) / (2l + 1 + 2a), is set to
// sigma² / passes; successive filters add their variances.
//
// The edges: every pass takes what lies beyond the ends of its input to be
// copies of the end pixels, as Pillow's blur does. Sums that reach past an
// end count those copies instead of walking over them, so each output costs
// the same whatever the radius, at the edges too.
//
// The work is one sweep down the picture. Each source row is filtered along
// the row (a running sum by prefix sums) into a ring of rows; each column
// pass reads the previous ring and writes its own, and the last writes the
// output. Only rings of 2(l + 1) + 1 rows are ever held, and nothing the size
// of the picture but the result is written. Samples between passes are kept
// in fixed point with 8 fractional bits. Tall pictures are cut into bands,
// one per core, each sweeping its own rows and the rows above and below that
// its passes reach.
#include "imaging/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/workers.h"
#include "imaging/cpu.h"

namespace kelvaro::imaging {
namespace {

constexpr int kPasses = GAUSSIAN_BOX_PASSES;
constexpr float kOne = 256.0f;  // fixed point between passes

// ---------------------------------------------------------------- the box

struct ExtendedBox {
  int l = 0;         // half-width of the whole part
  double a = 0;      // weight of each end sample, 0 <= a < 1
  int reach() const { return l + 1; }
  double weight() const { return 2 * l + 1 + 2 * a; }
};

ExtendedBox box_for(double sigma, int passes) {
  const double s = sigma * sigma / passes;  // each pass's variance
  ExtendedBox box;
  // The widest plain box whose variance, l(l + 1)/3, does not exceed s.
  box.l = static_cast<int>(std::floor((std::sqrt(12 * s + 1) - 1) / 2));
  while (box.l > 0 && box.l * (box.l + 1.0) / 3 > s) --box.l;
  while ((box.l + 1) * (box.l + 2.0) / 3 <= s) ++box.l;
  const double l = box.l;
  box.a = (2 * l + 1) * (3 * s - l * (l + 1)) / (6 * ((l + 1) * (l + 1) - s));
  box.a = std::clamp(box.a, 0.0, 1.0);
  return box;
}

// The two multipliers of a pass: for the sum of the whole part and for the
// two end samples, with the change of scale folded in.
struct Weights {
  float whole, edge;
};

Weights weights(const ExtendedBox& box, float scale) {
  return {static_cast<float>(scale / box.weight()), static_cast<float>(scale * box.a / box.weight())};
}

// ---------------------------------------------------------------- kernels
//
// Written once with the compiler's vector types and compiled twice, for AVX2
// and for the baseline, the choice made at run time. No fused multiply-add
// (ISO C++ does not contract), so both give the same numbers.

// Every function that takes or returns these vectors is inlined into the two
// compiled kernels, so none crosses a call with its ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr int V = 8;
using vi = int32_t __attribute__((vector_size(32)));
using vu = uint32_t __attribute__((vector_size(32)));
using vf = float __attribute__((vector_size(32)));
using vh = uint16_t __attribute__((vector_size(16)));
using vb = uint8_t __attribute__((vector_size(32)));

template <typename T>
[[gnu::always_inline]] inline T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
[[gnu::always_inline]] inline void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// V samples of a ring row (16 bits) as 32-bit lanes.
[[gnu::always_inline]] inline vi load_wide(const uint16_t* p) {
  return __builtin_convertvector(load<vh>(p), vi);
}

// Rounds V non-negative lanes and stores them as 16- or 8-bit samples: the
// low bytes of each lane (the values fit), picked by one shuffle.
template <typename Out>
[[gnu::always_inline]] inline void store_rounded(Out* out, vf x) {
  const vb bytes = reinterpret_cast<vb>(__builtin_convertvector(x + 0.5f, vi));
  if constexpr (sizeof(Out) == 1) {
    const auto low = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
    std::memcpy(out, &low, V);
  } else {
    const auto low =
        __builtin_shufflevector(bytes, bytes, 0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29);
    std::memcpy(out, &low, 2 * V);
  }
}

inline int32_t round_positive(float x) { return static_cast<int32_t>(x + 0.5f); }

// The row pass's output: out[i] = round(whole × (P[i + up] − P[i − down]) +
// edge × (in[i − r] + in[i + r])), P being prefix sums of in by channel.
template <typename Out>
[[gnu::always_inline]] inline void row_out_body(const uint32_t* prefix, const int32_t* in, Out* out,
                                                 int n, int up, int down, int r, Weights w) {
  int i = 0;
  for (; i + V <= n; i += V) {
    const vi sum = reinterpret_cast<vi>(load<vu>(prefix + i + up) - load<vu>(prefix + i - down));
    const vi ends = load<vi>(in + i - r) + load<vi>(in + i + r);
    const vf x = __builtin_convertvector(sum, vf) * w.whole + __builtin_convertvector(ends, vf) * w.edge;
    if constexpr (sizeof(Out) == 4) {
      store(out + i, __builtin_convertvector(x + 0.5f, vi));
    } else {
      store_rounded(out + i, x);
    }
  }
  for (; i < n; ++i) {
    const auto sum = static_cast<int32_t>(prefix[i + up] - prefix[i - down]);
    out[i] = static_cast<Out>(round_positive(static_cast<float>(sum) * w.whole +
                                             static_cast<float>(in[i - r] + in[i + r]) * w.edge));
  }
}

// The column pass's output row from its running sum and end rows, then the
// sum moved down one row: sum += hi − drop.
template <typename Out>
[[gnu::always_inline]] inline void column_body(int32_t* sum, const uint16_t* lo, const uint16_t* hi,
                                                const uint16_t* drop, Out* out, int n, Weights w) {
  int i = 0;
  for (; i + V <= n; i += V) {
    const vi s = load<vi>(sum + i);
    const vi h = load_wide(hi + i);
    store_rounded(out + i, __builtin_convertvector(s, vf) * w.whole +
                               __builtin_convertvector(load_wide(lo + i) + h, vf) * w.edge);
    store(sum + i, s + h - load_wide(drop + i));
  }
  for (; i < n; ++i) {
    out[i] = static_cast<Out>(round_positive(static_cast<float>(sum[i]) * w.whole +
                                             static_cast<float>(lo[i] + hi[i]) * w.edge));
    sum[i] += hi[i] - drop[i];
  }
}

// 8-bit samples to 32-bit.
[[gnu::always_inline]] inline void widen_body(const uint8_t* in, int32_t* out, int n) {
  using v8 = uint8_t __attribute__((vector_size(V)));
  int i = 0;
  for (; i + V <= n; i += V) store(out + i, __builtin_convertvector(load<v8>(in + i), vi));
  for (; i < n; ++i) out[i] = in[i];
}

// sum += row, a ring row widened.
[[gnu::always_inline]] inline void add_row_body(int32_t* sum, const uint16_t* row, int n) {
  int i = 0;
  for (; i + V <= n; i += V) store(sum + i, load<vi>(sum + i) + load_wide(row + i));
  for (; i < n; ++i) sum[i] += row[i];
}

#if defined(__x86_64__) || defined(__i386__)
#define KELVARO_BLUR_AVX2 1
template <typename Out>
__attribute__((target("avx2"))) void row_out_avx2(const uint32_t* prefix, const int32_t* in, Out* out,
                                                   int n, int up, int down, int r, Weights w) {
  row_out_body(prefix, in, out, n, up, down, r, w);
}
template <typename Out>
__attribute__((target("avx2"))) void column_avx2(int32_t* sum, const uint16_t* lo, const uint16_t* hi,
                                                  const uint16_t* drop, Out* out, int n, Weights w) {
  column_body(sum, lo, hi, drop, out, n, w);
}
__attribute__((target("avx2"))) void widen_avx2(const uint8_t* in, int32_t* out, int n) {
  widen_body(in, out, n);
}
__attribute__((target("avx2"))) void add_row_avx2(int32_t* sum, const uint16_t* row, int n) {
  add_row_body(sum, row, n);
}
#endif

void add_row(int32_t* sum, const uint16_t* row, int n) {
#ifdef KELVARO_BLUR_AVX2
  if (have_avx2()) return add_row_avx2(sum, row, n);
#endif
  add_row_body(sum, row, n);
}

void widen(const uint8_t* in, int32_t* out, int n) {
#ifdef KELVARO_BLUR_AVX2
  if (have_avx2()) return widen_avx2(in, out, n);
#endif
  widen_body(in, out, n);
}

template <typename Out>
void row_out(const uint32_t* prefix, const int32_t* in, Out* out, int n, int up, int down, int r,
             Weights w) {
#ifdef KELVARO_BLUR_AVX2
  if (have_avx2()) return row_out_avx2(prefix, in, out, n, up, down, r, w);
#endif
  row_out_body(prefix, in, out, n, up, down, r, w);
}

template <typename Out>
void column(int32_t* sum, const uint16_t* lo, const uint16_t* hi, const uint16_t* drop, Out* out, int n,
            Weights w) {
#ifdef KELVARO_BLUR_AVX2
  if (have_avx2()) return column_avx2(sum, lo, hi, drop, out, n, w);
#endif
  column_body(sum, lo, hi, drop, out, n, w);
}

// prefix[c] = 0, then prefix[t + cn] = prefix[t] + in[t] for t < n: sums by
// channel, wrapping (only differences of nearby ones are used).
template <int CN>
void prefix_sums(const int32_t* in, uint32_t* prefix, int n) {
  uint32_t s[CN] = {};
#pragma GCC unroll 4
  for (int c = 0; c < CN; ++c) prefix[c] = 0;
  for (int t = 0; t < n; t += CN) {
#pragma GCC unroll 4
    for (int c = 0; c < CN; ++c) {
      s[c] += static_cast<uint32_t>(in[t + c]);
      prefix[t + CN + c] = s[c];
    }
  }
}

void prefix_sums(int cn, const int32_t* in, uint32_t* prefix, int n) {
  switch (cn) {
    case 1: return prefix_sums<1>(in, prefix, n);
    case 2: return prefix_sums<2>(in, prefix, n);
    case 3: return prefix_sums<3>(in, prefix, n);
    default: return prefix_sums<4>(in, prefix, n);
  }
}

// ---------------------------------------------------------------- rows

// Memory for one band, kept from call to call by the thread that blurs: a
// batch blurs frame after frame, and fresh pages for each would cost more
// than the sums. Handed out in order, not cleared.
class Arena {
 public:
  void reset(size_t bytes) {
    if (bytes > size_) {
      data_.reset(new std::byte[bytes]);
      size_ = bytes;
    }
    used_ = 0;
  }
  template <typename T>
  T* take(size_t count) {
    T* p = reinterpret_cast<T*>(data_.get() + used_);
    used_ += round_up(count * sizeof(T));
    return p;
  }
  static size_t round_up(size_t bytes) { return (bytes + 63) / 64 * 64; }

 private:
  std::unique_ptr<std::byte[]> data_;
  size_t size_ = 0, used_ = 0;
};

// Filters one 8-bit row by every pass along it, into fixed point (kOne = 1).
// The buffers hold a row with reach() copies of each end pixel beyond it, so
// every box sum is a difference of two prefix sums.
class RowFilter {
 public:
  static size_t bytes(int width, int cn, const ExtendedBox& box) {
    const size_t row = static_cast<size_t>(width + 2 * box.reach()) * cn;
    return 2 * Arena::round_up(row * sizeof(int32_t)) + Arena::round_up((row + cn) * sizeof(uint32_t));
  }
  RowFilter(int width, int cn, const ExtendedBox& box, Arena& arena)
      : n_(width), cn_(cn), pad_(box.reach() * cn), box_(box) {
    const size_t row = static_cast<size_t>(width) * cn + 2 * pad_;
    a_ = arena.take<int32_t>(row);
    b_ = arena.take<int32_t>(row);
    prefix_ = arena.take<uint32_t>(row + cn);
  }

  void run(const uint8_t* src, uint16_t* out) {
    int32_t* a = a_;
    int32_t* b = b_;
    widen(src, a + pad_, n_ * cn_);
    extend(a);
    pass(a, b + pad_, weights(box_, kOne));
    extend(b);
    for (int k = 2; k < kPasses; ++k) {
      pass(b, a + pad_, weights(box_, 1.0f));
      extend(a);
      std::swap(a, b);
    }
    pass(b, out, weights(box_, 1.0f));
  }

 private:
  // Fills the copies of the end pixels on either side.
  void extend(int32_t* row) const {
    const int cn = cn_;
    const int32_t* first = row + pad_;
    const int32_t* last = row + pad_ + (n_ - 1) * cn;
    for (int i = 0; i < pad_; i += cn) {
      std::copy(first, first + cn, row + i);
      std::copy(last, last + cn, row + pad_ + n_ * cn + i);
    }
  }

  // One box along an extended row, into the row's n pixels.
  template <typename Out>
  void pass(const int32_t* in, Out* out, Weights w) {
    const int cn = cn_, l = box_.l;
    prefix_sums(cn, in, prefix_, n_ * cn + 2 * pad_);
    row_out(prefix_ + pad_, in + pad_, out, n_ * cn, (l + 1) * cn, l * cn, pad_, w);
  }

  int n_, cn_, pad_;
  ExtendedBox box_;
  int32_t *a_, *b_;
  uint32_t* prefix_;
};

// ---------------------------------------------------------------- the sweep

// Rows [lo, hi) of one stage's output, the last `size` of them kept.
struct Ring {
  uint16_t* data = nullptr;
  int samples = 0, size = 1, lo = 0, hi = 0;
  int next = 0;  // the next row to make

  uint16_t* row(int j) { return data + static_cast<size_t>((j - lo) % size) * samples; }
  // Row j, or the nearest one at either end.
  const uint16_t* at(int j) { return row(std::clamp(j, lo, hi - 1)); }
};

// One pass down the columns: output rows in order from rows of its input.
class ColumnPass {
 public:
  ColumnPass(int samples, const ExtendedBox& box, Weights w, Arena& arena)
      : n_(samples), sum_(arena.take<int32_t>(samples)), box_(box), w_(w) {}

  // Row y, from input rows y - reach to y + reach, which must be there.
  template <typename Out>
  void row(Ring& in, int y, Out* out) {
    const int l = box_.l, r = box_.reach();
    if (!started_) {  // the first row: the sum of the whole part, once
      std::fill(sum_, sum_ + n_, 0);
      for (int i = y - l; i <= y + l; ++i) add_row(sum_, in.at(i), n_);
      started_ = true;
    }
    column(sum_, in.at(y - r), in.at(y + r), in.at(y - l), out, n_, w_);
  }

 private:
  int n_;
  int32_t* sum_;
  ExtendedBox box_;
  Weights w_;
  bool started_ = false;
};

// The rows of stage k (0 .. kPasses - 1) that rows [y0, y1) of the output need.
struct Span {
  int lo, hi;
};
Span span(int k, int y0, int y1, int height, const ExtendedBox& box) {
  const int margin = (kPasses - k) * box.reach();
  return {std::max(0, y0 - margin), std::min(height, y1 + margin)};
}
int ring_rows(Span s, const ExtendedBox& box) { return std::min(2 * box.reach() + 1, s.hi - s.lo); }

size_t sweep_bytes(const cv::Mat& src, const ExtendedBox& box, int y0, int y1) {
  const size_t samples = static_cast<size_t>(src.cols) * src.channels();
  size_t bytes = RowFilter::bytes(src.cols, src.channels(), box);
  for (int k = 0; k < kPasses; ++k) {
    bytes += Arena::round_up(ring_rows(span(k, y0, y1, src.rows, box), box) * samples * sizeof(uint16_t));
    bytes += Arena::round_up(samples * sizeof(int32_t));
  }
  return bytes;
}

// Blurs rows [y0, y1) of src into the same rows of dst.
void sweep(const cv::Mat& src, cv::Mat& dst, const ExtendedBox& box, int y0, int y1, Arena& arena) {
  const int samples = src.cols * src.channels();
  const int r = box.reach();
  arena.reset(sweep_bytes(src, box, y0, y1));
  RowFilter rows(src.cols, src.channels(), box, arena);

  // Stage 0 holds rows filtered along the row, stage k the output of column
  // pass k; the last pass writes dst. Each stage covers the rows of the
  // picture that the passes after it still reach.
  Ring stage[kPasses];
  std::vector<ColumnPass> passes;
  passes.reserve(kPasses);
  for (int k = 0; k < kPasses; ++k) {
    Ring& s = stage[k];
    const Span rows_needed = span(k, y0, y1, src.rows, box);
    s.lo = s.next = rows_needed.lo;
    s.hi = rows_needed.hi;
    s.samples = samples;
    s.size = ring_rows(rows_needed, box);
    s.data = arena.take<uint16_t>(static_cast<size_t>(s.size) * samples);
    passes.emplace_back(samples, box, weights(box, k + 1 == kPasses ? 1.0f / kOne : 1.0f), arena);
  }

  // Makes the rows of stage k up to j, in order; j is clamped to its rows.
  auto make = [&](auto& self, int k, int j) -> void {
    Ring& s = stage[k];
    for (j = std::clamp(j, s.lo, s.hi - 1); s.next <= j; ++s.next) {
      const int y = s.next;
      if (k == 0) {
        rows.run(src.ptr<uint8_t>(y), s.row(y));
      } else {
        self(self, k - 1, y + r);
        passes[k - 1].row(stage[k - 1], y, s.row(y));
      }
    }
  };
  for (int y = y0; y < y1; ++y) {
    make(make, kPasses - 1, y + r);
    passes[kPasses - 1].row(stage[kPasses - 1], y, dst.ptr<uint8_t>(y));
  }
}

}  // namespace

Image gaussian_blur(const Image& image, double sigma) {
  Image out;
  out.mode = image.mode;
  out.meta = image.meta;
  if (!(sigma > 0) || image.empty()) {
    out.pixels = image.pixels.clone();
    return out;
  }
  const cv::Mat& src = image.pixels;
  out.pixels = big_mat(src.rows, src.cols, src.type());
  // A cap that keeps every sum inside 32 bits; a blur that wide leaves any
  // photo flat.
  const ExtendedBox box = box_for(std::min(sigma, 10000.0), kPasses);

  // Bands of at least four margins' height each, so that the rows every
  // band sweeps again stay a small share of the work.
  const int margin = kPasses * box.reach();
  const int bands = std::clamp(src.rows / (4 * margin), 1, std::min(core::core_count(), 8));
  thread_local std::vector<Arena> kept;
  if (static_cast<int>(kept.size()) < bands) kept.resize(static_cast<size_t>(bands));
  std::vector<Arena>& arenas = kept;  // this thread's, also in the helpers
  core::parallel_for(bands, [&](int i) {
    sweep(src, out.pixels, box, src.rows * i / bands, src.rows * (i + 1) / bands, arenas[static_cast<size_t>(i)]);
  });
  return out;
}

}  // namespace kelvaro::imaging
