#pragma once
// One chunk of the chunk store: a single zstd frame that states its content size.

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace gatehouse {

class TZstdCompressor {
 public:
  explicit TZstdCompressor(int level);
  // The frame of data, or an empty string when zstd failed.
  std::string Compress(std::span<const std::uint8_t> data);

 private:
  struct TDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  };
  std::unique_ptr<ZSTD_CCtx, TDeleter> FContext;
};

class TZstdDecompressor {
 public:
  TZstdDecompressor();
  // Decodes a frame into out, which is exactly the chunk's stated length. False unless frame is
  // one whole frame whose content is exactly that long: a frame that would decode past it is
  // refused before anything is written beyond out.
  bool Decompress(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

 private:
  struct TDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
  };
  std::unique_ptr<ZSTD_DCtx, TDeleter> FContext;
};

}  // namespace gatehouse
