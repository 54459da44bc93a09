#pragma once
// The Qt front end.

namespace gatehouse::gui {

// True when a display is available to show the window on: QT_QPA_PLATFORM names one, a Wayland
// compositor answers on its socket and Qt has its Wayland plugin, or the X server at DISPLAY
// answers.
bool DisplayAvailable();

// The launcher window: builds the pair from the bundle's layout, runs the event loop and returns
// the exit status (0 once the window has closed; 1 when the window cannot be built).
int RunGui(int argc, char** argv);

}  // namespace gatehouse::gui
