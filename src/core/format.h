// Small text formatters for sizes and amounts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaro::core {

// "1.2 KB": one decimal, powers of 1024, B KB MB GB TB then PB for anything larger.
std::string human(double bytes);

// "1,234,567.89": groups of three; whole values without decimals, others with
// two decimals less trailing zeros and a trailing point.
std::string money(double x);

// A decimal number written by a person: blanks around it are ignored, "," is
// dropped, Arabic-Indic digits count as digits. Nothing for empty text or text
// that is not a finite decimal number.
std::optional<double> parse_number(std::string_view text);

}  // namespace kelvaro::core
