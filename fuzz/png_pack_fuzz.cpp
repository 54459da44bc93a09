// The image pack as the launcher reads it from its own resources. The bytes are tried twice: as a
// resource (descrambling and digest check) and as a plain content that has passed the check, so
// that the index walk and the datastream bounds are reached without forging a digest.
#include <cstdint>
#include <string_view>

#include "core/png_pack_format.h"

namespace {

void ReadEveryImage(std::string_view content, const std::vector<gatehouse::TEntry>& index) {
  for (const auto& entry : index) {
    if (entry.Offset < 0) continue;
    if (const auto length = gatehouse::PngStreamLength(content, static_cast<std::size_t>(entry.Offset))) {
      const auto png = content.substr(static_cast<std::size_t>(entry.Offset), *length);
      if (!gatehouse::ReadPngHeader(png)) __builtin_trap();  // a datastream starts with IHDR
    }
  }
  // What packsmith reads and writes: distinct images that never overlap, so never more than the
  // content however many records there are.
  std::size_t total = 0;
  for (const auto& [offset, length] : gatehouse::PackImageLengths({std::string(content), index}))
    if (length) total += *length;
  if (total > content.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto pack = gatehouse::OpenPack(bytes);
    ReadEveryImage(pack.content, pack.index);
  } catch (const gatehouse::TPackError&) {
  }
  try {
    ReadEveryImage(bytes, gatehouse::ReadPackIndex(bytes));
  } catch (const gatehouse::TPackError&) {
  }
  return 0;
}
