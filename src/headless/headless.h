#pragma once
// The terminal front end: one update run driven through the ports, printed on a terminal.

namespace gatehouse::headless {

// Placeholder until the update run exists; returns the process exit status.
int RunHeadless(int argc, char** argv);

}  // namespace gatehouse::headless
