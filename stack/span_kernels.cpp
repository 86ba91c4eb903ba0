/*
 * Turns rows of input values into stacked rows (mean, median or smart mean) and does the per-row
 * arithmetic for splitting colours, comparing rows and flagging dropouts. Median and smart mean
 * pick their path by input count: counts 2 to 12 run a template that sorts each pixel's values in
 * place, any other count goes through a sorting network built once per count and run over 64
 * pixels at a time. Both paths carry the median doubled, so an even count's half survives in whole
 * numbers until the final rounding to even. The smart mean averages the values near that median
 * and falls back to the median itself. Callers own the buffers.
 */
#include "stack/span_kernels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "stack/plane_stack.h"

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
  // The cast truncates, which equals rounding down only because sum is not negative.
  const int32_t q = static_cast<int32_t>(static_cast<double>(sum) / static_cast<double>(count));
  const int32_t twiceRest = 2 * (sum - q * count);
  // Whole numbers, not bools, so the loops around it stay vectorised.
  const int32_t above = twiceRest > count ? 1 : 0;
  // A rest of exactly half the count is a tie and goes up only from an odd q: 5 / 2 has q = 2 and
  // stays 2, 7 / 2 has q = 3 and becomes 4.
  const int32_t tie = twiceRest == count ? 1 : 0;
  return q + (above | (tie & q));
}

// Half of a doubled value, ties to even: 5 gives k = 2 and stays 2, 7 gives k = 3 and becomes 4.
// This matches roundedQuotient's rule, so medians and means round alike.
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
    // Even rounds compare pairs (0,1), (2,3) and so on, odd rounds (1,2), (3,4); a value moves at
    // most one place per round, which is why N rounds are needed.
    for (int i = round & 1; i + 1 < N; i += 2) {
      const int32_t a = v[i], b = v[i + 1];
      v[i] = std::min(a, b);
      v[i + 1] = std::max(a, b);
    }
  }
}

// Takes sorted values. Doubling keeps the half of an even count: 10 and 13 give 23, standing for
// 11.5.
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
    // No value may be near the median when the count is even and the middle two lie far apart: 0
    // and 100 with threshold 10 have median 50 and keep neither. Adding none to the divisor then
    // avoids dividing by zero, and the quotient is discarded for the median.
    const int32_t none = kept[k] == 0 ? 1 : 0;
    const int32_t mean = roundedQuotient(sum[k], kept[k] + none);
    const int32_t median = halfEven(twiceMedian[k]);
    out[k] = none ? median : mean;
  }
}

template <int N>
QUORVEL_KERNEL void smartMeanFixed(const int32_t* const* rows, int32_t threshold, int lo, int hi, int32_t* out,
                                   uint64_t* kept) {
  // Counted locally and added to the caller's totals once at the end, so kept accumulates over
  // calls and the caller must clear it beforehand.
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
      // v keeps the input order while s is sorted, because the kept counts belong to inputs, not
      // to ranks.
      int32_t v[N], s[N];
#pragma GCC unroll 16
      for (int i = 0; i < N; ++i) s[i] = v[i] = r[i][x];
      sortValues(s);
      const int32_t m2 = twiceMedian(s);
      int32_t sum = 0, count = 0;
#pragma GCC unroll 16
      for (int i = 0; i < N; ++i) {
        // Both sides are doubled so the median's half is compared exactly, and the limit itself
        // counts as near. With 10 and 13 and threshold 2, m2 is 23 and both distances are 3,
        // within 4; the sum 23 over 2 then rounds to 12.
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

// The sums build up in out itself, so out must not overlap rows[1] or later, which are read after
// out is first written. The count must be at least 1, and the sums must stay below 2^31 for
// roundedQuotient.
QUORVEL_KERNEL void meanRows(const int32_t* const* rows, int count, int lo, int hi, int32_t* out) {
  for (int x = lo; x < hi; ++x) out[x] = rows[0][x];
  for (int i = 1; i < count; ++i) {
    const int32_t* r = rows[i];
    for (int x = lo; x < hi; ++x) out[x] += r[x];
  }
  for (int x = lo; x < hi; ++x) out[x] = roundedQuotient(out[x], count);
}

// Batcher's odd-even merge sort of `count` values (the count rounded up to
// a power of two, the comparators that reach past it dropped: those compare
// with values that stay last), then only the comparators the middle values
// depend on: about n log^2 n / 4 compare-exchanges for the median, against
// n^2 / 2 for the fixed kernels' transposition sort.
struct Comparator {
  // Positions in the value array with a < b; the smaller value ends up at a.
  uint8_t a, b;
};

// For 3 values the padded size is 4; the pairs (2,3) and (1,3) are dropped, leaving (0,1), (0,2),
// (1,2).
std::vector<Comparator> medianNetwork(int count) {
  int padded = 1;
  while (padded < count) padded <<= 1;
  std::vector<Comparator> all;
  // p is the length of the sorted runs being merged into runs of 2p, and k the distance between
  // compared positions, halving within each merge.
  for (int p = 1; p < padded; p <<= 1) {
    for (int k = p; k >= 1; k >>= 1) {
      for (int j = k % p; j + k < padded; j += 2 * k) {
        for (int i = 0; i < std::min(k, padded - j - k); ++i) {
          const int a = i + j, b = i + j + k;
          // The division test keeps both positions inside the same block of 2p, since neighbouring
          // blocks are merged independently.
          if (a / (2 * p) == b / (2 * p) && b < count) all.push_back({uint8_t(a), uint8_t(b)});
        }
      }
    }
  }
  // Marks the positions whose values still matter at the current point, starting from the middle
  // one or two after the last comparator.
  std::array<bool, kMaxStackInputs> needed{};
  needed[size_t(count / 2)] = true;
  if (count % 2 == 0) needed[size_t(count / 2 - 1)] = true;
  std::vector<Comparator> kept;
  // Walking backwards, a comparator matters if either of its outputs does, and then both of its
  // inputs matter to whatever ran before it.
  for (size_t k = all.size(); k-- > 0;) {
    const Comparator c = all[k];
    if (needed[c.a] || needed[c.b]) {
      kept.push_back(c);
      needed[c.a] = needed[c.b] = true;
    }
  }
  // They were collected last to first but must run in their original order.
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// All networks are built on the first call; initialisation of a function's static is thread-safe,
// so bands on several threads can share them without a lock. The index is not checked, so count
// must not exceed kMaxStackInputs.
const std::vector<Comparator>& networkFor(int count) {
  static const std::array<std::vector<Comparator>, kMaxStackInputs + 1> networks = [] {
    std::array<std::vector<Comparator>, kMaxStackInputs + 1> all;
    for (int n = 1; n <= kMaxStackInputs; ++n) all[size_t(n)] = medianNetwork(n);
    return all;
  }();
  return networks[size_t(count)];
}

// Pixels at a time through the network: each comparator a loop over them.
constexpr int kNetworkPixels = 64;

// Twice the median of each of the n (<= kNetworkPixels) pixels from x0 on.
QUORVEL_KERNEL void twiceMediansByNetwork(const int32_t* const* rows, int count, int x0, int n, int32_t* twice) {
  alignas(64) int32_t v[kMaxStackInputs][kNetworkPixels];
  for (int i = 0; i < count; ++i) {
    std::copy_n(rows[i] + x0, n, v[i]);
    // The comparator loops always run the full kNetworkPixels columns, which gives them a fixed
    // length; without the fill a short last chunk would read uninitialised values.
    std::fill(v[i] + n, v[i] + kNetworkPixels, 0);
  }
  for (const Comparator c : networkFor(count)) {
    int32_t* a = v[c.a];
    int32_t* b = v[c.b];
    for (int k = 0; k < kNetworkPixels; ++k) {
      const int32_t lo = std::min(a[k], b[k]), hi = std::max(a[k], b[k]);
      a[k] = lo;
      b[k] = hi;
    }
  }
  // Only the middle one or two rows are certain to hold their sorted values, because the pruned
  // network leaves the others in no particular order.
  const int32_t* m = v[count / 2];
  if (count % 2) {
    for (int k = 0; k < n; ++k) twice[k] = 2 * m[k];
  } else {
    const int32_t* l = v[count / 2 - 1];
    for (int k = 0; k < n; ++k) twice[k] = l[k] + m[k];
  }
}

void medianByNetwork(const int32_t* const* rows, int count, int lo, int hi, int32_t* out) {
  int32_t twice[kNetworkPixels];
  for (int x0 = lo; x0 < hi; x0 += kNetworkPixels) {
    const int n = std::min(kNetworkPixels, hi - x0);
    twiceMediansByNetwork(rows, count, x0, n, twice);
    for (int k = 0; k < n; ++k) out[x0 + k] = halfEven(twice[k]);
  }
}

// Same result as smartMeanFixed, but summed input by input. That works because the network sorts a
// copy and leaves rows in input order.
QUORVEL_KERNEL void smartMeanByNetwork(const int32_t* const* rows, int count, int32_t threshold, int lo, int hi,
                                       int32_t* out, uint64_t* kept) {
  const int32_t twiceThreshold = 2 * threshold;
  int32_t twice[kNetworkPixels], sums[kNetworkPixels], counts[kNetworkPixels];
  for (int x0 = lo; x0 < hi; x0 += kNetworkPixels) {
    const int n = std::min(kNetworkPixels, hi - x0);
    twiceMediansByNetwork(rows, count, x0, n, twice);
    std::fill_n(sums, n, 0);
    std::fill_n(counts, n, 0);
    for (int i = 0; i < count; ++i) {
      const int32_t* r = rows[i] + x0;
      int32_t keptHere = 0;
      for (int k = 0; k < n; ++k) {
        const int32_t near = std::abs(2 * r[k] - twice[k]) <= twiceThreshold;
        sums[k] += near * r[k];
        counts[k] += near;
        keptHere += near;
      }
      kept[i] += static_cast<uint64_t>(keptHere);
    }
    smartMeanResults(sums, counts, twice, n, out + x0);
  }
}

// Turns the run-time count into a template argument: the fold tries Ns + 2 in turn and stops at
// the first match. It returns false, with out untouched, when no size matches.
template <int... Ns>
bool medianFor(int count, const int32_t* const* rows, int lo, int hi, int32_t* out, std::integer_sequence<int, Ns...>) {
  return ((count == Ns + 2 ? (medianFixed<Ns + 2>(rows, lo, hi, out), true) : false) || ...);
}

// As medianFor; on false neither out nor kept has been changed, so the caller can run the network
// instead without counting twice.
template <int... Ns>
bool smartMeanFor(int count, const int32_t* const* rows, int32_t threshold, int lo, int hi, int32_t* out,
                  uint64_t* kept, std::integer_sequence<int, Ns...>) {
  return ((count == Ns + 2 ? (smartMeanFixed<Ns + 2>(rows, threshold, lo, hi, out, kept), true) : false) || ...);
}

}  // namespace

// Row sums of at most 32767 differences of at most 65535 fit 32 bits.
QUORVEL_KERNEL uint32_t sadRow(const uint16_t* a, const uint16_t* b, int n) {
  uint32_t sum = 0;
  // Widened to signed 32 bits before subtracting, so a smaller a[i] gives a negative difference
  // and not a wrapped one.
  for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(std::abs(int32_t{a[i]} - int32_t{b[i]}));
  return sum;
}

// The cap limits what one outlying sample can add: with cap 100, differences of 5 and 300 add 105.
QUORVEL_KERNEL uint32_t cappedSadRow(const uint16_t* a, const uint16_t* b, int n, uint16_t cap) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i)
    sum += static_cast<uint32_t>(std::min<int32_t>(cap, std::abs(int32_t{a[i]} - int32_t{b[i]})));
  return sum;
}

QUORVEL_KERNEL void meanBytesKernel(const uint8_t* const* rows, int count, int n, int32_t scale, int32_t* out) {
  // Sums of up to 64 bytes fit 16 bits; in chunks so they stay in registers.
  // Each sum's rounded quotient comes from a table made for the count.
  constexpr int kChunk = 512;
  uint16_t sums[kChunk];
  // The table lives per thread and across calls, so rows with the same count and scale reuse it
  // and no lock is needed.
  thread_local std::vector<int32_t> quotients;
  thread_local int32_t madeFor = 0;
  // Count and scale packed into one key, unique while scale is from 0 to 65535; with a count of at
  // least 1 it never equals the initial 0.
  if (madeFor != count * 65536 + scale) {
    // Sums run from 0 to count * 255 inclusive, hence the extra entry. Scaling comes before the
    // division so that no precision is lost: bytes 10 and 11 at scale 257 give 5397 / 2, rounded
    // to 2698.
    quotients.resize(static_cast<size_t>(count) * 255 + 1);
    for (size_t v = 0; v < quotients.size(); ++v)
      quotients[v] = roundedQuotient(static_cast<int32_t>(v) * scale, count);
    madeFor = count * 65536 + scale;
  }
  const int32_t* quotient = quotients.data();
  for (int x0 = 0; x0 < n; x0 += kChunk) {
    const int m = std::min(kChunk, n - x0);
    const uint8_t* first = rows[0] + x0;
    for (int k = 0; k < m; ++k) sums[k] = first[k];
    for (int i = 1; i < count; ++i) {
      const uint8_t* r = rows[i] + x0;
      for (int k = 0; k < m; ++k) sums[k] = static_cast<uint16_t>(sums[k] + r[k]);
    }
    for (int k = 0; k < m; ++k) out[x0 + k] = quotient[sums[k]];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// 16 pixels at a time: each of the three vectors of 16 bytes gives its share
// of each channel through one byte shuffle.
__attribute__((target("ssse3"))) void splitBgrShuffled(const uint8_t* bgr, int n, uint8_t* r, uint8_t* g, uint8_t* b) {
  // An index of -1 makes the shuffle write a zero byte, so the three partial results can be joined
  // with OR. Blue takes 6 bytes from the first vector and 5 from each of the others; pixel 6's
  // blue is byte 18, which is byte 2 of the second vector.
  const __m128i b0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i r0 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  int x = 0;
  // A step reads 48 bytes, exactly 16 whole pixels, so the condition keeps the loads inside the 3
  // * n input bytes. With n = 20 one step runs and the loop below does the last 4 pixels.
  for (; x + 16 <= n; x += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x + 32));
    const __m128i vb =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, b0), _mm_shuffle_epi8(v1, b1)), _mm_shuffle_epi8(v2, b2));
    const __m128i vg =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)), _mm_shuffle_epi8(v2, g2));
    const __m128i vr =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, r0), _mm_shuffle_epi8(v1, r1)), _mm_shuffle_epi8(v2, r2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), vb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), vg);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), vr);
  }
  for (; x < n; ++x) {
    b[x] = bgr[3 * x];
    g[x] = bgr[3 * x + 1];
    r[x] = bgr[3 * x + 2];
  }
}
#endif

void splitBgr(const uint8_t* bgr, int n, uint8_t* r, uint8_t* g, uint8_t* b) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Asked once per process; the shuffled version must not run on a processor without SSSE3.
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) {
    splitBgrShuffled(bgr, n, r, g, b);
    return;
  }
#endif
  for (int x = 0; x < n; ++x) {
    b[x] = bgr[3 * x];
    g[x] = bgr[3 * x + 1];
    r[x] = bgr[3 * x + 2];
  }
}

void meanKernel(const int32_t* const* rows, int count, int lo, int hi, int32_t* out) {
  meanRows(rows, count, lo, hi, out);
}

void medianKernel(const int32_t* const* rows, int count, int lo, int hi, int32_t* out) {
  // The sequence 0 to 10 stands for counts 2 to 12; a count of 1, or above 12, falls through to
  // the network.
  if (!medianFor(count, rows, lo, hi, out, std::make_integer_sequence<int, kMaxKernelInputs - 1>{}))
    medianByNetwork(rows, count, lo, hi, out);
}

void smartMeanKernel(const int32_t* const* rows, int count, int32_t threshold, int lo, int hi, int32_t* out,
                     uint64_t* kept) {
  if (!smartMeanFor(count, rows, threshold, lo, hi, out, kept, std::make_integer_sequence<int, kMaxKernelInputs - 1>{}))
    smartMeanByNetwork(rows, count, threshold, lo, hi, out, kept);
}

namespace {

// Signed distance of c outside the range between a and b, given in either order: for 100 and 90, c
// = 120 gives 20, 80 gives -10 and 95 gives 0.
inline int32_t beyond(int32_t c, int32_t a, int32_t b) {
  const int32_t hi = std::max(a, b), lo = std::min(a, b);
  return c > hi ? c - hi : (c < lo ? c - lo : 0);
}

// The one larger in size, with its sign; on equal sizes the first stays.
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

// Bit 0 is weak, bit 1 strong. Doubling a avoids halving an odd tv: with tv = 20, sizes 10, 11 and
// 21 give 0, 1 and 3.
QUORVEL_KERNEL void flagsAlone(const int32_t* dv, int32_t tv, int lo, int hi, uint8_t* flags) {
  for (int x = lo; x < hi; ++x) {
    const int32_t a = std::abs(dv[x]);
    flags[x] = static_cast<uint8_t>(static_cast<int32_t>(2 * a > tv) | (static_cast<int32_t>(a > tv) << 1));
  }
}

// Comparisons as whole numbers, so the loops run several pixels at once.
inline uint8_t othersFlag(int32_t dv, int32_t bestDiff, int32_t bestAbs, int32_t tv, int32_t tc, int32_t more) {
  const int32_t a = std::abs(dv), b = std::abs(bestDiff);
  // 1 when both are positive or neither is. A zero on either side does not matter, since strong
  // also needs both sizes above their thresholds, which are taken to be non-negative.
  const int32_t same = static_cast<int32_t>(dv > 0) ^ static_cast<int32_t>(bestDiff <= 0);
  // A bestAbs still at INT32_MAX means that no other capture covered the pixel, so dv alone
  // decides weak.
  const int32_t weak = static_cast<int32_t>(2 * a > tv) &
                       (static_cast<int32_t>(2 * b > tc) | static_cast<int32_t>(bestAbs == INT32_MAX));
  const int32_t strong = static_cast<int32_t>(a > tv) & static_cast<int32_t>(b > tc) & same & more;
  return static_cast<uint8_t>(weak | (strong << 1));
}

QUORVEL_KERNEL void flagsWithOthers(const int32_t* dv, const int32_t* bestDiff, const int32_t* bestAbs, int32_t tv,
                                    int32_t tc, int lo, int hi, uint8_t* flags) {
  for (int x = lo; x < hi; ++x) flags[x] = othersFlag(dv[x], bestDiff[x], bestAbs[x], tv, tc, 1);
}

QUORVEL_KERNEL void flagsWithOther(const int32_t* dv, const int32_t* bestDiff, const int32_t* bestAbs,
                                   const int32_t* otherDv, int32_t tv, int32_t tc, int lo, int hi, uint8_t* flags) {
  for (int x = lo; x < hi; ++x) {
    // Strictly larger, so when both captures stick out equally far neither becomes strong through
    // this test.
    const int32_t more = static_cast<int32_t>(std::abs(dv[x]) > std::abs(otherDv[x]));
    flags[x] = othersFlag(dv[x], bestDiff[x], bestAbs[x], tv, tc, more);
  }
}

}  // namespace

void beyondLinesKernel(const int32_t* c, const int32_t* u1, const int32_t* d1, const int32_t* u2, const int32_t* d2,
                       int lo, int hi, int32_t* dv) {
  // The wider pairs need both outer lines; if either is null, only the nearest pair is used.
  if (u2 && d2) {
    beyondThreePairs(c, u1, d1, u2, d2, lo, hi, dv);
  } else {
    beyondOnePair(c, u1, d1, lo, hi, dv);
  }
}

// Run once per other capture over the same two arrays, which the caller must set up first. The
// comparison is strict, so the earlier capture wins a tie: c = 100 against 90 and then 104 leaves
// size 4 and difference -4.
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

void dropoutFlagsKernel(const int32_t* dv, const int32_t* bestDiff, const int32_t* bestAbs, const int32_t* otherDv,
                        int32_t tv, int32_t tc, int lo, int hi, uint8_t* flags) {
  // bestDiff decides first: when it is null, otherDv and bestAbs are not read and tv alone sets
  // the flags.
  if (bestDiff && otherDv) {
    flagsWithOther(dv, bestDiff, bestAbs, otherDv, tv, tc, lo, hi, flags);
  } else if (bestDiff) {
    flagsWithOthers(dv, bestDiff, bestAbs, tv, tc, lo, hi, flags);
  } else {
    flagsAlone(dv, tv, lo, hi, flags);
  }
}

}  // namespace quorvel::stack
