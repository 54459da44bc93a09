/*
 * Reads the process's arguments, path and id through POSIX calls and Linux's /proc; ExecutablePath
 * throws if the link there cannot be read.
 */
#include <unistd.h>

#include <csignal>

#include <system_error>

#include "platform/process.h"

namespace gatehouse::platform {

TArguments::TArguments(int argc, char** argv) : FText(argv, argv + argc) {
  // Pointers are taken only once FText is complete: growing it later could move the strings and
  // leave these dangling.
  for (auto& text : FText) FValues.push_back(text.data());
  FValues.push_back(nullptr);
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::system_error(ec, "cannot find the running executable");
  return path;
}

std::filesystem::path ExecutableFolder() {
  return ExecutablePath().parent_path();
}

long ProcessId() {
  return static_cast<long>(::getpid());
}

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace gatehouse::platform
