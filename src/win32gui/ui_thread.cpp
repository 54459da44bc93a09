#include "win32gui/ui_thread.h"

#include <exception>

#include "core/text.h"

namespace gatehouse::win32gui {

namespace {

constexpr UINT WM_SYNCHRONIZE = WM_APP + 1;  // lParam: the TCall to run
constexpr UINT WM_QUEUED = WM_APP + 2;       // one queued call to take from the front
constexpr UINT WM_QUIT_LOOP = WM_APP + 3;

struct TCall {
  std::function<void()>* fn;
  std::exception_ptr error;
};

}  // namespace

TWin32UiThread::TWin32UiThread() : FThreadId(::GetCurrentThreadId()) {
  Create(L"GatehouseUiThread", 0, 0, u"", HWND_MESSAGE);
}

TWin32UiThread::~TWin32UiThread() {
  Destroy();
}

void TWin32UiThread::Synchronize(std::function<void()> fn) {
  if (::GetCurrentThreadId() == FThreadId) {
    fn();
    return;
  }
  TCall call{&fn, nullptr};
  if (!::SendMessageW(Handle(), WM_SYNCHRONIZE, 0, reinterpret_cast<LPARAM>(&call)))
    throw TError("The window is gone");
  if (call.error) std::rethrow_exception(call.error);
}

void TWin32UiThread::Queue(const void* owner, std::function<void()> fn) {
  {
    std::lock_guard lock(FMutex);
    FQueued.push_back({owner, std::move(fn)});
  }
  ::PostMessageW(Handle(), WM_QUEUED, 0, 0);
}

void TWin32UiThread::RemoveQueued(const void* owner) {
  // Their messages still arrive; each finds the front of the queue and runs what is there.
  std::lock_guard lock(FMutex);
  std::erase_if(FQueued, [owner](const TQueued& q) { return q.owner == owner; });
}

void TWin32UiThread::RunPending() {
  MSG message;
  // PeekMessageW also delivers the messages sent from other threads.
  while (::PeekMessageW(&message, Handle(), 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
}

void TWin32UiThread::PostQuit() {
  ::PostMessageW(Handle(), WM_QUIT_LOOP, 0, 0);
}

LRESULT TWin32UiThread::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYNCHRONIZE: {
      auto* call = reinterpret_cast<TCall*>(lParam);
      try {
        (*call->fn)();
      } catch (...) {
        call->error = std::current_exception();
      }
      return 1;
    }
    case WM_QUEUED: {
      std::function<void()> fn;
      {
        std::lock_guard lock(FMutex);
        if (FQueued.empty()) return 0;
        fn = std::move(FQueued.front().fn);
        FQueued.pop_front();
      }
      fn();
      return 0;
    }
    case WM_QUIT_LOOP:
      ::PostQuitMessage(0);
      return 0;
    default:
      return TWindow::HandleMessage(message, wParam, lParam);
  }
}

void TWin32Dialogs::MessageBox(const std::u16string& text, const std::u16string& caption, TMsgIcon icon) {
  static constexpr UINT icons[] = {0, MB_ICONERROR, MB_ICONWARNING, MB_ICONINFORMATION};
  const std::u16string shownText = Displayable(text), shownCaption = Displayable(caption);
  FUi.Synchronize([&] {
    // A drag in progress holds the mouse; the box must get its clicks.
    ::ReleaseCapture();
    ::MessageBoxW(nullptr, Wide(shownText), Wide(shownCaption),
                  MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | icons[static_cast<int>(icon)]);
  });
}

}  // namespace gatehouse::win32gui
