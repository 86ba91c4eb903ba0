// Bands of rows run across the cores, their ends reported in order.
#pragma once

#include <functional>

namespace quorvel {

// How a scan is split: `threads` workers (0: one per core the process may
// run on) and `bands` bands per scan (0: enough for every worker, each a
// sizeable piece of work). A band count above the rows leaves some empty.
struct BandPlan {
  int threads = 0;
  int bands = 0;
};

// The plan every scan of this process follows; set once at start (the
// twin's --threads, the QUORVEL_THREADS variable) or by a test.
BandPlan& bandPlan();

// The workers the plan gives: at least 1.
int bandThreads();

// Rows `begin` to `end` - 1 in `count` bands as even as they come: the first
// row of band i.
inline int bandStart(int begin, int end, int count, int i) {
  return begin + static_cast<int>(static_cast<long long>(end - begin) * i / count);
}

// The band count for a scan of `rows` rows of `width` pixels under the plan.
int bandCount(int rows, int width);
// The same for a scan whose bands hold only their own rows: small enough
// that all workers' rows of every surface fit in a few tens of MiB.
int rowBandCount(int rows, int width);

// Runs work(i) for bands 0 to count - 1, a batch at a time across the
// workers and the calling thread, and after each batch calls reported(i) on
// the calling thread for its bands in order. No band runs while reported
// does, so it may show rows the bands wrote. With `overlap`, for a caller
// whose reported shows nothing the bands write, the bands run on while
// reported is called for each as soon as it and those before it are done;
// no band starts more than two a worker past the last one reported, so
// what bands keep for reported to use stays bounded.
// When reported returns false no further band starts and the call returns
// false once those under way have ended. When a band throws, no further
// band starts and the first exception is thrown again on the calling thread
// once those under way have ended.
bool runBands(int count, const std::function<void(int)>& work, const std::function<bool(int)>& reported,
              bool overlap = false);

}  // namespace quorvel
