#include "stack/span_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace quorvel::stack {
namespace {

// Each function below is built twice, for AVX2 and for any x86-64, and the
// machine's own is chosen when the program starts; both compute the same
// whole numbers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUORVEL_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define QUORVEL_KERNEL
#endif

// sum / count rounded half to even, for 0 <= sum < 2^31 and 1 <= count <=
// 64. The double quotient's whole part is exact: a quotient that is not
// whole lies at least 1/64 from the next whole number, far beyond the
// division's rounding.
inline int32_t roundedQuotient(int32_t sum, int32_t count) {
  const int32_t q = static_cast<int32_t>(static_cast<double>(sum) / static_cast<double>(count));
  const int32_t twiceRest = 2 * (sum - q * count);
  // Whole numbers, not bools, so the loops around it stay vectorised.
  const int32_t above = twiceRest > count ? 1 : 0;
  const int32_t tie = twiceRest == count ? 1 : 0;
  return q + (above | (tie & q));
}

inline int32_t halfEven(int32_t twice) {
  const int32_t k = twice >> 1;
  return k + ((twice & 1) & (k & 1));
}

// Odd-even transposition: N rounds of neighbour compare-exchanges sort N values.
template <int N>
inline void sortValues(int32_t (&v)[N]) {
#pragma GCC unroll 16
  for (int round = 0; round < N; ++round) {
#pragma GCC unroll 16
    for (int i = round & 1; i + 1 < N; i += 2) {
      const int32_t a = v[i], b = v[i + 1];
      v[i] = std::min(a, b);
      v[i + 1] = std::max(a, b);
    }
  }
}

template <int N>
inline int32_t twiceMedian(const int32_t (&s)[N]) {
  return N % 2 ? 2 * s[N / 2] : s[N / 2 - 1] + s[N / 2];
}

template <int N>
QUORVEL_KERNEL void medianFixed(const int32_t* const* rows, int lo, int hi, int32_t* out) {
  const int32_t* r[N];
  for (int i = 0; i < N; ++i) r[i] = rows[i];
  for (int x = lo; x < hi; ++x) {
    int32_t v[N];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) v[i] = r[i][x];
    sortValues(v);
    out[x] = halfEven(twiceMedian(v));
  }
}

// The rounded quotients of a chunk's sums, the rounded median where no value was kept.
inline void smartMeanResults(const int32_t* sum, const int32_t* kept, const int32_t* twiceMedian, int n, int32_t* out) {
  for (int k = 0; k < n; ++k) {
    const int32_t none = kept[k] == 0 ? 1 : 0;
    const int32_t mean = roundedQuotient(sum[k], kept[k] + none);
    const int32_t median = halfEven(twiceMedian[k]);
    out[k] = none ? median : mean;
  }
}

template <int N>
QUORVEL_KERNEL void smartMeanFixed(const int32_t* const* rows, int32_t threshold, int lo, int hi, int32_t* out,
                                   uint64_t* kept) {
  int32_t keptHere[N] = {};
  const int32_t twiceThreshold = 2 * threshold;
  const int32_t* r[N];
  for (int i = 0; i < N; ++i) r[i] = rows[i];
  // In chunks: first the sums and counts, then the quotients, two loops
  // without branches.
  constexpr int kChunk = 256;
  int32_t sums[kChunk], counts[kChunk], medians[kChunk];
  for (int x0 = lo; x0 < hi; x0 += kChunk) {
    const int n = std::min(kChunk, hi - x0);
    for (int k = 0; k < n; ++k) {
      const int x = x0 + k;
      int32_t v[N], s[N];
#pragma GCC unroll 16
      for (int i = 0; i < N; ++i) s[i] = v[i] = r[i][x];
      sortValues(s);
      const int32_t m2 = twiceMedian(s);
      int32_t sum = 0, count = 0;
#pragma GCC unroll 16
      for (int i = 0; i < N; ++i) {
        const int32_t near = std::abs(2 * v[i] - m2) <= twiceThreshold;
        sum += near * v[i];
        count += near;
        keptHere[i] += near;
      }
      sums[k] = sum;
      counts[k] = count;
      medians[k] = m2;
    }
    smartMeanResults(sums, counts, medians, n, out + x0);
  }
  for (int i = 0; i < N; ++i) kept[i] += static_cast<uint64_t>(keptHere[i]);
}

QUORVEL_KERNEL void meanRows(const int32_t* const* rows, int count, int lo, int hi, int32_t* out) {
  for (int x = lo; x < hi; ++x) out[x] = rows[0][x];
  for (int i = 1; i < count; ++i) {
    const int32_t* r = rows[i];
    for (int x = lo; x < hi; ++x) out[x] += r[x];
  }
  for (int x = lo; x < hi; ++x) out[x] = roundedQuotient(out[x], count);
}

template <int... Ns>
bool medianFor(int count, const int32_t* const* rows, int lo, int hi, int32_t* out, std::integer_sequence<int, Ns...>) {
  return ((count == Ns + 2 ? (medianFixed<Ns + 2>(rows, lo, hi, out), true) : false) || ...);
}

template <int... Ns>
bool smartMeanFor(int count, const int32_t* const* rows, int32_t threshold, int lo, int hi, int32_t* out,
                  uint64_t* kept, std::integer_sequence<int, Ns...>) {
  return ((count == Ns + 2 ? (smartMeanFixed<Ns + 2>(rows, threshold, lo, hi, out, kept), true) : false) || ...);
}

}  // namespace

// Row sums of at most 32767 differences of at most 65535 fit 32 bits.
QUORVEL_KERNEL uint32_t sadRow(const uint16_t* a, const uint16_t* b, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(std::abs(int32_t{a[i]} - int32_t{b[i]}));
  return sum;
}

QUORVEL_KERNEL uint32_t cappedSadRow(const uint16_t* a, const uint16_t* b, int n, uint16_t cap) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i)
    sum += static_cast<uint32_t>(std::min<int32_t>(cap, std::abs(int32_t{a[i]} - int32_t{b[i]})));
  return sum;
}

void meanKernel(const int32_t* const* rows, int count, int lo, int hi, int32_t* out) {
  meanRows(rows, count, lo, hi, out);
}

bool medianKernel(const int32_t* const* rows, int count, int lo, int hi, int32_t* out) {
  return medianFor(count, rows, lo, hi, out, std::make_integer_sequence<int, kMaxKernelInputs - 1>{});
}

bool smartMeanKernel(const int32_t* const* rows, int count, int32_t threshold, int lo, int hi, int32_t* out,
                     uint64_t* kept) {
  return smartMeanFor(count, rows, threshold, lo, hi, out, kept,
                      std::make_integer_sequence<int, kMaxKernelInputs - 1>{});
}

namespace {

inline int32_t beyond(int32_t c, int32_t a, int32_t b) {
  const int32_t hi = std::max(a, b), lo = std::min(a, b);
  return c > hi ? c - hi : (c < lo ? c - lo : 0);
}

inline int32_t larger(int32_t d, int32_t e) { return std::abs(e) > std::abs(d) ? e : d; }

QUORVEL_KERNEL void beyondOnePair(const int32_t* c, const int32_t* u1, const int32_t* d1, int lo, int hi, int32_t* dv) {
  for (int x = lo; x < hi; ++x) dv[x] = beyond(c[x], u1[x], d1[x]);
}

QUORVEL_KERNEL void beyondThreePairs(const int32_t* c, const int32_t* u1, const int32_t* d1, const int32_t* u2,
                                     const int32_t* d2, int lo, int hi, int32_t* dv) {
  for (int x = lo; x < hi; ++x) {
    const int32_t d = beyond(c[x], u1[x], d1[x]);
    dv[x] = larger(larger(d, beyond(c[x], u1[x], d2[x])), beyond(c[x], u2[x], d1[x]));
  }
}

QUORVEL_KERNEL void flagsAlone(const int32_t* dv, int32_t tv, int lo, int hi, uint8_t* flags) {
  for (int x = lo; x < hi; ++x) {
    const int32_t a = std::abs(dv[x]);
    flags[x] = static_cast<uint8_t>(static_cast<int32_t>(2 * a > tv) | (static_cast<int32_t>(a > tv) << 1));
  }
}

QUORVEL_KERNEL void flagsWithOthers(const int32_t* dv, const int32_t* bestDiff, const int32_t* bestAbs, int32_t tv,
                                    int32_t tc, int lo, int hi, uint8_t* flags) {
  // Comparisons as whole numbers, so the loop runs several pixels at once.
  for (int x = lo; x < hi; ++x) {
    const int32_t a = std::abs(dv[x]), b = std::abs(bestDiff[x]);
    const int32_t same = static_cast<int32_t>(dv[x] > 0) ^ static_cast<int32_t>(bestDiff[x] <= 0);
    const int32_t weak = static_cast<int32_t>(2 * a > tv) &
                         (static_cast<int32_t>(2 * b > tc) | static_cast<int32_t>(bestAbs[x] == INT32_MAX));
    const int32_t strong = static_cast<int32_t>(a > tv) & static_cast<int32_t>(b > tc) & same;
    flags[x] = static_cast<uint8_t>(weak | (strong << 1));
  }
}

}  // namespace

void beyondLinesKernel(const int32_t* c, const int32_t* u1, const int32_t* d1, const int32_t* u2, const int32_t* d2,
                       int lo, int hi, int32_t* dv) {
  if (u2 && d2) {
    beyondThreePairs(c, u1, d1, u2, d2, lo, hi, dv);
  } else {
    beyondOnePair(c, u1, d1, lo, hi, dv);
  }
}

QUORVEL_KERNEL void nearestOtherKernel(const int32_t* c, const int32_t* o, int lo, int hi, int32_t* bestAbs,
                                       int32_t* bestDiff) {
  for (int x = lo; x < hi; ++x) {
    const int32_t d = c[x] - o[x];
    const int32_t a = std::abs(d);
    const bool nearer = a < bestAbs[x];
    bestAbs[x] = nearer ? a : bestAbs[x];
    bestDiff[x] = nearer ? d : bestDiff[x];
  }
}

void dropoutFlagsKernel(const int32_t* dv, const int32_t* bestDiff, const int32_t* bestAbs, int32_t tv, int32_t tc,
                        int lo, int hi, uint8_t* flags) {
  if (bestDiff) {
    flagsWithOthers(dv, bestDiff, bestAbs, tv, tc, lo, hi, flags);
  } else {
    flagsAlone(dv, tv, lo, hi, flags);
  }
}

}  // namespace quorvel::stack
