// The program's one schedule: how many workers it runs on, and the pool of
// workers that runs bands of rows and tasks for the whole process.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// The cores this process may use: those its CPU affinity allows, fewer
// under a cgroup's cpu.max quota (rounded up); at least 1.
int usableCores();

// The cores a cgroup (version 2) allows the process: the least quota over
// period of the cpu.max files from its own group up to `root`, the group
// read from `selfCgroup` (/proc/self/cgroup); none without a quota.
std::optional<double> cgroupCpuLimit(const std::string& selfCgroup, const std::string& root);

// How a scan is split: `threads` workers (0: one per usable core) and
// `bands` bands per scan (0: enough for every worker, each a sizeable piece
// of work). A band count above the rows leaves some empty.
struct BandPlan {
  int threads = 0;
  int bands = 0;
};

// The plan every scan and task of this process follows; set once at start
// (--threads, the QUORVEL_THREADS variable) or by a test.
BandPlan& bandPlan();

// The workers the plan gives: at least 1. No more than these ever work at
// once; the thread that hands out the work waits or tells meanwhile.
int bandThreads();

// The workers for a piece of work that asks for `requested` (0: all the
// plan gives), never more than the plan.
int workerCount(int requested);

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

// The workers forEachBand uses for `rows` rows in bands of `bandRows`.
int bandWorkers(int rows, int bandRows, int threads);

// Calls body(worker, firstRow, endRow) for consecutive bands of `bandRows`
// rows covering [0, rows), on workerCount(threads) workers, the calling
// thread among them as worker 0; each band runs exactly once, and `worker`
// (0 to bandWorkers - 1) tells which runs it, so that each can keep buffers
// of its own. An exception thrown by a band stops the bands not yet begun
// and is thrown again on the calling thread once the others have ended.
// progress, when set, is called on the calling thread with the rows
// finished so far. Called from inside a band or a task, it shares its bands
// with the workers that are free.
void forEachBand(int rows, int bandRows, int threads, const std::function<void(int, int, int)>& body,
                 const std::function<void(int)>& progress = {});

// Runs `task` on one of the workers, in the order posted as workers come
// free (on the calling thread at once when no worker could be started).
// A task must not throw, and must not wait for another task.
void postTask(std::function<void()> task);

}  // namespace quorvel
