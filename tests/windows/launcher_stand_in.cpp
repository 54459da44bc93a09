// A launcher stand-in for the update script's tests. With "--hold=MS" it only lives that long, as a
// launcher that takes its time to end; otherwise it appends its own file name and its arguments,
// as one line, to started.log beside itself.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "core/path_text.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  gatehouse::platform::TArguments arguments(argc, argv);
  char** values = arguments.Values();
  if (arguments.Count() > 1 && std::string_view(values[1]).starts_with("--hold=")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(values[1] + 7)));
    return 0;
  }
  const std::filesystem::path self = gatehouse::platform::ExecutablePath();
  std::ofstream out(self.parent_path() / "started.log", std::ios::binary | std::ios::app);
  out << gatehouse::PathText(self.filename());
  for (int i = 1; i < arguments.Count(); ++i) out << ' ' << values[i];
  out << '\n';
  return out ? 0 : 1;
}
