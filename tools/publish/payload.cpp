#include "payload.h"

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/error.h"
#include "engine/digest.h"
#include "engine/md5.h"

namespace gatehouse {

namespace {

constexpr std::size_t ReadPiece = 1 << 20;  // large reads: few system calls per file

class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() { Close(); }
  TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  int Close() {
    const int rc = FFd >= 0 ? ::close(FFd) : 0;
    FFd = -1;
    return rc;
  }

 private:
  int FFd;
};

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

class TBzDecompressor {
 public:
  TBzDecompressor() {
    const int rc = BZ2_bzDecompressInit(&FStream, 0, 0);
    if (rc != BZ_OK) throw TError("bzip2 decompressor cannot start (" + std::to_string(rc) + ")");
  }
  ~TBzDecompressor() { BZ2_bzDecompressEnd(&FStream); }
  TBzDecompressor(const TBzDecompressor&) = delete;
  TBzDecompressor& operator=(const TBzDecompressor&) = delete;
  bz_stream& Stream() { return FStream; }

 private:
  bz_stream FStream{};
};

std::string Describe(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// Game files are opened where the walk resolved every link: one that appears since is not followed.
TFd OpenForReading(const std::filesystem::path& source, bool followLink = false) {
  TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  if (in.Get() < 0) throw TError("cannot read " + Describe(source, errno));
  ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return in;
}

// Reads the next piece; 0 at the end. Throws on a read error.
std::size_t ReadSome(const TFd& in, const std::filesystem::path& source, std::vector<char>& buffer) {
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw TError("cannot read " + Describe(source, errno));
  }
}

void WriteAllBytes(const TFd& out, const std::filesystem::path& target, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(out.Get(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw TError("cannot write " + Describe(target, n < 0 ? errno : ENOSPC));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Both digests of a file's content, fed from one read.
class TContentDigest {
 public:
  explicit TContentDigest(const std::filesystem::path& source) : FSource(source) {
    if (!FMd5.Start() || !FSha256.Start()) throw TError("cannot start a digest for " + source.string());
  }
  void Update(const char* data, std::size_t size) {
    if (!FMd5.Update(data, size) || !FSha256.Update(data, size))
      throw TError("cannot digest " + FSource.string());
  }
  void Finish(FileDigest& result) {
    if (!FMd5.Finish(result.hash) || !FSha256.Finish(result.sha256))
      throw TError("cannot finish the digest of " + FSource.string());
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
  TFd in = OpenForReading(source);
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
  TFd in = OpenForReading(source);
  TFd out(::open(payload.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.Get() < 0) throw TError("cannot write " + Describe(payload, errno));
  TContentDigest digest(source);
  TMd5 packedMd5;
  if (!packedMd5.Start()) throw TError("cannot start a digest for " + payload.string());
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
      if (rc < 0) throw TError("bzip2 failed on " + source.string() + " (" + std::to_string(rc) + ")");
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
  if (!packedMd5.Finish(result.payloadHash)) throw TError("cannot finish the digest of " + payload.string());
  if (out.Close() != 0) throw TError("cannot write " + Describe(payload, errno));
  return result;
}

FileDigest UnpackPayload(const std::filesystem::path& payload, TPayloadScratch& scratch) {
  TFd in = OpenForReading(payload, true);
  TContentDigest digest(payload);
  TBzDecompressor bz;
  bz_stream& s = bz.Stream();
  std::vector<char>& buffer = scratch.Read();
  std::vector<char>& unpacked = scratch.Packed();
  FileDigest result;
  bool ended = false;
  while (const std::size_t n = ReadSome(in, payload, buffer)) {
    result.payloadSize += static_cast<std::int64_t>(n);
    // Launchers would take what follows the stream for the next file's payload.
    if (ended) throw TError("bytes follow its bzip2 stream");
    s.next_in = buffer.data();
    s.avail_in = static_cast<unsigned>(n);
    do {
      s.next_out = unpacked.data();
      s.avail_out = static_cast<unsigned>(unpacked.size());
      const int rc = BZ2_bzDecompress(&s);
      if (rc != BZ_OK && rc != BZ_STREAM_END)
        throw TError("not a valid bzip2 stream (bzip2 " + std::to_string(rc) + ")");
      const std::size_t produced = unpacked.size() - s.avail_out;
      digest.Update(unpacked.data(), produced);
      result.size += static_cast<std::int64_t>(produced);
      ended = rc == BZ_STREAM_END;
    } while (!ended && (s.avail_in > 0 || s.avail_out == 0));  // a full buffer may leave more to come
    if (ended && s.avail_in > 0) throw TError("bytes follow its bzip2 stream");
  }
  if (!ended) throw TError("its bzip2 stream is cut short");
  digest.Finish(result);
  return result;
}

}  // namespace gatehouse
