// The product's names and version, for the windows and the command line alike.
#pragma once

namespace kelvaro::core {

inline constexpr const char* BRAND = "كلفارو";
inline constexpr const char* BRAND_EN = "Kelvaro";
inline constexpr const char* VERSION = "1.1";

}  // namespace kelvaro::core
