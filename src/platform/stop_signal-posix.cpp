#include "platform/stop_signal.h"

#include <atomic>
#include <csignal>

namespace gatehouse::platform {
namespace {

// Process-wide by nature: a signal handler can reach nothing else. A lock-free atomic is safe to
// write from a handler and, unlike a volatile sig_atomic_t, safe to read from the worker and the
// check threads at once.
std::atomic<bool> StopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
  StopFlag.store(true, std::memory_order_relaxed);
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the second signal ends the process the usual way
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopSignalled() {
  return StopFlag.load(std::memory_order_relaxed);
}

}  // namespace gatehouse::platform
