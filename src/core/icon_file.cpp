#include "core/icon_file.h"

#include <cstdint>

#include "core/error.h"
#include "core/png_pack_format.h"

namespace gatehouse {
namespace {

void Put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}

// A side as the directory entry gives it: one byte, 0 standing for 256 or more (Windows reads
// the true size from the PNG itself).
char Side(std::uint32_t pixels) {
  return static_cast<char>(pixels >= 256 ? 0 : pixels);
}

}  // namespace

std::string IconFile(std::string_view png) {
  const auto length = PngStreamLength(png);
  if (!length || *length != png.size() || png.size() > 0xFFFFFFFFu)
    throw TError("The icon is not a PNG picture");
  const TPngHeader header = *ReadPngHeader(png);
  constexpr std::uint32_t DirectorySize = 6 + 16;
  std::string out;
  // ICONDIR: reserved, type 1 (icon), one image.
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  // ICONDIRENTRY: width, height, palette size, reserved, planes, bits per pixel, size, offset.
  out += Side(header.width);
  out += Side(header.height);
  out += '\0';
  out += '\0';
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, static_cast<std::uint32_t>(png.size()));
  Put32(out, DirectorySize);
  out += png;
  return out;
}

}  // namespace gatehouse
