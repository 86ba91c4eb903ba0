#include "raster/row_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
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

// One batch of bands: handed out by a counter, their ends counted.
struct Batch {
  int first = 0;
  int end = 0;
  const std::function<void(int)>* work = nullptr;
  std::atomic<int> next{0};
  std::atomic<bool> stopped{false};
  std::unique_ptr<bool[]> done;  // by band from `first`, under the pool's mutex
  int finished = 0;              // under the pool's mutex
  int running = 0;               // workers inside this batch, under the pool's mutex

  // Runs band i and marks it done.
  void runOne(int i, std::mutex& mutex, std::condition_variable& changed) {
    (*work)(i);
    {
      std::lock_guard lock(mutex);
      done[size_t(i - first)] = true;
      ++finished;
    }
    changed.notify_all();
  }

  // Runs bands until none is left or the batch is stopped.
  void runSome(std::mutex& mutex, std::condition_variable& changed) {
    while (!stopped.load(std::memory_order_relaxed)) {
      const int i = next.fetch_add(1);
      if (i >= end) return;
      runOne(i, mutex, changed);
    }
  }
};

// Workers that live as long as the process and take part in whichever batch
// is posted. Scans run one at a time (the frame runs one command at once).
class Pool {
 public:
  explicit Pool(int workers) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  int workers() const { return static_cast<int>(threads_.size()); }

  void run(int first, int end, const std::function<void(int)>& work) {
    Batch batch;
    post(batch, first, end, work);
    batch.runSome(mutex_, changed_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return batch.finished == end - first; });
    retire(batch, lock);
  }

  // Every band in one batch, reported in order as it and those before it
  // are done while later ones still run.
  bool runReporting(int count, const std::function<void(int)>& work, const std::function<bool(int)>& reported) {
    Batch batch;
    post(batch, 0, count, work);
    bool going = true;
    for (int next = 0; next < count;) {
      bool ready;
      {
        std::lock_guard lock(mutex_);
        ready = batch.done[size_t(next)];
      }
      if (ready) {
        if (!reported(next++)) {
          going = false;
          batch.stopped = true;
          break;
        }
        continue;
      }
      const int i = batch.next.fetch_add(1);
      if (i < count) {
        batch.runOne(i, mutex_, changed_);
        continue;
      }
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return batch.done[size_t(next)]; });
    }
    std::unique_lock lock(mutex_);
    retire(batch, lock);
    return going;
  }

 private:
  void post(Batch& batch, int first, int end, const std::function<void(int)>& work) {
    batch.first = first;
    batch.end = end;
    batch.work = &work;
    batch.next = first;
    batch.done = std::make_unique<bool[]>(size_t(end - first));
    {
      std::lock_guard lock(mutex_);
      batch_ = &batch;
      ++generation_;
    }
    wake_.notify_all();
  }

  // No worker may still hold the batch when it goes out of scope.
  void retire(Batch& batch, std::unique_lock<std::mutex>& lock) {
    batch_ = nullptr;
    changed_.wait(lock, [&] { return batch.running == 0; });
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
      lock.unlock();
      batch->runSome(mutex_, changed_);
      lock.lock();
      --batch->running;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;     // a batch was posted, or the pool ends
  std::condition_variable changed_;  // bands ended, or a worker left a batch
  Batch* batch_ = nullptr;
  unsigned long generation_ = 0;
  bool quitting_ = false;
  std::vector<std::thread> threads_;
};

Pool& pool(int workers) {
  // Rebuilt only when a test or the start-up changes the plan's thread count.
  static std::unique_ptr<Pool> instance;
  if (!instance || instance->workers() != workers) {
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

bool runBands(int count, const std::function<void(int)>& work, const std::function<bool(int)>& reported,
              bool overlap) {
  const int threads = bandThreads();
  if (overlap && threads > 1 && count > 1) return pool(threads - 1).runReporting(count, work, reported);
  // Two bands a worker per batch: one that ends early takes another.
  const int perBatch = threads <= 1 ? 1 : threads * 2;
  for (int first = 0; first < count; first += perBatch) {
    const int end = std::min(count, first + perBatch);
    if (threads <= 1 || end - first == 1) {
      for (int i = first; i < end; ++i) work(i);
    } else {
      pool(threads - 1).run(first, end, work);
    }
    for (int i = first; i < end; ++i) {
      if (!reported(i)) return false;
    }
  }
  return true;
}

}  // namespace quorvel
