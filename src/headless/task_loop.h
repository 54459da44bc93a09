#pragma once
// The terminal front end's UI thread: a task loop run by the main thread.
//
// UI work here is not bound to one operating-system thread (the terminal does not care which
// thread writes to it); what the port promises is that UI work runs one piece at a time and in
// the order it was handed over. So a Synchronize that finds the loop idle, with nothing queued,
// runs its work at once on the calling thread instead of waking the loop and sleeping until it
// answers: the checkers hand one position over before every digest, and two thread switches per
// file would cost more than digesting a small file.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/base/ports.h"

namespace gatehouse::headless {

class TTaskLoop : public TUiThread {
 public:
  // The thread that constructs the loop is its UI thread and must be the one that calls Run.
  TTaskLoop();

  void Synchronize(std::function<void()> fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void RemoveQueued(const void* owner) override;
  // Has the loop look at its tasks and at done() now rather than at its next turn.
  void Wake();

  // The longest a queued call waits for the loop, and the loop's turn when nothing wakes it.
  static constexpr std::chrono::milliseconds QueuedDelay{20};

  // Runs tasks until done() holds; done is checked after the queue ran dry and at every turn.
  void Run(const std::function<bool()>& done);

 private:
  struct Task {
    const void* owner;
    std::function<void()> fn;
  };
  void Push(Task task);
  // Runs fn as UI work (FBusy set by the caller), with FMutex released meanwhile; clears FBusy
  // afterwards when it is the last piece of this turn.
  void RunAsUi(const std::function<void()>& fn, std::unique_lock<std::mutex>& lock, bool last);
  bool InsideUiWork() const;

  std::thread::id FUiThread;
  std::mutex FMutex;
  std::condition_variable FWake;  // the loop: tasks to run, or UI work finished elsewhere
  std::deque<Task> FTasks;
  bool FBusy = false;  // some thread runs UI work now
};

}  // namespace gatehouse::headless
