// Runs a function over the rows of a picture in bands on several threads.
#pragma once

#include <functional>

namespace quorvel::stack {

// The thread count to use for `requested` (0 = every core), at least 1.
int workerCount(int requested);

// The threads forEachBand starts for `rows` rows in bands of `bandRows`.
int bandWorkers(int rows, int bandRows, int threads);

// Calls body(worker, firstRow, endRow) for consecutive bands of `bandRows`
// rows covering [0, rows), on `threads` threads (the caller's among them,
// worker 0); each band runs exactly once, and `worker` (0..threads-1) tells
// which thread runs it, so each thread can keep buffers of its own. An
// exception thrown by a band stops the bands not yet begun and is thrown
// again on the calling thread once every thread has ended. progress, when set, is called on the calling
// thread with the rows finished so far.
void forEachBand(int rows, int bandRows, int threads, const std::function<void(int, int, int)>& body,
                 const std::function<void(int)>& progress = {});

}  // namespace quorvel::stack
