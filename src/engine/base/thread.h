#pragma once
// A worker thread object: created suspended, started by its owner, carries a termination-request
// flag, and its destruction waits for the thread to end.
//
// A derived class must call TerminateAndWait() in its own destructor: by the time this base's
// destructor runs, the derived part that Execute uses is already gone.

#include <atomic>
#include <thread>

namespace gatehouse {

class TThread {
 public:
  TThread() = default;
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts Execute on a new thread. Called once.
  void Start();
  // Asks Execute to stop at its next check of Terminated(); does not wait.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  bool Started() const { return FThread.joinable(); }
  // Waits for Execute to return; safe to call more than once and from the owner's thread only.
  void WaitFor();
  void TerminateAndWait() {
    Terminate();
    WaitFor();
  }

 protected:
  virtual void Execute() = 0;

 private:
  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
};

}  // namespace gatehouse
