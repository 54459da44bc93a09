// The launcher window on Windows: the entry points main picks a front end by.

#include <cstring>
#include <string>

#include "core/text.h"
#include "engine/app_port.h"
#include "engine/resources.h"
#include "engine/window_run.h"
#include "gui/gui.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "win32gui/main_form.h"
#include "win32gui/ui_thread.h"

namespace gatehouse::gui {

namespace {

using namespace gatehouse::win32gui;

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

// An interactive Windows desktop always has a screen to show the window on. A session without one
// (a service's hidden window station, or Wine with no X display) cannot create the window, and the
// terminal front end serves instead: a launcher that update.bat starts there, without arguments,
// still finishes its update.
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
  // The skin is drawn pixel for pixel: the system must not scale the window.
  ::SetProcessDPIAware();
  const TComScope com;
  TWin32UiThread ui;
  TWin32Dialogs dialogs(ui);
  std::u16string title = u"Gatehouse";
  const platform::TFolderLock lock(platform::ExecutableFolder());
  if (const auto refusal = platform::FolderRefusal(lock, platform::ExecutableFolder())) {
    dialogs.MessageBox(refusal->text, u"Error", TMsgIcon::Error);
    return refusal->exitStatus;
  }
  try {
    TFormServices services;
    services.resources = OwnResources();
    const FormLayout layout = BundleLayout(services.resources);
    if (const auto caption = layout.form.find("caption"); caption != layout.form.end())
      title = Utf8ToUtf16(caption->second);
    services.title = title;
    services.ui = &ui;
    services.dialogs = &dialogs;
    services.launcherPath = platform::ExecutablePath();
    TWin32Application application(title, ui);
    services.runFactory =
        UpdateRunFactory(application, services.launcherPath.parent_path(), ReplaceFailure(argc, argv));
    services.exit = [](int status) { ::ExitProcess(static_cast<UINT>(status)); };

    // MainForm first: it is the main window, on the taskbar; the foreground is owned by it.
    auto mainForm = std::make_unique<TMainForm>(layout, services);
    mainForm->FormCreate();
    mainForm->ShowCentred();
    auto mainFormFG = std::make_unique<TMainForm>(layout, services, mainForm.get());
    mainFormFG->FormCreate();
    mainFormFG->ShowCentred();
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    mainFormFG.reset();
    mainForm.reset();
    return 0;
  } catch (const std::exception& e) {
    dialogs.MessageBox(Utf8ToUtf16(e.what()), title, TMsgIcon::Error);
    return 1;
  } catch (...) {
    // Not one of ours: shown the same way, with an empty message.
    dialogs.MessageBox(u"", title, TMsgIcon::Error);
    return 1;
  }
}

}  // namespace gatehouse::gui
