#pragma once
// A fixed set of threads running jobs in the order they are submitted; the submitter waits for the
// ones it needs, in its own order.
//
// A job is a TJob held by shared_ptr, with `void Run(TContext&)` and a `bool done` that only the
// pool touches (under its lock). Each thread has a TContext of its own for the whole of its life
// (memory it reuses from job to job).

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gatehouse {

struct TNoJobContext {};

template <class TJob, class TContext = TNoJobContext>
class TJobPool {
 public:
  explicit TJobPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { Work(); });
  }
  // Jobs not started are dropped; running ones finish first.
  ~TJobPool() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
      FQueue.clear();
    }
    FWork.notify_all();
    for (auto& t : FThreads) t.join();
  }
  TJobPool(const TJobPool&) = delete;
  TJobPool& operator=(const TJobPool&) = delete;

  void Submit(std::shared_ptr<TJob> job) {
    {
      std::lock_guard lock(FMutex);
      FQueue.push_back(std::move(job));
    }
    FWork.notify_one();
  }
  void Wait(const TJob& job) {
    std::unique_lock lock(FMutex);
    FDone.wait(lock, [&] { return job.done; });
  }
  bool Done(const TJob& job) {
    std::lock_guard lock(FMutex);
    return job.done;
  }
  // Forgets the jobs not started yet (they never run, and are never done).
  void Drop() {
    std::lock_guard lock(FMutex);
    FQueue.clear();
  }

 private:
  void Work() {
    TContext context;
    for (;;) {
      std::shared_ptr<TJob> job;
      {
        std::unique_lock lock(FMutex);
        FWork.wait(lock, [&] { return FStop || !FQueue.empty(); });
        if (FStop) return;
        job = std::move(FQueue.front());
        FQueue.pop_front();
      }
      job->Run(context);
      {
        std::lock_guard lock(FMutex);
        job->done = true;
      }
      FDone.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWork, FDone;
  std::deque<std::shared_ptr<TJob>> FQueue;
  bool FStop = false;
  std::vector<std::thread> FThreads;
};

}  // namespace gatehouse
