// Holds the publish lock of the folder it is given, as a publish at work does, until it is killed:
// a second process for the tests of the lock. Says "held" once it holds it.

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "publish_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: publish_lock_holder FOLDER\n");
    return 2;
  }
  try {
    const gatehouse::TPublishLock lock(argv[1]);
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
