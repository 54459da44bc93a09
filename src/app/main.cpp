#include <cstdio>
#include <cstring>

#include "headless/headless.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("launcher %s\n", GATEHOUSE_VERSION);
      return 0;
    }
  }
  return gatehouse::headless::RunHeadless(argc, argv);
}
