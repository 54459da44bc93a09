#include "headless/headless.h"

#include <cstdio>

namespace gatehouse::headless {

int RunHeadless(int, char**) {
  std::fputs("launcher: the update run is not available in this build yet\n", stderr);
  return 1;
}

}  // namespace gatehouse::headless
