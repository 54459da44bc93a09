#pragma once
// The terminal front end's UI thread: a task loop run by the main thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/ports.h"

namespace gatehouse::headless {

class TTaskLoop : public TUiThread {
 public:
  // The thread that constructs the loop is its UI thread and must be the one that calls Run.
  TTaskLoop();

  void Synchronize(std::function<void()> fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void RemoveQueued(const void* owner) override;

  // Runs tasks until done() holds; done is checked after every task and at least every 50 ms.
  void Run(const std::function<bool()>& done);

 private:
  struct Task {
    const void* owner;
    std::function<void()> fn;
  };
  void Push(Task task);

  std::thread::id FUiThread;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<Task> FTasks;
};

}  // namespace gatehouse::headless
