#pragma once
// A recording fake of the engine's ports. The UI thread is a real second thread running a task
// loop, so marshalling is exercised, not assumed: every control records a violation when it is
// touched from any other thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "engine/base/ports.h"

namespace gatehouse::test {

class TEventLog {
 public:
  // Setters and message boxes may log from different threads at once, hence the lock around each
  // append.
  void Add(std::string event) {
    std::lock_guard lock(FMutex);
    FEvents.push_back(std::move(event));
  }
  // Hands out a copy, so the caller can walk it while other threads keep adding.
  std::vector<std::string> Events() const {
    std::lock_guard lock(FMutex);
    return FEvents;
  }
  void Clear() {
    std::lock_guard lock(FMutex);
    FEvents.clear();
  }
  // Compares whole lines: "StartBtn" alone does not match "StartBtn.enabled".
  bool Contains(const std::string& event) const {
    std::lock_guard lock(FMutex);
    for (const auto& e : FEvents)
      if (e == event) return true;
    return false;
  }

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FEvents;
};

class TFakeUiThread : public TUiThread {
 public:
  TFakeUiThread() : FThread([this] { Loop(); }) {}
  // The flag is set under the mutex, or the loop could test it, miss the change and sleep through
  // the wake-up. Tasks still queued run before the join returns. Must not run on the UI thread,
  // which cannot join itself.
  ~TFakeUiThread() override {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }

  void Synchronize(std::function<void()> fn) override {
    // Queueing from the UI thread and then waiting would deadlock, as the only thread that could
    // run the task would be the one waiting.
    if (OnUiThread()) {
      fn();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // The null owner keeps RemoveQueued from dropping this task, which would leave the caller
    // waiting forever. Capturing by reference works because the caller's frame stays blocked while
    // fn runs.
    Push(nullptr, [&] {
      fn();
      done.set_value();
    });
    finished.wait();
  }
  void Queue(const void* owner, std::function<void()> fn) override { Push(owner, std::move(fn)); }
  // Drops only tasks still in the queue; one the loop has already taken runs to its end. A null
  // owner removes nothing.
  void RemoveQueued(const void* owner) override {
    std::lock_guard lock(FMutex);
    std::erase_if(FTasks, [owner](const Task& t) { return t.owner == owner && owner != nullptr; });
  }

  bool OnUiThread() const { return std::this_thread::get_id() == FThread.get_id(); }
  // Waits until everything queued so far has run.
  void Drain() {
    // Tasks run in the order they were pushed, so an empty one finishes after all earlier ones.
    // Called on the UI thread itself it runs at once and waits for nothing.
    Synchronize([] {});
  }
  // Violations: controls touched from a thread other than the UI thread.
  int Violations() const { return FViolations; }
  // Counts instead of failing on the spot, so a test can check the total at the end.
  void CheckThread() {
    if (!OnUiThread()) ++FViolations;
  }

 private:
  struct Task {
    // Only compared, never dereferenced, so the owner may be gone already.
    const void* owner;
    std::function<void()> fn;
  };
  void Push(const void* owner, std::function<void()> fn) {
    {
      std::lock_guard lock(FMutex);
      FTasks.push_back({owner, std::move(fn)});
    }
    FWake.notify_all();
  }
  void Loop() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FWake.wait(lock, [this] { return FStop || !FTasks.empty(); });
      // The wait ends on stop or on work, so an empty queue here means stop was asked for and all
      // work is done.
      if (FTasks.empty()) return;
      auto task = std::move(FTasks.front());
      FTasks.pop_front();
      // The task runs unlocked: it may call Queue or RemoveQueued, which take this same
      // non-recursive mutex.
      lock.unlock();
      task.fn();
      lock.lock();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<Task> FTasks;
  bool FStop = false;
  std::atomic<int> FViolations{0};
  std::thread FThread;  // last: starts after the rest is built
};

// Logs every call, even one that sets the value already held, so repeated updates show up in the
// log.
class TFakeLabel : public TLabelPort {
 public:
  TFakeLabel(std::string name, TFakeUiThread& ui, TEventLog& log)
      : FName(std::move(name)), FUi(ui), FLog(log) {}
  void SetCaption(const std::u16string& caption) override {
    FUi.CheckThread();
    FCaption = caption;
    FLog.Add(FName + ".caption=" + Utf16ToUtf8(caption));
  }
  std::u16string Caption() const override { return FCaption; }
  void SetVisible(bool visible) override {
    FUi.CheckThread();
    FVisible = visible;
    FLog.Add(FName + (visible ? ".show" : ".hide"));
  }
  bool Visible() const override { return FVisible; }
  void SetTag(int tag) override {
    FUi.CheckThread();
    FTag = tag;
    FLog.Add(FName + ".tag=" + std::to_string(tag));
  }
  int Tag() const override { return FTag; }

 private:
  std::string FName;
  TFakeUiThread& FUi;
  TEventLog& FLog;
  std::u16string FCaption;
  bool FVisible = true;
  int FTag = 0;
};

class TFakeProgressBar : public TProgressBarPort {
 public:
  TFakeProgressBar(std::string name, TFakeUiThread& ui, TEventLog& log)
      : FName(std::move(name)), FUi(ui), FLog(log) {}
  // Stored as given, with no clamping to the maximum, so a test sees the exact number the caller
  // sent.
  void SetPosition(std::int64_t position) override {
    FUi.CheckThread();
    FPosition = position;
    FLog.Add(FName + ".position=" + std::to_string(position));
  }
  std::int64_t Position() const override { return FPosition; }
  void SetMax(std::int64_t max) override {
    FUi.CheckThread();
    FMax = max;
    FLog.Add(FName + ".max=" + std::to_string(max));
  }
  std::int64_t Max() const override { return FMax; }

 private:
  std::string FName;
  TFakeUiThread& FUi;
  TEventLog& FLog;
  std::int64_t FPosition = 0;
  std::int64_t FMax = 100;  // as the window layout leaves it
};

class TFakeButton : public TButtonPort {
 public:
  TFakeButton(std::string name, TFakeUiThread& ui, TEventLog& log)
      : FName(std::move(name)), FUi(ui), FLog(log) {}
  void SetEnabled(bool enabled) override {
    FUi.CheckThread();
    FEnabled = enabled;
    FLog.Add(FName + (enabled ? ".enabled" : ".disabled"));
  }
  bool Enabled() const override { return FEnabled; }

 private:
  std::string FName;
  TFakeUiThread& FUi;
  TEventLog& FLog;
  bool FEnabled = true;
};

// Keeps no state of its own: the log is the only place to see its calls, with the state written as
// the enum's number.
class TFakeTaskbar : public TTaskbarPort {
 public:
  TFakeTaskbar(TFakeUiThread& ui, TEventLog& log) : FUi(ui), FLog(log) {}
  void SetProgressState(TTaskbarState state) override {
    FUi.CheckThread();
    FLog.Add("taskbar.state=" + std::to_string(static_cast<int>(state)));
  }
  void SetProgressValue(std::int64_t completed, std::int64_t total) override {
    FUi.CheckThread();
    FLog.Add("taskbar.value=" + std::to_string(completed) + "/" + std::to_string(total));
  }

 private:
  TFakeUiThread& FUi;
  TEventLog& FLog;
};

// Records every box; returns at once as if the user had pressed OK.
class TFakeDialogs : public TDialogs {
 public:
  struct Box {
    std::string text, caption;
    TMsgIcon icon;
  };
  explicit TFakeDialogs(TEventLog& log) : FLog(log) {}
  // Does not check the thread, so a box may come from any of them; the list therefore has its own
  // mutex. The icon is kept only in the box, not in the log line.
  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon icon) override {
    std::lock_guard lock(FMutex);
    FBoxes.push_back({Utf16ToUtf8(text), Utf16ToUtf8(caption), icon});
    FLog.Add("box " + Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(text));
  }
  std::vector<Box> Boxes() const {
    std::lock_guard lock(FMutex);
    return FBoxes;
  }

 private:
  TEventLog& FLog;
  mutable std::mutex FMutex;
  std::vector<Box> FBoxes;
};

// The controls an update run drives, as the window would hand them over.
struct TFakeWindow {
  // The log and the UI thread come first because the controls below hold references to them.
  // Members are destroyed in reverse, controls before the thread, so tasks that touch a control
  // must have run before the window goes; Drain ensures that.
  TEventLog log;
  TFakeUiThread ui;
  TFakeDialogs dialogs{log};
  TFakeLabel lblStatus{"lblStatus", ui, log};
  TFakeLabel downloadStatus{"downloadStatus", ui, log};
  TFakeLabel speedStatus{"speedStatus", ui, log};
  TFakeProgressBar file_progress{"file_progress", ui, log};
  TFakeProgressBar total_progress{"total_progress", ui, log};
  TFakeButton StartBtn{"StartBtn", ui, log};
  TFakeButton FullCheckBtn{"FullCheckBtn", ui, log};
  TTaskbarHolder taskbar;  // empty unless a test installs a TFakeTaskbar

  void InstallTaskbar() { taskbar = std::make_unique<TFakeTaskbar>(ui, log); }
};

}  // namespace gatehouse::test
