#include "raster/row_bands.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace quorvel {
namespace {

int coresAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// One batch of bands, handed out in order; everything under the pool's mutex.
struct Batch {
  int first = 0;
  int end = 0;
  const std::function<void(int)>* work = nullptr;
  int next = 0;   // the next band to hand out
  int limit = 0;  // bands from here on wait
  bool stopped = false;
  std::unique_ptr<bool[]> done;  // by band from `first`
  int finished = 0;
  int running = 0;           // workers inside this batch
  std::exception_ptr error;  // the first a band threw; no band starts after it

  bool canTake() const { return !stopped && next < end && next < limit; }

  // Runs band `next`, the lock released meanwhile, and marks it done for
  // the caller, the only one waiting on `ended`.
  void runNext(std::unique_lock<std::mutex>& lock, std::condition_variable& ended) {
    const int i = next++;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      (*work)(i);
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown && !error) {
      error = thrown;
      stopped = true;
    }
    done[size_t(i - first)] = true;
    ++finished;
    ended.notify_one();
  }

  // A worker's share: bands as they may be taken, until none is left.
  void serve(std::unique_lock<std::mutex>& lock, std::condition_variable& ended, std::condition_variable& opened) {
    for (;;) {
      opened.wait(lock, [&] { return canTake() || stopped || next >= end; });
      if (!canTake()) return;
      runNext(lock, ended);
    }
  }
};

// Workers that live as long as the process and take part in whichever batch
// is posted. Scans run one at a time (the frame runs one command at once).
class Pool {
 public:
  // As many workers as the system gives, up to `workers`: where it gives
  // fewer (a limit on threads or on address space) the bands share those.
  explicit Pool(int workers) : asked_(workers) {
    for (int i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  int asked() const { return asked_; }
  int workers() const { return static_cast<int>(threads_.size()); }

  void run(int first, int end, const std::function<void(int)>& work) {
    Batch batch;
    std::unique_lock lock(mutex_);
    post(batch, first, end, end, work);
    while (batch.canTake()) batch.runNext(lock, ended_);
    ended_.wait(lock, [&] { return batch.finished == batch.next - first; });
    retire(batch, lock);
    if (batch.error) std::rethrow_exception(batch.error);
  }

  // Every band in one batch on the workers, reported in order by the caller
  // as it and those before it are done while later ones still run, at most
  // `ahead` past the last reported.
  bool runReporting(int count, int ahead, const std::function<void(int)>& work,
                    const std::function<bool(int)>& reported) {
    Batch batch;
    std::unique_lock lock(mutex_);
    post(batch, 0, count, ahead, work);
    bool going = true;
    for (int next = 0; next < count;) {
      if (batch.error) break;
      if (batch.done[size_t(next)]) {
        lock.unlock();
        going = reported(next++);
        lock.lock();
        if (!going) {
          batch.stopped = true;
          break;
        }
        // One more band may start.
        batch.limit = next + ahead;
        opened_.notify_one();
      } else {
        // The caller only tells: a band of its own would hold the telling up
        // and, with it, the bands that may start.
        ended_.wait(lock, [&] { return batch.done[size_t(next)] || batch.error; });
      }
    }
    batch.stopped = true;
    opened_.notify_all();
    ended_.wait(lock, [&] { return batch.finished == batch.next; });
    retire(batch, lock);
    if (batch.error) std::rethrow_exception(batch.error);
    return going;
  }

 private:
  void post(Batch& batch, int first, int end, int limit, const std::function<void(int)>& work) {
    batch.first = first;
    batch.end = end;
    batch.work = &work;
    batch.next = first;
    batch.limit = limit;
    batch.done = std::make_unique<bool[]>(size_t(end - first));
    batch_ = &batch;
    ++generation_;
    wake_.notify_all();
    opened_.notify_all();
  }

  // No worker may still hold the batch when it goes out of scope.
  void retire(Batch& batch, std::unique_lock<std::mutex>& lock) {
    batch_ = nullptr;
    ended_.wait(lock, [&] { return batch.running == 0; });
  }

  void serve() {
    unsigned long seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quitting_ || (batch_ && generation_ != seen); });
      if (quitting_) return;
      seen = generation_;
      Batch* batch = batch_;
      ++batch->running;
      batch->serve(lock, ended_, opened_);
      --batch->running;
      ended_.notify_one();
    }
  }

  int asked_;
  std::mutex mutex_;
  std::condition_variable wake_;    // a batch was posted, or the pool ends
  std::condition_variable ended_;   // a band ended, or a worker left its batch: for the caller
  std::condition_variable opened_;  // a band may start: for the workers
  Batch* batch_ = nullptr;
  unsigned long generation_ = 0;
  bool quitting_ = false;
  std::vector<std::thread> threads_;
};

Pool& pool(int workers) {
  // Rebuilt only when a test or the start-up changes the plan's thread count.
  static std::unique_ptr<Pool> instance;
  if (!instance || instance->asked() != workers) {
    instance.reset();
    instance = std::make_unique<Pool>(workers);
  }
  return *instance;
}

}  // namespace

BandPlan& bandPlan() {
  static BandPlan plan = [] {
    BandPlan p;
    if (const char* text = std::getenv("QUORVEL_THREADS")) p.threads = std::max(0, std::atoi(text));
    return p;
  }();
  return plan;
}

int bandThreads() {
  const int asked = bandPlan().threads;
  return asked > 0 ? asked : coresAvailable();
}

int bandCount(int rows, int width) {
  if (bandPlan().bands > 0) return bandPlan().bands;
  // Bands of at least 64 Ki pixels, so that handing one out costs little
  // beside its work, and about eight per worker, so that the workers end together.
  constexpr long long kBandPixels = 65536;
  const long long pixels = static_cast<long long>(std::max(rows, 0)) * std::max(width, 1);
  const long long bySize = std::max<long long>(1, pixels / kBandPixels);
  const long long wanted = static_cast<long long>(bandThreads()) * 8;
  return static_cast<int>(std::clamp<long long>(std::min(bySize, wanted), 1, std::max(rows, 1)));
}

int rowBandCount(int rows, int width) {
  if (bandPlan().bands > 0) return bandPlan().bands;
  // A worker holds a band's rows of three surfaces and the file's bytes,
  // about 16 bytes a pixel: 32 MiB for all workers together, at most
  // 128 Ki pixels a band.
  constexpr long long kAllWorkersPixels = (32ll << 20) / 16;
  const long long perBand = std::clamp<long long>(kAllWorkersPixels / bandThreads(), 4096, 131072);
  const long long bandRows = std::max<long long>(1, perBand / std::max(width, 1));
  return static_cast<int>(std::max<long long>(1, (std::max(rows, 0) + bandRows - 1) / bandRows));
}

bool runBands(int count, const std::function<void(int)>& work, const std::function<bool(int)>& reported, bool overlap) {
  const int threads = bandThreads();
  Pool* workers = threads > 1 && count > 1 ? &pool(threads) : nullptr;
  if (workers && workers->workers() == 0) workers = nullptr;
  // Two bands a worker ahead of the last one told: enough to keep them all
  // busy, few enough that what the bands keep for the telling stays small.
  if (overlap && workers) return workers->runReporting(count, threads * 2, work, reported);
  // Two bands a worker per batch: one that ends early takes another.
  const int perBatch = workers ? threads * 2 : 1;
  for (int first = 0; first < count; first += perBatch) {
    const int end = std::min(count, first + perBatch);
    if (workers) {
      workers->run(first, end, work);
    } else {
      for (int i = first; i < end; ++i) work(i);
    }
    for (int i = first; i < end; ++i) {
      if (!reported(i)) return false;
    }
  }
  return true;
}

}  // namespace quorvel
