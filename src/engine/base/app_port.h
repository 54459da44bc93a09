#pragma once
// What an update run asks of the application around it, beyond the controls: its title for the
// standard error box, how to start the new launcher after a self-replacement, and the request to
// end. The GUI quits its event loop; the terminal front end ends its task loop.

#include <string>
#include <vector>

namespace gatehouse {

class TApplicationPort {
 public:
  virtual ~TApplicationPort() = default;
  // Caption of the application's standard error box. Called from the run's worker thread.
  virtual std::u16string Title() const = 0;
  // Arguments the new launcher is started with after a self-replacement, so that it comes up with
  // the same front end as this one (e.g. "--headless").
  virtual std::vector<std::string> RelaunchArguments() const = 0;
  // Asks the application to end in its own time. Called from the run's worker thread just before
  // the self-replacement script starts (which asks this process to close with SIGTERM); must not
  // wait for the run, which returns right after.
  virtual void Terminate() = 0;
};

}  // namespace gatehouse
