// A game for the window tests: records that it was started, and in which working folder, in the
// file "started" beside itself, then ends.

#include <filesystem>
#include <fstream>

#include "core/path_text.h"
#include "platform/process.h"

int main() {
  const std::filesystem::path folder = gatehouse::platform::ExecutablePath().parent_path();
  std::ofstream out(folder / "started", std::ios::binary);
  out << gatehouse::PathText(std::filesystem::current_path()) << '\n';
  return out ? 0 : 1;
}
