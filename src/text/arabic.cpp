#include "text/arabic.h"

#include <fribidi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace kelvaro::text {

namespace {

// Types that make the bidirectional algorithm or the Arabic shaping touch
// the text: strong right-to-left letters and the explicit right-to-left
// controls.
bool is_rtl_type(FriBidiCharType t) {
  return t == FRIBIDI_TYPE_RTL || t == FRIBIDI_TYPE_AL || t == FRIBIDI_TYPE_RLE ||
         t == FRIBIDI_TYPE_RLO || t == FRIBIDI_TYPE_RLI;
}

// Shapes and reorders one paragraph (or line) with the given base direction;
// FRIBIDI_PAR_ON lets the text decide.
std::string shape(std::string_view logical, FriBidiParType base) {
  if (logical.empty()) return {};
  std::u32string u = core::utf8::decode_all(logical);
  const auto n = static_cast<FriBidiStrIndex>(u.size());
  static_assert(sizeof(FriBidiChar) == sizeof(char32_t));
  const auto* str = reinterpret_cast<const FriBidiChar*>(u.data());

  std::vector<FriBidiCharType> types(n);
  std::vector<FriBidiBracketType> brackets(n);
  std::vector<FriBidiLevel> levels(n);
  std::vector<FriBidiArabicProp> joining(n);
  std::vector<FriBidiStrIndex> to_logical(n);
  std::vector<FriBidiChar> visual(str, str + n);

  fribidi_get_bidi_types(str, n, types.data());
  fribidi_get_bracket_types(str, n, types.data(), brackets.data());
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base,
                                          levels.data()) == 0) {
    return std::string(logical);
  }
  fribidi_get_joining_types(str, n, joining.data());
  fribidi_join_arabic(types.data(), n, levels.data(), joining.data());

  const FriBidiFlags flags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;
  fribidi_shape(flags, levels.data(), n, joining.data(), visual.data());
  for (FriBidiStrIndex i = 0; i < n; ++i) to_logical[i] = i;
  if (fribidi_reorder_line(flags, types.data(), n, 0, base, levels.data(), visual.data(),
                           to_logical.data()) == 0) {
    return std::string(logical);
  }

  // A Lam-Alef ligature takes the Lam's place and leaves a filler where the
  // Alef was; the filler is dropped, a filler the caller wrote is kept.
  std::string out;
  out.reserve(logical.size() * 3 / 2);
  for (FriBidiStrIndex i = 0; i < n; ++i) {
    if (visual[i] == FRIBIDI_CHAR_FILL && u[to_logical[i]] != FRIBIDI_CHAR_FILL) continue;
    core::utf8::append(out, visual[i]);
  }
  return out;
}

}  // namespace

std::string ar(std::string_view logical) { return shape(logical, FRIBIDI_PAR_ON); }

std::string ar_line(std::string_view logical, bool right_to_left) {
  return shape(logical, right_to_left ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR);
}

bool right_to_left(std::string_view paragraph) {
  for (char32_t cp : core::utf8::decode_all(paragraph)) {
    const FriBidiCharType t = fribidi_get_bidi_type(cp);
    if (t == FRIBIDI_TYPE_RTL || t == FRIBIDI_TYPE_AL) return true;
    if (t == FRIBIDI_TYPE_LTR) return false;
  }
  return false;
}

std::string ar(long long n) { return std::to_string(n); }

std::string ar(double x) {
  // The shortest text that reads back as the same number, laid out like a
  // person writes it: "2.0", "0.0001", "1e-05", "1e+16".
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // "-d.ddde+XX"
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::atoi(sci.c_str() + e + 1);
  const int point = exponent + 1;  // digits before the decimal point

  std::string body;
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      body = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      body = digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      body = digits.substr(0, point) + "." + digits.substr(point);
    }
  } else {
    body = digits.substr(0, 1);
    if (digits.size() > 1) body += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    body += exp;
  }
  return sign + body;
}

bool needs_shaping(std::string_view logical) {
  // Fast path: option lists are nearly always plain ASCII.
  if (std::all_of(logical.begin(), logical.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  for (char32_t cp : core::utf8::decode_all(logical)) {
    if (cp >= 0x80 && is_rtl_type(fribidi_get_bidi_type(cp))) return true;
  }
  return false;
}

}  // namespace kelvaro::text
