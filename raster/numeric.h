// Rounding rules shared by the per-pixel formulas.
//
// Whole-number '/' and '%' on int32_t already truncate toward zero, with the
// remainder taking the dividend's sign, so formulas use them as written.
#pragma once

#include <cmath>
#include <cstdint>

namespace quorvel {

// Nearest whole number, an exact half going to the even neighbour
// (std::nearbyint under the default rounding mode).
inline int16_t toInt16(double r) { return static_cast<int16_t>(std::nearbyint(r)); }
inline int32_t toInt32(double r) { return static_cast<int32_t>(std::nearbyint(r)); }

// sum / 2 rounded to nearest with ties to even, in whole numbers: the same as
// toInt32(sum / 2.0) for every int64 sum, without a trip through double.
constexpr int64_t halfTiesToEven(int64_t sum) {
  const int64_t k = sum >> 1;  // floor(sum / 2)
  return k + ((sum & 1) & (k & 1));
}

}  // namespace quorvel
