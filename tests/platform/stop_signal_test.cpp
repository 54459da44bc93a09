// SIGINT and SIGTERM ask the run to stop: every thread that asks sees it, without a data race
// between the handler and the threads (ThreadSanitizer watches).

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "platform/stop_signal.h"

namespace gatehouse::platform {
namespace {

TEST(StopSignalTest, EveryThreadThatAsksSeesTheSignal) {
  CatchStopSignals();
  EXPECT_FALSE(StopSignalled());
  std::atomic<int> started{0};
  std::vector<std::thread> watchers;
  for (int i = 0; i < 2; ++i)
    watchers.emplace_back([&] {
      ++started;
      while (!StopSignalled()) std::this_thread::yield();
    });
  while (started < 2) std::this_thread::yield();
  ASSERT_EQ(std::raise(SIGINT), 0);
  for (std::thread& watcher : watchers) watcher.join();
  EXPECT_TRUE(StopSignalled());
}

}  // namespace
}  // namespace gatehouse::platform
