// One payload's bytes as the block-parallel decoder reads them, against libbz2 alone: the same
// result, the stream taken up to the same byte, the same output when it ends, and no more than the
// serial decoder gave when it fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/bz_parallel.h"
#include "engine/bz_stream.h"

namespace {

struct TDecoded {
  int result = BZ_OK;
  std::string output;
  std::size_t taken = 0;
};

TDecoded Serial(std::string_view bytes) {
  TDecoded d;
  gatehouse::TBzDecompressor bz;
  d.result = bz.Start();
  bz.SetInput(bytes.data(), static_cast<unsigned>(bytes.size()));
  static char buffer[1 << 16];
  while (d.result == BZ_OK) {
    unsigned produced = 0;
    d.result = bz.Step(buffer, sizeof buffer, produced);
    d.output.append(buffer, produced);
    if (d.result == BZ_OK && produced == 0 && bz.PendingInput() == 0) break;
  }
  d.taken = static_cast<std::size_t>(bz.TotalIn());
  return d;
}

TDecoded Parallel(std::string_view bytes, std::size_t chunk) {
  TDecoded d;
  gatehouse::TBzParallelDecoder decoder(
      [&](const char* data, std::size_t size) {
        d.output.append(data, size);
        return true;
      },
      2);
  for (std::size_t at = 0; at < bytes.size() && d.result == BZ_OK; at += chunk) {
    std::size_t taken = 0;
    d.result = decoder.Feed(bytes.data() + at, std::min(chunk, bytes.size() - at), taken);
    d.taken += taken;
  }
  if (d.result == BZ_OK) d.result = decoder.Finish();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TDecoded serial = Serial(bytes);
  // Chunks of a size the input picks, so that boundaries fall everywhere.
  const TDecoded parallel = Parallel(bytes, 1 + size % 61);
  if (parallel.result != serial.result) __builtin_trap();
  if (serial.result == BZ_STREAM_END) {
    if (parallel.taken != serial.taken || parallel.output != serial.output) __builtin_trap();
  } else if (serial.output.compare(0, parallel.output.size(), parallel.output) != 0) {
    __builtin_trap();
  }
  return 0;
}
