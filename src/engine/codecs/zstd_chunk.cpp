/*
 * Packs and unpacks single zstd frames, each class reusing one library context from call to call;
 * without a context, calls fail through their return value.
 */
#include "engine/codecs/zstd_chunk.h"

namespace gatehouse {

TZstdCompressor::TZstdCompressor(int level) : FContext(ZSTD_createCCtx()) {
  if (FContext) {
    ZSTD_CCtx_setParameter(FContext.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(FContext.get(), ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(FContext.get(), ZSTD_c_checksumFlag, 0);  // the chunk's SHA-256 checks it
  }
}

std::string TZstdCompressor::Compress(std::span<const std::uint8_t> data) {
  if (!FContext) return {};
  // The bound is zstd's worst case for this input, so the output cannot run out of room; resize
  // then cuts it to the real length.
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(FContext.get(), frame.data(), frame.size(), data.data(), data.size());
  if (ZSTD_isError(size)) return {};
  frame.resize(size);
  return frame;
}

TZstdDecompressor::TZstdDecompressor() : FContext(ZSTD_createDCtx()) {
  // A frame may not ask for a window larger than the chunks' own ceiling.
  if (FContext) ZSTD_DCtx_setParameter(FContext.get(), ZSTD_d_windowLogMax, 24);
}

bool TZstdDecompressor::Decompress(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
  if (!FContext) return false;
  // An unknown or unreadable size comes back as a value near 2^64, which no span's length matches.
  if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != out.size()) return false;
  // Measures the first frame only: 100 bytes of frame with 5 behind them give 100 against 105.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return false;
  const std::size_t size =
      ZSTD_decompressDCtx(FContext.get(), out.data(), out.size(), frame.data(), frame.size());
  return !ZSTD_isError(size) && size == out.size();
}

}  // namespace gatehouse
