#pragma once
// A bzip2 decompression stream that is either idle or started, ended by its destructor.

#include <bzlib.h>

#include <cstdint>

namespace gatehouse {

class TBzDecompressor {
 public:
  TBzDecompressor() = default;
  ~TBzDecompressor() { End(); }
  TBzDecompressor(const TBzDecompressor&) = delete;
  TBzDecompressor& operator=(const TBzDecompressor&) = delete;

  // (Re)starts the stream with bzip2's default allocators, no small-memory mode, no verbosity.
  // Returns bzip2's result (BZ_OK on success).
  int Start() {
    End();
    FStream = bz_stream{};
    const int result = BZ2_bzDecompressInit(&FStream, 0, 0);
    FActive = result == BZ_OK;
    return result;
  }
  void End() {
    if (FActive) BZ2_bzDecompressEnd(&FStream);
    FActive = false;
  }
  bool Active() const { return FActive; }

  // One decompression step from the pending input into out. An ended stream answers BZ_PARAM_ERROR,
  // as bzip2 does for a stream that was never started.
  int Step(char* out, unsigned outSize, unsigned& produced) {
    produced = 0;
    if (!FActive) return BZ_PARAM_ERROR;
    FStream.next_out = out;
    FStream.avail_out = outSize;
    const int result = BZ2_bzDecompress(&FStream);
    produced = outSize - FStream.avail_out;
    return result;
  }
  void SetInput(const char* data, unsigned size) {
    FStream.next_in = const_cast<char*>(data);
    FStream.avail_in = size;
  }
  unsigned PendingInput() const { return FActive ? FStream.avail_in : 0; }
  // After BZ_STREAM_END: starts the stream that follows on the input the ended one left (a payload
  // may hold several back to back, as pbzip2 writes them). Returns bzip2's result.
  int StartNext() {
    const char* rest = FStream.next_in;
    const unsigned size = PendingInput();
    const int result = Start();
    SetInput(rest, size);
    return result;
  }
  // Compressed bytes consumed since the stream was last started.
  std::int64_t TotalIn() const {
    return static_cast<std::int64_t>((std::uint64_t{FStream.total_in_hi32} << 32) | FStream.total_in_lo32);
  }

 private:
  bz_stream FStream{};
  bool FActive = false;
};

}  // namespace gatehouse
