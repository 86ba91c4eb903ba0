#include "stack/row_bands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel::stack {

int workerCount(int requested) {
  if (requested > 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

int bandWorkers(int rows, int bandRows, int threads) {
  const int bands = rows <= 0 ? 0 : (rows + std::max(1, bandRows) - 1) / std::max(1, bandRows);
  return std::max(1, std::min(workerCount(threads), bands));
}

void forEachBand(int rows, int bandRows, int threads, const std::function<void(int, int, int)>& body,
                 const std::function<void(int)>& progress) {
  if (rows <= 0) return;
  bandRows = std::max(1, bandRows);
  const int bands = (rows + bandRows - 1) / bandRows;
  const int workers = bandWorkers(rows, bandRows, threads);
  std::atomic<int> next{0};
  std::atomic<int> finished{0};
  // An exception in any band stops the others and reaches the caller, as
  // it would from a loop on one thread (escaping a thread it would end
  // the program).
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&](int worker) {
    try {
      for (int band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
        const int first = band * bandRows;
        const int end = std::min(rows, first + bandRows);
        body(worker, first, end);
        const int done = finished.fetch_add(end - first) + (end - first);
        if (worker == 0 && progress) progress(done);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      next.store(bands);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(workers - 1));
  for (int i = 1; i < workers; ++i) {
    try {
      pool.emplace_back(work, i);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those running take every band
    }
  }
  work(0);
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
  if (progress) progress(rows);
}

}  // namespace quorvel::stack
