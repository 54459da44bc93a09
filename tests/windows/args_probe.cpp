// Started by the platform tests: writes the arguments it was given after the first (a file to
// write to), one per line in UTF-8, into that file.

#include <fstream>

#include "core/path_text.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  gatehouse::platform::TArguments arguments(argc, argv);
  if (arguments.Count() < 2) return 2;
  char** values = arguments.Values();
  std::ofstream out(gatehouse::PathOfText(values[1]), std::ios::binary);
  for (int i = 2; i < arguments.Count(); ++i) out << values[i] << '\n';
  return out ? 0 : 1;
}
