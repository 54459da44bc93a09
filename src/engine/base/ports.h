#pragma once
// The ports through which an update run drives a front end. The engine never sees a widget: the GUI,
// the terminal front end and the tests each implement these.
//
// Threads: every control method is called on the UI thread only. The worker reaches the UI thread
// through TUiThread. Dialogs are shown from the worker thread and block it until closed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace gatehouse {

class TLabelPort {
 public:
  virtual ~TLabelPort() = default;
  virtual void SetCaption(const std::u16string& caption) = 0;
  virtual std::u16string Caption() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;
  virtual void SetTag(int tag) = 0;
  virtual int Tag() const = 0;
};

class TProgressBarPort {
 public:
  virtual ~TProgressBarPort() = default;
  virtual void SetPosition(std::int64_t position) = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetMax(std::int64_t max) = 0;
  virtual std::int64_t Max() const = 0;
};

class TButtonPort {
 public:
  virtual ~TButtonPort() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

// A button with no control behind it: it only keeps its state for whoever reads it back.
class TButtonState : public TButtonPort {
 public:
  explicit TButtonState(bool enabled = true) : FEnabled(enabled) {}
  void SetEnabled(bool enabled) override { FEnabled = enabled; }
  bool Enabled() const override { return FEnabled; }

 private:
  bool FEnabled;
};

enum class TTaskbarState { NoProgress, Indeterminate, Normal, Error, Paused };

// Progress on the desktop's task bar entry; absent on desktops without such a service.
class TTaskbarPort {
 public:
  virtual ~TTaskbarPort() = default;
  virtual void SetProgressState(TTaskbarState state) = 0;
  virtual void SetProgressValue(std::int64_t completed, std::int64_t total) = 0;
};

// The window's holder of the taskbar object; it may hold nothing, and a run looks into it at each use.
using TTaskbarHolder = std::unique_ptr<TTaskbarPort>;

class TUiThread {
 public:
  virtual ~TUiThread() = default;
  // Runs fn on the UI thread and returns once it has run. Called from any other thread.
  virtual void Synchronize(std::function<void()> fn) = 0;
  // Posts fn to the UI thread without waiting. Calls queued for an owner that are still pending
  // when RemoveQueued(owner) runs are discarded, never run.
  virtual void Queue(const void* owner, std::function<void()> fn) = 0;
  virtual void RemoveQueued(const void* owner) = 0;
  // UI thread: runs the calls already handed to it. Whoever waits on the UI thread for a run to
  // end calls this meanwhile, so that a worker blocked in Synchronize can finish.
  virtual void RunPending() {}
};

enum class TMsgIcon { None, Error, Warning, Information };

class TDialogs {
 public:
  virtual ~TDialogs() = default;
  // A modal box without owner and with one OK button; blocks the calling thread until closed.
  virtual void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon icon) = 0;
  // Something worth knowing that needs no answer (an address that has moved): a front end may show
  // it without stopping the run. By default a box with the caption "Information".
  virtual void Notice(const std::u16string& text) { MessageBox(text, u"Information", TMsgIcon::Information); }
};

}  // namespace gatehouse
