#include "headless/task_loop.h"

#include <chrono>
#include <future>

namespace gatehouse::headless {

namespace {
// The loop whose UI work the current thread is running, so that UI work handing over more UI
// work runs it at once instead of waiting for itself.
thread_local const TTaskLoop* tlRunningFor = nullptr;
}  // namespace

TTaskLoop::TTaskLoop() : FUiThread(std::this_thread::get_id()) {}

bool TTaskLoop::InsideUiWork() const {
  return tlRunningFor == this;
}

void TTaskLoop::RunAsUi(const std::function<void()>& fn, std::unique_lock<std::mutex>& lock, bool last) {
  lock.unlock();
  const TTaskLoop* const outer = tlRunningFor;
  tlRunningFor = this;
  try {
    fn();
  } catch (...) {
    tlRunningFor = outer;
    lock.lock();
    FBusy = false;
    FWake.notify_one();
    throw;
  }
  tlRunningFor = outer;
  lock.lock();
  if (!last) return;
  FBusy = false;
  if (!FTasks.empty()) FWake.notify_one();  // tasks that came in meanwhile wait for the loop
}

void TTaskLoop::Synchronize(std::function<void()> fn) {
  if (InsideUiWork()) {
    fn();
    return;
  }
  {
    std::unique_lock lock(FMutex);
    if (!FBusy) {
      // What was queued before runs first, as the loop would have run it.
      FBusy = true;
      while (!FTasks.empty()) {
        auto task = std::move(FTasks.front());
        FTasks.pop_front();
        RunAsUi(task.fn, lock, false);
      }
      RunAsUi(fn, lock, true);
      return;
    }
  }
  if (std::this_thread::get_id() == FUiThread) {
    // The loop's own thread outside Run: it cannot wait for itself, and UI work elsewhere is short.
    std::unique_lock lock(FMutex);
    while (FBusy) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    FBusy = true;
    RunAsUi(fn, lock, true);
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  Push({nullptr, [&] {
          try {
            fn();
            done.set_value();
          } catch (...) {
            done.set_exception(std::current_exception());  // the caller's, as when run at once
          }
        }});
  finished.get();
}

void TTaskLoop::Queue(const void* owner, std::function<void()> fn) {
  // No wake-up: queued work is display work, which the loop's next turn (at most QueuedDelay
  // away) or the next Synchronize runs soon enough; waking the loop for each would cost a thread
  // switch per file while files are checked.
  std::lock_guard lock(FMutex);
  FTasks.push_back({owner, std::move(fn)});
}

void TTaskLoop::Wake() {
  FWake.notify_one();
}

void TTaskLoop::RemoveQueued(const void* owner) {
  if (!owner) return;
  std::lock_guard lock(FMutex);
  std::erase_if(FTasks, [owner](const Task& t) { return t.owner == owner; });
}

void TTaskLoop::Push(Task task) {
  {
    std::lock_guard lock(FMutex);
    FTasks.push_back(std::move(task));
  }
  FWake.notify_one();
}

void TTaskLoop::Run(const std::function<bool()>& done) {
  std::unique_lock lock(FMutex);
  for (;;) {
    while (!FTasks.empty() && !FBusy) {
      auto task = std::move(FTasks.front());
      FTasks.pop_front();
      FBusy = true;
      RunAsUi(task.fn, lock, true);
    }
    lock.unlock();
    if (done()) return;
    lock.lock();
    // Queued work does not wake the loop, so the loop looks for it every QueuedDelay.
    FWake.wait_for(lock, QueuedDelay, [this] { return !FTasks.empty() && !FBusy; });
  }
}

}  // namespace gatehouse::headless
