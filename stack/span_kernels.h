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

// The dropout detection's steps on one row, for x in [lo, hi) (stack/dropouts.h):
// dv[x] how far c[x] lies beyond both u1[x] and d1[x] (signed, 0 between
// them); with u2 and d2 also beyond the pairs (u1, d2) and (u2, d1), the
// farthest of the three.
void beyondLinesKernel(const int32_t* c, const int32_t* u1, const int32_t* d1, const int32_t* u2, const int32_t* d2,
                       int lo, int hi, int32_t* dv);
// c[x] - o[x] into bestDiff[x] where its size is below bestAbs[x] (then bestAbs[x] gets it).
void nearestOtherKernel(const int32_t* c, const int32_t* o, int lo, int hi, int32_t* bestAbs, int32_t* bestDiff);
// flags[x]: 1 weak (|dv| > tv / 2 and, with other captures, |bestDiff| > tc / 2 or none covers),
// 3 strong (|dv| > tv, |bestDiff| > tc, on the same side, and with otherDv
// given |dv| > |otherDv|); bestDiff null for one capture alone.
void dropoutFlagsKernel(const int32_t* dv, const int32_t* bestDiff, const int32_t* bestAbs, const int32_t* otherDv,
                        int32_t tv, int32_t tc, int lo, int hi, uint8_t* flags);

// The most inputs the kernels fixed at compile time take; beyond, the
// values pass through a sorting network made for their count.
inline constexpr int kMaxKernelInputs = 12;

}  // namespace quorvel::stack
