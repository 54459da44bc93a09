#include "platform/stop_signal.h"

#include "platform/win32.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace gatehouse::platform {
namespace {

// Process-wide by nature: the console's control handler runs on a thread of its own and can reach
// nothing else.
std::atomic<bool> StopFlag{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  StopFlag = true;
  // Closing the console ends the process as soon as this returns: give the run a moment to clean up.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    std::this_thread::sleep_for(std::chrono::seconds(3));
  return TRUE;
}

}  // namespace

void CatchStopSignals() {
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool StopSignalled() {
  return StopFlag;
}

}  // namespace gatehouse::platform
