#include "raster/row_bands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace quorvel {
namespace {

// The smallest quota over period of `dir`'s cpu.max and its parents' up
// to `root`, in cores; none when no level sets one.
std::optional<double> cgroupQuota(std::string dir, const std::string& root) {
  std::optional<double> least;
  for (;;) {
    std::ifstream file(dir + "/cpu.max");
    std::string quota;
    double period = 0;
    if (file >> quota >> period && quota != "max" && period > 0) {
      const double cores = std::atof(quota.c_str()) / period;
      if (cores > 0 && (!least || cores < *least)) least = cores;
    }
    if (dir.size() <= root.size()) return least;
    dir.resize(dir.rfind('/'));
  }
}

int coresAvailable() {
  cpu_set_t set;
  int cores = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set)
                                                             : static_cast<int>(std::thread::hardware_concurrency());
  if (const std::optional<double> limit = cgroupCpuLimit("/proc/self/cgroup", "/sys/fs/cgroup")) {
    cores = std::min(cores, static_cast<int>(std::ceil(*limit)));
  }
  return std::max(1, cores);
}

// One batch of bands, handed out in order; everything under the pool's mutex.
struct Batch {
  int first = 0;
  int end = 0;
  const std::function<void(int, int)>* work = nullptr;  // (worker, band)
  int next = 0;                                         // the next band to hand out
  int limit = 0;                                        // bands from here on wait
  int slots = 1;  // workers that may take part, the caller's slot (0) among them when it takes one
  int joined = 0;
  bool stopped = false;
  std::unique_ptr<bool[]> done;  // by band from `first`
  int finished = 0;
  int running = 0;                // pool threads inside this batch
  std::exception_ptr error;       // the first a band threw; no band starts after it
  std::condition_variable ended;  // a band ended, or a pool thread left: for the batch's caller

  bool canTake() const { return !stopped && next < end && next < limit; }
  bool joinable() const { return canTake() && joined < slots; }

  // Runs band `next` as worker `slot`, the lock released meanwhile, and
  // marks it done for the caller.
  void runNext(int slot, std::unique_lock<std::mutex>& lock) {
    const int i = next++;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      (*work)(slot, i);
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
    ended.notify_all();
  }
};

// Threads that live as long as the process and take part in whichever
// batches are posted, and run the tasks posted between. Batches may run
// side by side: one posted from inside a band or a task takes the workers
// that are free, and its caller runs the rest of its bands itself.
class Pool {
 public:
  // As many threads as the system gives, up to `workers`: where it gives
  // fewer (a limit on threads or on address space) the work shares those.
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

  // Bands `first` to `end` - 1 on at most `slots` workers, the caller as
  // worker 0 taking every band no other has taken.
  void run(int first, int end, int slots, const std::function<void(int, int)>& work) {
    Batch batch;
    std::unique_lock lock(mutex_);
    batch.slots = slots;
    batch.joined = 1;
    post(batch, first, end, end, work);
    while (batch.canTake()) batch.runNext(0, lock);
    batch.ended.wait(lock, [&] { return batch.finished == batch.next - first; });
    retire(batch, lock);
    if (batch.error) std::rethrow_exception(batch.error);
  }

  // Every band in one batch on the pool's threads, reported in order by the
  // caller as it and those before it are done while later ones still run,
  // at most `ahead` past the last reported.
  bool runReporting(int count, int ahead, const std::function<void(int, int)>& work,
                    const std::function<bool(int)>& reported) {
    Batch batch;
    std::unique_lock lock(mutex_);
    batch.slots = INT32_MAX;  // the workers ignore their slot here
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
        wake_.notify_one();
      } else {
        // The caller only tells: a band of its own would hold the telling up
        // and, with it, the bands that may start.
        batch.ended.wait(lock, [&] { return batch.done[size_t(next)] || batch.error; });
      }
    }
    batch.stopped = true;
    batch.ended.wait(lock, [&] { return batch.finished == batch.next; });
    retire(batch, lock);
    if (batch.error) std::rethrow_exception(batch.error);
    return going;
  }

  void postTask(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void post(Batch& batch, int first, int end, int limit, const std::function<void(int, int)>& work) {
    batch.first = first;
    batch.end = end;
    batch.work = &work;
    batch.next = first;
    batch.limit = limit;
    batch.done = std::make_unique<bool[]>(size_t(end - first));
    batches_.push_back(&batch);
    wake_.notify_all();
  }

  // No thread may still hold the batch when it goes out of scope.
  void retire(Batch& batch, std::unique_lock<std::mutex>& lock) {
    batches_.erase(std::find(batches_.begin(), batches_.end(), &batch));
    batch.ended.wait(lock, [&] { return batch.running == 0; });
  }

  Batch* joinable() const {
    for (Batch* b : batches_) {
      if (b->joinable()) return b;
    }
    return nullptr;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quitting_ || joinable() || !tasks_.empty(); });
      if (quitting_) return;
      if (Batch* batch = joinable()) {
        const int slot = batch->joined++;
        ++batch->running;
        while (batch->canTake()) batch->runNext(slot, lock);
        --batch->running;
        batch->ended.notify_all();
        continue;
      }
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  int asked_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a batch or a task was posted, a band may start, or the pool ends
  std::vector<Batch*> batches_;   // under way, oldest first
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  std::vector<std::thread> threads_;
};

std::mutex poolLock;

Pool& pool() {
  // Rebuilt only when a test or the start-up changes the plan's thread count.
  static std::unique_ptr<Pool> instance;
  const int workers = bandThreads();
  std::lock_guard lock(poolLock);
  if (!instance || instance->asked() != workers) {
    instance.reset();
    instance = std::make_unique<Pool>(workers);
  }
  return *instance;
}

}  // namespace

std::optional<double> cgroupCpuLimit(const std::string& selfCgroup, const std::string& root) {
  std::ifstream groups(selfCgroup);
  std::string line;
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    std::string path = line.substr(3);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return cgroupQuota(root + path, root);
  }
  return std::nullopt;
}

int usableCores() {
  static const int cores = coresAvailable();
  return cores;
}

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
  return asked > 0 ? asked : usableCores();
}

int workerCount(int requested) {
  const int plan = bandThreads();
  return requested > 0 ? std::min(requested, plan) : plan;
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
  Pool* workers = threads > 1 && count > 1 ? &pool() : nullptr;
  if (workers && workers->workers() == 0) workers = nullptr;
  const std::function<void(int, int)> band = [&work](int, int i) { work(i); };
  // Two bands a worker ahead of the last one told: enough to keep them all
  // busy, few enough that what the bands keep for the telling stays small.
  if (overlap && workers) return workers->runReporting(count, threads * 2, band, reported);
  // Two bands a worker per batch: one that ends early takes another.
  const int perBatch = workers ? threads * 2 : 1;
  for (int first = 0; first < count; first += perBatch) {
    const int end = std::min(count, first + perBatch);
    if (workers) {
      workers->run(first, end, threads, band);
    } else {
      for (int i = first; i < end; ++i) work(i);
    }
    for (int i = first; i < end; ++i) {
      if (!reported(i)) return false;
    }
  }
  return true;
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
  std::atomic<int> finished{0};
  const std::function<void(int, int)> band = [&](int worker, int i) {
    const int first = i * bandRows;
    const int end = std::min(rows, first + bandRows);
    body(worker, first, end);
    const int done = finished.fetch_add(end - first) + (end - first);
    if (worker == 0 && progress) progress(done);
  };
  Pool* shared = workers > 1 ? &pool() : nullptr;
  if (shared && shared->workers() > 0) {
    shared->run(0, bands, workers, band);
  } else {
    for (int i = 0; i < bands; ++i) band(0, i);
  }
  if (progress) progress(rows);
}

void postTask(std::function<void()> task) {
  Pool& shared = pool();
  if (shared.workers() == 0) {
    task();
    return;
  }
  shared.postTask(std::move(task));
}

}  // namespace quorvel
