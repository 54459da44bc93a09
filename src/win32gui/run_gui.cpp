// The launcher window on Windows: the entry points main picks a front end by.

#include <string>

#include "engine/base/app_port.h"
#include "engine/run/form_controller.h"
#include "win32gui/dpi.h"
#include "win32gui/main_form.h"
#include "win32gui/run_gui.h"
#include "win32gui/ui_thread.h"

namespace gatehouse::win32gui {

namespace {

// The application as a run sees it. Created on the UI thread; the run calls it from its worker.
class TWin32Application : public TApplicationPort {
 public:
  TWin32Application(std::u16string title, TWin32UiThread& ui) : FTitle(std::move(title)), FUi(ui) {}
  std::u16string Title() const override { return FTitle; }
  std::vector<std::string> RelaunchArguments() const override { return {}; }
  // Ends the message loop; the windows then close in order.
  void Terminate() override { FUi.PostQuit(); }

 private:
  std::u16string FTitle;
  TWin32UiThread& FUi;
};

}  // namespace

bool DisplayAvailable() {
  USEROBJECTFLAGS flags{};
  if (const HWINSTA station = ::GetProcessWindowStation();
      station && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr) &&
      !(flags.dwFlags & WSF_VISIBLE))
    return false;
  const HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       ::GetModuleHandleW(nullptr), nullptr);
  if (!probe) return false;
  ::DestroyWindow(probe);
  return true;
}

int RunGui(int argc, char** argv) {
  // The window scales itself with its monitor's DPI: the system must not stretch it.
  DeclareDpiAwareness();
  const TComScope com;
  TWin32UiThread ui;
  TWin32Dialogs dialogs(ui);
  // The title reaches the windows and boxes through the start; nothing else holds it.
  return RunLauncherWindow(
      dialogs, argc, argv, u"Gatehouse", [](const std::u16string&) {},
      [&](TLauncherWindowStart& start) {
        TWin32Application application(start.title, ui);
        TFormServices services;
        start.Fill(services, ui, dialogs, application,
                   [](int status) { ::ExitProcess(static_cast<UINT>(status)); });

        // MainForm is the main window, on the taskbar; the foreground is owned by it.
        const TWindowPair<TMainForm> pair(start.layout, services);
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
          ::TranslateMessage(&message);
          ::DispatchMessageW(&message);
        }
        return 0;
      });
}

}  // namespace gatehouse::win32gui
