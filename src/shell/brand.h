// The product's names and version.
#pragma once

namespace kelvaro::shell {

inline constexpr const char* BRAND = "كلفارو";
inline constexpr const char* BRAND_EN = "Kelvaro";
inline constexpr const char* VERSION = "1.1";

}  // namespace kelvaro::shell
