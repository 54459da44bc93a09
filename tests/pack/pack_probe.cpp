// A stand-in launcher for the tests: loads the image pack from its own bundle, as the window
// does, and prints the size of the image asked for.

#include <cstdio>
#include <cstdlib>

#include "gui/png_pack.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gatehouse::TPngPack pack;
  pack.Load(1);
  QImage image;
  try {
    pack.GetImage(std::atoi(argv[1]), image);
  } catch (const gatehouse::TError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  std::printf("%dx%d\n", image.width(), image.height());
  return 0;
}
