/*
 * Runs Execute on one std::thread; WaitFor skips the join when not started, already joined, or
 * called from that thread.
 */
#include "engine/base/thread.h"

namespace gatehouse {

TThread::~TThread() {
  WaitFor();
}

void TThread::Start() {
  FThread = std::thread([this] {
    Execute();
    FFinished = true;
  });
}

void TThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

}  // namespace gatehouse
