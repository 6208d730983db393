// Texts made for tests.
#pragma once

#include <string>

namespace kelvaro::testing {

// piece, n times over.
inline std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace kelvaro::testing
