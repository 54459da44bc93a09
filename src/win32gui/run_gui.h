#pragma once
// The Win32 front end: the launcher window on Windows.

namespace gatehouse::win32gui {

// True when the session can show a window: its window station is visible and a window can be
// created. A session without one (a service's hidden window station, or Wine with no X display)
// is served by the terminal front end instead.
bool DisplayAvailable();

// The launcher window: builds the pair from the bundle's layout, runs the message loop and returns
// the exit status (0 once the window has closed; 1 when the window cannot be built).
int RunGui(int argc, char** argv);

}  // namespace gatehouse::win32gui
