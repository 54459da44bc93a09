// One payload's bytes as the block-parallel decoder reads them, against libbz2 alone: the same
// result, the payload taken up to the same byte, the same output when it ends, and when it fails
// the serial decoder's output, up to one of its steps more. A payload may hold several streams back
// to back (pbzip2 writes one per block): both go on with the next stream wherever one ends before
// the bytes do.
//
// The decoder, its threads and buffers live across inputs, as in a run that installs many files.
// So do libbz2's tables: every stream and every block starts a libbz2 decoder, whose tables (400 kB
// at level 1, 3.6 MB at level 9) AddressSanitizer would map, poison, unmap and release again each
// time, which costs far more than decoding the few hundred bytes of a seed; and a stream cut short
// is judged by libbz2 alone behind a made-up block, which a level-1 compressor (1 MB of tables)
// makes afresh a few times over. The target links with BZ2_bzDecompressInit and BZ2_bzCompressInit
// wrapped (fuzz/CMakeLists.txt) to hand libbz2 an allocator that keeps freed tables for the next
// decoder or compressor. libbz2 is not instrumented, so no check is lost: only its own accesses
// ever reach those tables.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

extern "C" int __real_BZ2_bzDecompressInit(bz_stream* stream, int verbosity, int small);
extern "C" int __real_BZ2_bzCompressInit(bz_stream* stream, int blockSize100k, int verbosity, int workFactor);

#include "engine/codecs/bz_parallel.h"
#include "engine/codecs/bz_stream.h"

namespace {

// Blocks libbz2 freed, for the next decoder that asks for the same size; any thread may take or give
// one. Each block carries its size in front of what libbz2 sees.
class TTableCache {
 public:
  static void* Allocate(void* cache, int items, int size) {
    return static_cast<TTableCache*>(cache)->Take(static_cast<std::size_t>(items) *
                                                  static_cast<std::size_t>(size));
  }
  static void Free(void* cache, void* memory) { static_cast<TTableCache*>(cache)->Give(memory); }
  ~TTableCache() {
    for (void* block : FFree) std::free(block);
  }

 private:
  static constexpr std::size_t Header = alignof(std::max_align_t);
  static constexpr std::size_t Kept = 32;  // enough for both decoders, a compressor and every block in flight

  void* Take(std::size_t size) {
    {
      std::lock_guard lock(FMutex);
      const auto found = std::find_if(FFree.begin(), FFree.end(), [&](void* b) { return SizeOf(b) == size; });
      if (found != FFree.end()) {
        void* block = *found;
        FFree.erase(found);
        return static_cast<char*>(block) + Header;
      }
    }
    void* block = std::malloc(Header + size);
    if (block == nullptr) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    return static_cast<char*>(block) + Header;
  }
  void Give(void* memory) {
    void* block = static_cast<char*>(memory) - Header;
    std::lock_guard lock(FMutex);
    if (FFree.size() < Kept)
      FFree.push_back(block);
    else
      std::free(block);
  }
  static std::size_t SizeOf(void* block) { return *static_cast<std::size_t*>(block); }

  std::mutex FMutex;
  std::vector<void*> FFree;
};

}  // namespace

namespace {

void UseTableCache(bz_stream* stream) {
  // Made at the first decoder's start, so it outlives every decoder kept across inputs.
  static TTableCache cache;
  if (stream->bzalloc == nullptr && stream->bzfree == nullptr) {
    stream->bzalloc = TTableCache::Allocate;
    stream->bzfree = TTableCache::Free;
    stream->opaque = &cache;
  }
}

}  // namespace

extern "C" int __wrap_BZ2_bzDecompressInit(bz_stream* stream, int verbosity, int small) {
  UseTableCache(stream);
  return __real_BZ2_bzDecompressInit(stream, verbosity, small);
}

extern "C" int __wrap_BZ2_bzCompressInit(bz_stream* stream, int blockSize100k, int verbosity,
                                         int workFactor) {
  UseTableCache(stream);
  return __real_BZ2_bzCompressInit(stream, blockSize100k, verbosity, workFactor);
}

namespace {

struct TDecoded {
  int result = BZ_OK;
  std::string output;
  std::size_t taken = 0;
};

// libbz2 does not count what it wrote in the call that finds a block damaged (found by fuzzing):
// whoever decodes with bigger or other steps may hand on up to one step more before the same error.
constexpr std::size_t SerialStep = 1 << 16;

void Serial(std::string_view bytes, TDecoded& d) {
  static char buffer[SerialStep];
  gatehouse::TBzDecompressor bz;
  d.result = bz.Start();
  bz.SetInput(bytes.data(), static_cast<unsigned>(bytes.size()));
  bool continued = false;
  while (d.result == BZ_OK) {
    unsigned produced = 0;
    d.result = bz.Step(buffer, sizeof buffer, produced);
    d.output.append(buffer, produced);
    if (d.result == BZ_STREAM_END && bz.PendingInput() > 0) {
      d.taken += static_cast<std::size_t>(bz.TotalIn());
      d.result = bz.StartNext();
      continued = true;
    } else if (d.result == BZ_OK && produced == 0 && bz.PendingInput() == 0) {
      break;
    }
  }
  d.taken += static_cast<std::size_t>(bz.TotalIn());
  // Bytes after a stream that do not start another are bad data, not a payload of another kind.
  if (continued && d.result == BZ_DATA_ERROR_MAGIC) d.result = BZ_DATA_ERROR;
}

struct TParallel {
  TDecoded* into = nullptr;
  gatehouse::TBzParallelDecoder decoder{[this](const char* data, std::size_t size) {
                                          into->output.append(data, size);
                                          return true;
                                        },
                                        2};
};

// Fed in chunks, going on with the next stream as the payload writer does.
void Parallel(std::string_view bytes, std::size_t chunk, TDecoded& d) {
  static TParallel reused;
  reused.into = &d;
  auto& decoder = reused.decoder;
  decoder.Reset();
  for (std::size_t at = 0; at < bytes.size() && d.result == BZ_OK; at += chunk) {
    std::string_view piece = bytes.substr(at, chunk);
    std::size_t taken = 0;
    d.result = decoder.Feed(piece.data(), piece.size(), taken);
    d.taken += taken;
    while (d.result == BZ_STREAM_END && taken < piece.size()) {
      decoder.NextStream();
      piece.remove_prefix(taken);
      d.result = decoder.Feed(piece.data(), piece.size(), taken);
      d.taken += taken;
    }
    if (d.result == BZ_STREAM_END && at + chunk < bytes.size()) {
      decoder.NextStream();
      d.result = BZ_OK;
    }
  }
  if (d.result == BZ_OK) d.result = decoder.Finish();
  if (decoder.TotalIn() != static_cast<std::int64_t>(d.taken)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static TDecoded serial, parallel;  // their output buffers are kept too
  for (TDecoded* d : {&serial, &parallel}) {
    d->result = BZ_OK;
    d->output.clear();
    d->taken = 0;
  }
  Serial(bytes, serial);
  // Chunks of a size the input picks, so that boundaries fall everywhere.
  Parallel(bytes, 1 + size % 61, parallel);
  if (parallel.result != serial.result) __builtin_trap();
  if (serial.result == BZ_STREAM_END) {
    if (parallel.taken != serial.taken || parallel.output != serial.output) __builtin_trap();
  } else {
    // Failed: what libbz2 alone gave, give or take its last step.
    const std::size_t common = std::min(parallel.output.size(), serial.output.size());
    if (parallel.output.size() > serial.output.size() + SerialStep ||
        parallel.output.compare(0, common, serial.output, 0, common) != 0)
      __builtin_trap();
  }
  return 0;
}
