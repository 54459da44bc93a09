#pragma once
// Shared by the pack tests: small real PNG files made with QtGui, and running a program to its end.

#include <sys/stat.h>
#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "core/bundle.h"
#include "support/fixtures.h"
#include "support/servers.h"

namespace gatehouse::test {

// A w x h picture whose every pixel differs from its neighbours and from other seeds' pictures.
inline QImage Pattern(int w, int h, int seed, bool alpha = true) {
  QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y,
                     qRgba((x * 37 + seed * 11) & 0xff, (y * 53 + seed * 7) & 0xff, (x + y + seed) & 0xff,
                           alpha ? (0x40 + x * 13 + seed) & 0xff : 0xff));
  return image;
}

inline std::string PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

inline bool SamePixels(const QImage& a, const QImage& b) {
  return a.size() == b.size() &&
         a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

struct TRun {
  int status;
  std::string output;  // standard output and error together
};

inline TRun RunCaptured(const std::vector<std::string>& argv, const fs::path& log) {
  fs::remove(log);
  const int status = RunProgram(argv, log);
  return {status, ReadAll(log)};
}

// A launcher stand-in at `path`: the pack probe (which loads raw-data resource 1 of its own bundle
// and prints the size of the image asked for) carrying `resources`.
inline void WriteProbe(const fs::path& path, const std::vector<TResource>& resources) {
  WriteAll(path, BuildImage(ReadAll(BinDir().parent_path() / "tests" / "pack_probe"), resources));
  ::chmod(path.c_str(), 0755);
}

}  // namespace gatehouse::test
