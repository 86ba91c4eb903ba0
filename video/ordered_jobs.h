// Jobs shared out among lanes and taken back in the order they were posted:
// the video path's side-by-side decoders, stacked frames and encoders. The
// jobs run as tasks on the program's workers (raster/row_bands.h); each
// lane runs the jobs posted to it one after another, so a job that must
// follow another on the same codec is posted to the same lane.
//   Job:    has `bool done`, set once its work is over.
//   Worker: a lane; has `std::deque<Job*> queue` and `bool busy`.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "raster/row_bands.h"

namespace quorvel::video {

template <class Job, class Worker>
class OrderedJobs {
 public:
  OrderedJobs() = default;
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;
  // Waits for the jobs under way; jobs still queued are dropped.
  ~OrderedJobs() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.wait(lock, [&] { return tasks_ == 0; });
  }

  // Filled before start(); the lanes' own state outlives the jobs.
  std::vector<std::unique_ptr<Worker>> workers;

  // Runs work(worker, job) on the jobs from now on.
  template <class Work>
  void start(Work work) {
    work_ = std::move(work);
  }

  void post(Worker& worker, std::unique_ptr<Job> job) {
    bool idle = false;
    {
      std::lock_guard lock(mutex_);
      worker.queue.push_back(job.get());
      inFlight_.push_back(std::move(job));
      idle = !worker.busy;
      if (idle) {
        worker.busy = true;
        ++tasks_;
      }
    }
    if (idle) schedule(worker);
  }

  // The oldest job once done; null when none is on its way, or when `wait`
  // is false and it is not done yet. What a job threw is thrown here.
  std::unique_ptr<Job> take(bool wait) {
    std::unique_lock lock(mutex_);
    if (inFlight_.empty()) return nullptr;
    if (!inFlight_.front()->done) {
      if (!wait) return nullptr;
      changed_.wait(lock, [&] { return inFlight_.front()->done; });
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    std::unique_ptr<Job> job = std::move(inFlight_.front());
    inFlight_.pop_front();
    return job;
  }

  // Read by the posting thread only, which alone adds and takes jobs.
  const std::deque<std::unique_ptr<Job>>& inFlight() const { return inFlight_; }

 private:
  // The lane's next job as a task of its own, counted in tasks_ already;
  // outside the lock, for a task may run at once on this thread.
  void schedule(Worker& worker) {
    postTask([this, &worker] { runNext(worker); });
  }

  void runNext(Worker& w) {
    Job* job = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        job = w.queue.front();
        w.queue.pop_front();
      }
    }
    if (job) {
      try {
        work_(w, *job);
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
    }
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      if (job) job->done = true;
      more = !stopping_ && !w.queue.empty();
      if (!more) {
        w.busy = false;
        --tasks_;
      }
      changed_.notify_all();
    }
    if (more) schedule(w);
  }

  std::function<void(Worker&, Job&)> work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Job>> inFlight_;  // in the order posted
  int tasks_ = 0;                              // posted and not yet over
  bool stopping_ = false;
  std::exception_ptr error_;
};

}  // namespace quorvel::video
