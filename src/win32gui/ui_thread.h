#pragma once
// The engine's UI thread and dialogs over Win32: calls reach the UI thread as messages to a
// message-only window; message boxes are MessageBoxW without an owner.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "engine/base/ports.h"
#include "win32gui/window.h"

namespace gatehouse::win32gui {

// Create on the UI thread; Synchronize, Queue, RemoveQueued and PostQuit may then be called from
// any thread.
class TWin32UiThread : public TUiThread, private TWindow {
 public:
  TWin32UiThread();
  ~TWin32UiThread() override;

  // On the UI thread itself fn runs at once; elsewhere it is sent (SendMessageW) and the caller
  // waits. An exception that fn throws is raised again in the caller.
  void Synchronize(std::function<void()> fn) override;
  void Queue(const void* owner, std::function<void()> fn) override;
  void RemoveQueued(const void* owner) override;

  // UI thread: runs the calls already sent or posted to it. A window that waits for a run to end
  // calls this while it waits, so that a worker blocked in Synchronize can finish.
  void RunPending() override;
  // Ends the UI thread's message loop (WM_QUIT on that thread), from any thread.
  void PostQuit();

 private:
  struct TQueued {
    const void* owner;
    std::function<void()> fn;
  };
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  DWORD FThreadId;
  std::mutex FMutex;
  std::deque<TQueued> FQueued;  // in posting order; one WM_APP message each
};

// Modal boxes without owner and with one OK button. They are shown on the UI thread, task-modal, so
// the launcher's windows are disabled while one is up; the caller waits.
class TWin32Dialogs : public TDialogs {
 public:
  explicit TWin32Dialogs(TUiThread& ui) : FUi(ui) {}
  void MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon icon) override;

 private:
  TUiThread& FUi;
};

}  // namespace gatehouse::win32gui
