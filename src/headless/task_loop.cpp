#include "headless/task_loop.h"

#include <chrono>
#include <future>

namespace gatehouse::headless {

TTaskLoop::TTaskLoop() : FUiThread(std::this_thread::get_id()) {}

void TTaskLoop::Synchronize(std::function<void()> fn) {
  if (std::this_thread::get_id() == FUiThread) {
    fn();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  Push({nullptr, [&] {
          fn();
          done.set_value();
        }});
  finished.wait();
}

void TTaskLoop::Queue(const void* owner, std::function<void()> fn) {
  Push({owner, std::move(fn)});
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
    while (!FTasks.empty()) {
      auto task = std::move(FTasks.front());
      FTasks.pop_front();
      lock.unlock();
      task.fn();
      lock.lock();
    }
    lock.unlock();
    if (done()) return;
    lock.lock();
    FWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return !FTasks.empty(); });
  }
}

}  // namespace gatehouse::headless
