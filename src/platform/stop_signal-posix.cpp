#include "platform/stop_signal.h"

#include <csignal>

namespace gatehouse::platform {
namespace {

// Process-wide by nature: a signal handler can reach nothing else, and a sig_atomic_t is all it
// may safely write.
volatile std::sig_atomic_t StopFlag = 0;

extern "C" void OnStopSignal(int) {
  StopFlag = 1;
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
  return StopFlag != 0;
}

}  // namespace gatehouse::platform
