#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/utf8.h"

namespace kelvaro::core {

namespace {

std::string printf_fixed(double x, int decimals) {
  char buf[512];  // %.2f of the largest double needs 312 characters
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

// "-1234567.5" -> "-1,234,567.5"; text without digits (inf, nan) is returned as is.
std::string group_thousands(const std::string& fixed) {
  std::size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  std::size_t end = fixed.find('.');
  if (end == std::string::npos) end = fixed.size();
  for (std::size_t i = start; i < end; ++i) {
    if (fixed[i] < '0' || fixed[i] > '9') return fixed;
  }
  std::string out = fixed.substr(0, start);
  const std::size_t digits = end - start;
  for (std::size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) out.push_back(',');
    out.push_back(fixed[start + i]);
  }
  out.append(fixed, end, std::string::npos);
  return out;
}

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Rewrites what a person may type into the plain ASCII grammar: Arabic-Indic
// and Eastern Arabic-Indic digits to 0-9, the Arabic decimal separator to "."
// and group separators ("," and the Arabic one) dropped. Returns false for any
// other non-ASCII character.
bool to_ascii_number(std::string_view in, std::string& out) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < in.size(); i += len) {
    const char32_t cp = utf8::decode(in, i, len);
    if (cp < 0x80) {
      if (cp != ',') out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x0660 && cp <= 0x0669) {
      out.push_back(static_cast<char>('0' + (cp - 0x0660)));
    } else if (cp >= 0x06F0 && cp <= 0x06F9) {
      out.push_back(static_cast<char>('0' + (cp - 0x06F0)));
    } else if (cp == 0x066B) {
      out.push_back('.');
    } else if (cp != 0x066C) {
      return false;  // U+FFFD for a malformed byte lands here too
    }
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (D+ (. D*)? | . D+) ([eE] [+-]? D+)?
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// For a number that does not fit a double: true when it is too large, false
// when it is too small (and reads as zero). s matches is_decimal, unsigned.
bool overflows(std::string_view s) {
  std::size_t i = 0;
  bool seen = false, after_point = false;
  long long leading_fraction_zeros = 0, int_digits = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      after_point = true;
    } else if (!after_point) {
      if (seen || s[i] != '0') seen = true, ++int_digits;
    } else if (!seen) {
      if (s[i] == '0') ++leading_fraction_zeros; else seen = true;
    }
  }
  // Decimal exponent of the first significant digit, give or take one.
  const long long magnitude = int_digits > 0 ? int_digits : -leading_fraction_zeros;
  long long exponent = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

std::string human(double bytes) {
  static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB", "TB"};
  for (const char* unit : UNITS) {
    if (bytes < 1024) return printf_fixed(bytes, 1) + " " + unit;
    bytes /= 1024;
  }
  return printf_fixed(bytes, 1) + " PB";
}

std::string money(double x) {
  if (!std::isfinite(x)) return printf_fixed(x, 0);
  if (std::trunc(x) == x) return group_thousands(printf_fixed(x, 0));
  std::string text = printf_fixed(x, 2);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return group_thousands(text);
}

std::optional<double> parse_number(std::string_view text) {
  std::string s;
  if (!to_ascii_number(text, s)) return std::nullopt;
  // Blanks are trimmed after the commas go, so ", 5" reads as 5.
  while (!s.empty() && is_blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && is_blank(static_cast<unsigned char>(s[b]))) ++b;
  s.erase(0, b);
  if (!is_decimal(s)) return std::nullopt;

  const bool negative = s[0] == '-';
  const std::size_t start = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  double value = 0;
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(std::string_view(first, last - first))) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc() || ptr != last || !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace kelvaro::core
