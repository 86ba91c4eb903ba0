// The stack's inner loops over a span of pixels that every input covers:
// the same formulas as stackMean, stackMedian and stackSmartMean, written
// without branches for a fixed input count so the compiler runs several
// pixels at once.
#pragma once

#include <cstdint>

namespace quorvel::stack {

// rows[i][x] is input i's value at x; out[x] gets the result for x in [lo, hi).
void meanKernel(const int32_t* const* rows, int count, int lo, int hi, int32_t* out);
// The same from packed bytes, each promoted by `scale`: out[k] the mean of
// rows[i][k] * scale over the inputs, for k in [0, n).
void meanBytesKernel(const uint8_t* const* rows, int count, int n, int32_t scale, int32_t* out);
// Blue, green and red bytes side by side into three rows of their own.
void splitBgr(const uint8_t* bgr, int n, uint8_t* r, uint8_t* g, uint8_t* b);
// Any count from 1 to kMaxStackInputs.
void medianKernel(const int32_t* const* rows, int count, int lo, int hi, int32_t* out);
// Also adds to kept[i] how many of input i's values went into the means.
void smartMeanKernel(const int32_t* const* rows, int count, int32_t threshold, int lo, int hi, int32_t* out,
                     uint64_t* kept);

// Sums of |a[i] - b[i]| over n samples, the second with each term at most cap.
uint32_t sadRow(const uint16_t* a, const uint16_t* b, int n);
uint32_t cappedSadRow(const uint16_t* a, const uint16_t* b, int n, uint16_t cap);

// The most inputs the kernels fixed at compile time take; beyond, the
// values pass through a sorting network made for their count.
inline constexpr int kMaxKernelInputs = 12;

}  // namespace quorvel::stack
