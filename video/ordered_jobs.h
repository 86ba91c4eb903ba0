// Jobs shared out among workers on threads of their own, and taken back in the
// order they were posted: the video path's side-by-side decoders and
// encoders. Each worker takes the jobs posted to it in turn, so a job that
// must follow another on the same codec is posted to the same worker.
//   Job:    has `bool done`, set once its work is over.
//   Worker: has `std::deque<Job*> queue` and `std::thread thread`.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::video {

template <class Job, class Worker>
class OrderedJobs {
 public:
  OrderedJobs() = default;
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;
  // Stops the workers once their current job is over; jobs still queued are dropped.
  ~OrderedJobs() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (const std::unique_ptr<Worker>& w : workers) {
      if (w->thread.joinable()) w->thread.join();
    }
  }

  // Filled before start(); the workers' own state outlives their threads.
  std::vector<std::unique_ptr<Worker>> workers;

  // Starts every worker's thread, running work(worker, job) on its jobs in turn.
  template <class Work>
  void start(Work work) {
    for (const std::unique_ptr<Worker>& w : workers) {
      Worker* one = w.get();
      one->thread = std::thread([this, one, work]() mutable { serve(*one, work); });
    }
  }

  void post(Worker& worker, std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      worker.queue.push_back(job.get());
      inFlight_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

  // The oldest job once done; null when none is on its way, or when `wait`
  // is false and it is not done yet.
  std::unique_ptr<Job> take(bool wait) {
    std::unique_lock lock(mutex_);
    if (inFlight_.empty()) return nullptr;
    if (!inFlight_.front()->done) {
      if (!wait) return nullptr;
      changed_.wait(lock, [&] { return inFlight_.front()->done; });
    }
    std::unique_ptr<Job> job = std::move(inFlight_.front());
    inFlight_.pop_front();
    return job;
  }

  // Read by the posting thread only, which alone adds and takes jobs.
  const std::deque<std::unique_ptr<Job>>& inFlight() const { return inFlight_; }

 private:
  template <class Work>
  void serve(Worker& w, Work& work) {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !w.queue.empty(); });
        if (stopping_) return;
        job = w.queue.front();
        w.queue.pop_front();
      }
      work(w, *job);
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Job>> inFlight_;  // in the order posted
  bool stopping_ = false;
};

}  // namespace quorvel::video
