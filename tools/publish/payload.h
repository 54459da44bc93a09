#pragma once
// Reading a game file once for its digest, and optionally compressing it into its payload on the
// way (libbz2, block size 9).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/file.h"

namespace gatehouse {

struct FileDigest {
  Md5Digest hash{};
  Sha256Digest sha256{};         // of the content too, taken in the same pass
  std::int64_t size = 0;         // bytes read
  std::int64_t payloadSize = 0;  // bytes of the payload written; 0 when none was written
  Md5Digest payloadHash{};       // of the payload's own bytes, when one was written
};

// Memory of one thread, reused from file to file: for small files, fresh buffers and a fresh
// bzip2 work area (about 7.6 MB at block size 9) would cost more in page faults than compressing.
class TPayloadScratch {
 public:
  std::vector<char>& Read();
  std::vector<char>& Packed();

  // bzip2's allocator hooks (opaque: the scratch); a freed block is handed out again for the
  // same size.
  static void* Alloc(void* opaque, int items, int size);
  static void Free(void* opaque, void* address);

 private:
  struct Block {
    std::size_t size;
    std::unique_ptr<char[]> data;
    bool used;
  };
  std::vector<Block> FBlocks;
  std::vector<char> FRead, FPacked;
};

// Called with the number of bytes read since the last call, from the calling thread.
using TReadProgress = std::function<void(std::int64_t)>;

// MD5 and SHA-256 of the file's content. Throws TError naming the file when it cannot be read.
FileDigest HashFile(const std::filesystem::path& source, TPayloadScratch& scratch,
                    const TReadProgress& progress = {});

// MD5 and SHA-256 of the file, and its bzip2 payload written to `payload` (created or replaced). Throws
// TError naming the file that could not be read or written.
//
// With threads > 1, a file larger than ParallelCompressMin is compressed in pieces on that many
// threads, at most threads + 2 pieces in memory at once, and the pieces' blocks are joined into
// one ordinary bzip2 stream (one header, one end marker, the combined CRC of all blocks).
inline constexpr std::int64_t ParallelCompressMin = 2 * 700000;
FileDigest CompressFile(const std::filesystem::path& source, const std::filesystem::path& payload,
                        TPayloadScratch& scratch, const TReadProgress& progress = {}, unsigned threads = 1);

// Decompresses a payload as launchers do: `hash`, `sha256` and `size` are those of the content,
// `payloadSize` the payload's own length. Throws TError saying what is wrong when it cannot be
// read or is not whole bzip2 streams back to back (one, or several as pbzip2 writes).
FileDigest UnpackPayload(const std::filesystem::path& payload, TPayloadScratch& scratch);

}  // namespace gatehouse
