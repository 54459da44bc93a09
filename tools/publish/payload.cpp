#include "payload.h"

#include <bzlib.h>

#include <vector>

#include "core/error.h"
#include "core/path_text.h"
#include "engine/bz_stream.h"
#include "engine/digest.h"
#include "engine/md5.h"
#include "platform/error.h"
#include "platform/payload_files.h"

namespace gatehouse {

namespace {

constexpr std::size_t ReadPiece = 1 << 20;  // large reads: few system calls per file

class TBzCompressor {
 public:
  explicit TBzCompressor(TPayloadScratch& scratch) {
    FStream.bzalloc = TPayloadScratch::Alloc;
    FStream.bzfree = TPayloadScratch::Free;
    FStream.opaque = &scratch;
    const int rc = BZ2_bzCompressInit(&FStream, 9, 0, 0);
    if (rc != BZ_OK) throw TError("bzip2 compressor cannot start (" + std::to_string(rc) + ")");
  }
  ~TBzCompressor() { BZ2_bzCompressEnd(&FStream); }
  TBzCompressor(const TBzCompressor&) = delete;
  TBzCompressor& operator=(const TBzCompressor&) = delete;
  bz_stream& Stream() { return FStream; }

 private:
  bz_stream FStream{};
};

using platform::TReadFile;
using platform::TWriteFile;

std::string Describe(const std::filesystem::path& path, int error) {
  return PathText(path) + ": " + platform::ErrorText(error);
}

// Game files are opened where the walk resolved every link: one that appears since is not followed.
void OpenForReading(TReadFile& in, const std::filesystem::path& source, bool followLink = false) {
  if (const int error = in.Open(source, followLink ? TReadFile::TLinks::Follow : TReadFile::TLinks::Refuse))
    throw TError("cannot read " + Describe(source, error));
}

// Reads the next piece; 0 at the end. Throws on a read error.
std::size_t ReadSome(TReadFile& in, const std::filesystem::path& source, std::vector<char>& buffer) {
  const long n = in.Read(buffer.data(), buffer.size());
  if (n < 0) throw TError("cannot read " + Describe(source, in.Error()));
  return static_cast<std::size_t>(n);
}

void WriteAllBytes(TWriteFile& out, const std::filesystem::path& target, const char* data, std::size_t size) {
  if (const int error = out.Write(data, size)) throw TError("cannot write " + Describe(target, error));
}

// Both digests of a file's content, fed from one read.
class TContentDigest {
 public:
  explicit TContentDigest(const std::filesystem::path& source) : FSource(source) {
    if (!FMd5.Start() || !FSha256.Start()) throw TError("cannot start a digest for " + PathText(source));
  }
  void Update(const char* data, std::size_t size) {
    if (!FMd5.Update(data, size) || !FSha256.Update(data, size))
      throw TError("cannot digest " + PathText(FSource));
  }
  void Finish(FileDigest& result) {
    if (!FMd5.Finish(result.hash) || !FSha256.Finish(result.sha256))
      throw TError("cannot finish the digest of " + PathText(FSource));
  }

 private:
  const std::filesystem::path& FSource;
  TMd5 FMd5;
  TSha256 FSha256;
};

}  // namespace

std::vector<char>& TPayloadScratch::Read() {
  if (FRead.empty()) FRead.resize(ReadPiece);
  return FRead;
}

std::vector<char>& TPayloadScratch::Packed() {
  if (FPacked.empty()) FPacked.resize(ReadPiece);
  return FPacked;
}

void* TPayloadScratch::Alloc(void* opaque, int items, int size) {
  auto& blocks = static_cast<TPayloadScratch*>(opaque)->FBlocks;
  const std::size_t bytes = static_cast<std::size_t>(items) * static_cast<std::size_t>(size);
  for (auto& b : blocks) {
    if (!b.used && b.size == bytes) {
      b.used = true;
      return b.data.get();
    }
  }
  try {
    blocks.push_back({bytes, std::make_unique_for_overwrite<char[]>(bytes), true});
  } catch (const std::bad_alloc&) {
    return nullptr;  // bzip2 reports BZ_MEM_ERROR
  }
  return blocks.back().data.get();
}

void TPayloadScratch::Free(void* opaque, void* address) {
  for (auto& b : static_cast<TPayloadScratch*>(opaque)->FBlocks)
    if (b.data.get() == address) b.used = false;
}

FileDigest HashFile(const std::filesystem::path& source, TPayloadScratch& scratch,
                    const TReadProgress& progress) {
  TReadFile in;
  OpenForReading(in, source);
  TContentDigest digest(source);
  std::vector<char>& buffer = scratch.Read();
  FileDigest result;
  while (const std::size_t n = ReadSome(in, source, buffer)) {
    digest.Update(buffer.data(), n);
    result.size += static_cast<std::int64_t>(n);
    if (progress) progress(static_cast<std::int64_t>(n));
  }
  digest.Finish(result);
  return result;
}

FileDigest CompressFile(const std::filesystem::path& source, const std::filesystem::path& payload,
                        TPayloadScratch& scratch, const TReadProgress& progress) {
  TReadFile in;
  OpenForReading(in, source);
  TWriteFile out;
  if (const int error = out.Create(payload)) throw TError("cannot write " + Describe(payload, error));
  TContentDigest digest(source);
  TMd5 packedMd5;
  if (!packedMd5.Start()) throw TError("cannot start a digest for " + PathText(payload));
  TBzCompressor bz(scratch);
  bz_stream& s = bz.Stream();
  std::vector<char>& buffer = scratch.Read();
  std::vector<char>& packed = scratch.Packed();
  FileDigest result;

  auto drain = [&](int action) {
    int rc;
    do {
      s.next_out = packed.data();
      s.avail_out = static_cast<unsigned>(packed.size());
      rc = BZ2_bzCompress(&s, action);
      if (rc < 0) throw TError("bzip2 failed on " + PathText(source) + " (" + std::to_string(rc) + ")");
      const std::size_t produced = packed.size() - s.avail_out;
      WriteAllBytes(out, payload, packed.data(), produced);
      packedMd5.Update(packed.data(), produced);
      result.payloadSize += static_cast<std::int64_t>(produced);
    } while (action == BZ_RUN ? s.avail_in > 0 : rc != BZ_STREAM_END);
  };

  while (const std::size_t n = ReadSome(in, source, buffer)) {
    digest.Update(buffer.data(), n);
    result.size += static_cast<std::int64_t>(n);
    s.next_in = buffer.data();
    s.avail_in = static_cast<unsigned>(n);
    drain(BZ_RUN);
    if (progress) progress(static_cast<std::int64_t>(n));
  }
  drain(BZ_FINISH);
  digest.Finish(result);
  if (!packedMd5.Finish(result.payloadHash)) throw TError("cannot finish the digest of " + PathText(payload));
  if (const int error = out.Close()) throw TError("cannot write " + Describe(payload, error));
  return result;
}

FileDigest UnpackPayload(const std::filesystem::path& payload, TPayloadScratch& scratch) {
  TReadFile in;
  OpenForReading(in, payload, true);
  TContentDigest digest(payload);
  TBzDecompressor bz;
  if (const int rc = bz.Start(); rc != BZ_OK)
    throw TError("bzip2 decompressor cannot start (" + std::to_string(rc) + ")");
  std::vector<char>& buffer = scratch.Read();
  std::vector<char>& unpacked = scratch.Packed();
  FileDigest result;
  bool ended = false;
  while (const std::size_t n = ReadSome(in, payload, buffer)) {
    result.payloadSize += static_cast<std::int64_t>(n);
    // Launchers would take what follows the stream for the next file's payload.
    if (ended) throw TError("bytes follow its bzip2 stream");
    bz.SetInput(buffer.data(), static_cast<unsigned>(n));
    unsigned produced = 0;
    do {
      const int rc = bz.Step(unpacked.data(), static_cast<unsigned>(unpacked.size()), produced);
      if (rc != BZ_OK && rc != BZ_STREAM_END)
        throw TError("not a valid bzip2 stream (bzip2 " + std::to_string(rc) + ")");
      digest.Update(unpacked.data(), produced);
      result.size += static_cast<std::int64_t>(produced);
      ended = rc == BZ_STREAM_END;
      // A full buffer may leave more to come.
    } while (!ended && (bz.PendingInput() > 0 || produced == unpacked.size()));
    if (ended && bz.PendingInput() > 0) throw TError("bytes follow its bzip2 stream");
  }
  if (!ended) throw TError("its bzip2 stream is cut short");
  digest.Finish(result);
  return result;
}

}  // namespace gatehouse
