// A launcher built without the Qt front end: there is never a display to show a window on, so
// main hands every run to the terminal front end.

#include "gui/gui.h"

namespace gatehouse::gui {

bool DisplayAvailable() {
  return false;
}

int RunGui(int, char**) {
  return 1;  // not reached: DisplayAvailable is false
}

}  // namespace gatehouse::gui
