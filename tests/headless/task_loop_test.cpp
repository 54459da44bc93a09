// The terminal front end's UI "thread": work handed over from several threads runs one piece at a
// time, in the order each thread handed it over, whether the loop or a Synchronize caller runs it.

#include "headless/task_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace gatehouse::test {
namespace {

using headless::TTaskLoop;

// Runs work on worker threads while this thread serves the loop.
void Serve(TTaskLoop& loop, std::vector<std::function<void()>> workers) {
  std::atomic<int> left{static_cast<int>(workers.size())};
  std::vector<std::thread> threads;
  for (auto& work : workers)
    threads.emplace_back([&loop, &left, work = std::move(work)] {
      work();
      --left;
      loop.Wake();
    });
  loop.Run([&] { return left.load() == 0; });
  for (auto& t : threads) t.join();
}

TEST(TaskLoop, WorkFromSeveralThreadsRunsOneAtATimeInEachThreadsOrder) {
  TTaskLoop loop;
  std::atomic<bool> inside{false};
  bool overlapped = false;
  std::vector<std::vector<int>> seen(3);  // touched by UI work only
  const auto uiWork = [&](int worker, int step) {
    return [&, worker, step] {
      overlapped |= inside.exchange(true);
      seen[worker].push_back(step);
      inside = false;
    };
  };
  std::vector<std::function<void()>> workers;
  for (int w = 0; w < 3; ++w)
    workers.push_back([&, w] {
      for (int step = 0; step < 3000; step += 3) {
        loop.Queue(&seen, uiWork(w, step));
        loop.Queue(&seen, uiWork(w, step + 1));
        bool ran = false;
        loop.Synchronize([&, w, step] {
          uiWork(w, step + 2)();
          ran = true;
        });
        ASSERT_TRUE(ran);  // Synchronize returns only after its work
      }
    });
  Serve(loop, std::move(workers));
  EXPECT_FALSE(overlapped);
  for (const auto& steps : seen) {
    ASSERT_EQ(steps.size(), 3000u);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(steps[i], i);
  }
}

TEST(TaskLoop, UiWorkHandingOverMoreUiWorkRunsItAtOnce) {
  TTaskLoop loop;
  std::vector<std::string> order;
  Serve(loop, {[&] {
          loop.Synchronize([&] {
            order.push_back("outer");
            loop.Synchronize([&] { order.push_back("inner"); });
          });
          loop.Queue(nullptr, [&] { loop.Synchronize([&] { order.push_back("from queued"); }); });
          loop.Synchronize([] {});
        }});
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "from queued"}));
}

TEST(TaskLoop, QueuedWorkRunsWithoutAnyWakeAndRemoveQueuedDiscardsOnlyItsOwner) {
  TTaskLoop loop;
  const int a = 0, b = 0;
  int ranA = 0, ranB = 0;
  loop.Queue(&a, [&] { ++ranA; });
  loop.Queue(&b, [&] { ++ranB; });
  loop.RemoveQueued(&a);
  std::atomic<bool> ranLater{false};
  // Queued from another thread with nobody waking the loop: its next turn runs it.
  std::thread worker([&] { loop.Queue(&a, [&] { ranLater = true; }); });
  loop.Run([&] { return ranLater.load(); });
  worker.join();
  EXPECT_EQ(ranA, 0);
  EXPECT_EQ(ranB, 1);
}

TEST(TaskLoop, AnExceptionReachesTheSynchronizeCallerAndTheLoopGoesOn) {
  TTaskLoop loop;
  bool caught = false, caughtBehindQueued = false, after = false;
  Serve(loop, {[&] {
          try {
            loop.Synchronize([] { throw std::runtime_error("boom"); });
          } catch (const std::runtime_error&) {
            caught = true;
          }
          // Behind queued work, which the loop may be running by then.
          loop.Queue(nullptr, [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
          try {
            loop.Synchronize([] { throw std::runtime_error("boom"); });
          } catch (const std::runtime_error&) {
            caughtBehindQueued = true;
          }
          loop.Synchronize([&] { after = true; });
        }});
  EXPECT_TRUE(caught);
  EXPECT_TRUE(caughtBehindQueued);
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace gatehouse::test
