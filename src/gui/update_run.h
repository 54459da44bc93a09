#pragma once
// How the window creates its update runs: the engine's TDownloaderThread, with the Qt application
// around it.

#include <QString>

#include <filesystem>
#include <string>

#include "engine/base/app_port.h"
#include "gui/main_form.h"

namespace gatehouse::gui {

// The application as a run sees it. Create on the GUI thread; the run calls it from its worker.
class TQtApplication : public TApplicationPort {
 public:
  TQtApplication();
  std::u16string Title() const override { return FTitle; }
  std::vector<std::string> RelaunchArguments() const override { return {}; }
  // Quits the event loop from the GUI thread; the windows then close in order.
  void Terminate() override;

 private:
  std::u16string FTitle;  // copied: the worker must not read QApplication's state
};

}  // namespace gatehouse::gui
