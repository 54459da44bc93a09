#pragma once
// A stop request from outside the program: SIGINT or SIGTERM (Ctrl+C, Ctrl+Break or closing the
// console on Windows). The handler only raises a flag; the update run polls it, ends its requests
// at once and cleans up, so a stopped run leaves no temporary and nothing half-installed.

namespace gatehouse::platform {

// Installs the handlers (terminal front end). A second signal of the same kind acts as if no
// handler were installed, so a run that does not stop can still be ended.
void CatchStopSignals();

// Whether a stop signal has arrived. Any thread, any time; false until CatchStopSignals.
bool StopSignalled();

}  // namespace gatehouse::platform
