#pragma once
// The Qt front end.

namespace gatehouse::gui {

// True when a display is available to show the window on.
bool DisplayAvailable();

}  // namespace gatehouse::gui
