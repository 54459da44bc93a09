#pragma once
// The running process as the operating system sees it.

#include <filesystem>
#include <string>
#include <vector>

namespace gatehouse::platform {

// The command line's arguments in UTF-8, whatever the system hands to main: on Windows main's argv
// is in the ANSI code page and loses characters, so the arguments are read again from the system.
class TArguments {
 public:
  TArguments(int argc, char** argv);
  int Count() const { return static_cast<int>(FText.size()); }
  // argv-like: Count() pointers, then a null one. Valid as long as this object.
  char** Values() { return FValues.data(); }

 private:
  std::vector<std::string> FText;
  std::vector<char*> FValues;
};

// Full path of the running executable.
std::filesystem::path ExecutablePath();
// The folder of the running executable (the launcher folder).
std::filesystem::path ExecutableFolder();
long ProcessId();
// Writing to a closed pipe (standard output piped into a program that has ended) fails with an
// error instead of ending the process: the update goes on whoever stopped listening. Processes
// this one starts get the default behaviour back.
void IgnoreBrokenPipes();

}  // namespace gatehouse::platform
