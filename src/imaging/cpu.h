// What this processor can do beyond the instructions the build assumes.
#pragma once

namespace kelvaro::imaging {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Whether AVX2 code paths may run here; asked once.
inline bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace kelvaro::imaging
