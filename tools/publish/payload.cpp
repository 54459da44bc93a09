/*
 * Reads a file once and yields its digests, its bzip2 payload, or the content unpacked from a
 * payload. Each piece read goes to MD5 and SHA-256 and, when compressing, on to bzip2, whose
 * output is written, counted and hashed by the payload writer. CompressFile either runs one bzip2
 * stream on the calling thread or hands block-sized pieces to a pool and splices the resulting
 * blocks, bit by bit and in file order, into one stream. Buffers and bzip2's work memory come from
 * a TPayloadScratch, which must serve one call at a time. Failures are thrown as TError, and a
 * payload begun before one is left for the caller to remove.
 */
#include "payload.h"

#include <bzlib.h>

#include <deque>
#include <vector>

#include "core/error.h"
#include "core/path_text.h"
#include "engine/base/job_pool.h"
#include "engine/codecs/bz_blocks.h"
#include "engine/codecs/bz_stream.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/md5.h"
#include "platform/error.h"
#include "platform/payload_files.h"

namespace gatehouse {

namespace {

constexpr std::size_t ReadPiece = 1 << 20;  // large reads: few system calls per file
// Raw bytes compressed apart: bzip2's first run-length step makes at most 5 bytes of 4, so they fill
// one block of level 9 (899,981 bytes) at most, and each piece is exactly one block.
constexpr std::size_t ParallelPiece = 700000;

// Cannot be copied: libbz2's internal state points back to the bz_stream it was started with, so
// the stream has to stay at one address.
class TBzCompressor {
 public:
  explicit TBzCompressor(TPayloadScratch& scratch) {
    FStream.bzalloc = TPayloadScratch::Alloc;
    FStream.bzfree = TPayloadScratch::Free;
    FStream.opaque = &scratch;
    // The allocator hooks are set before this call because it already allocates through them.
    // Level 9 must agree with the "BZh9" header that CompressFileParallel writes by hand.
    const int rc = BZ2_bzCompressInit(&FStream, 9, 0, 0);
    if (rc != BZ_OK) throw TError("bzip2 compressor cannot start (" + std::to_string(rc) + ")");
  }
  // Hands the work memory back through the Free hook, so the scratch must outlive the compressor.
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
  // A reference, not a copy: the path has to outlive the digest. TPayloadOut holds its path the
  // same way.
  const std::filesystem::path& FSource;
  TMd5 FMd5;
  TSha256 FSha256;
};

// A payload being written: its file, and the digest and count of its bytes.
class TPayloadOut {
 public:
  // Fills only payloadSize and payloadHash of result; the content digest and the reading loop fill
  // the other fields of the same object.
  TPayloadOut(const std::filesystem::path& payload, FileDigest& result) : FPath(payload), FResult(result) {
    if (const int error = FOut.Create(payload)) throw TError("cannot write " + Describe(payload, error));
    if (!FMd5.Start()) throw TError("cannot start a digest for " + PathText(payload));
  }
  void Write(const void* data, std::size_t size) {
    WriteAllBytes(FOut, FPath, static_cast<const char*>(data), size);
    FMd5.Update(data, size);
    FResult.payloadSize += static_cast<std::int64_t>(size);
  }
  void Finish() {
    if (!FMd5.Finish(FResult.payloadHash)) throw TError("cannot finish the digest of " + PathText(FPath));
    // Closing is checked too, since some file systems report a failed write only then.
    if (const int error = FOut.Close()) throw TError("cannot write " + Describe(FPath, error));
  }

 private:
  const std::filesystem::path& FPath;
  FileDigest& FResult;
  TWriteFile FOut;
  TMd5 FMd5;
};

// One piece of a file compressed on its own: a whole bzip2 stream of one block.
struct TPackedPiece {
  std::vector<char> raw, packed;
  // Only BZ_STREAM_END counts as success in join, so the initial BZ_OK never passes for a finished
  // piece.
  int result = BZ_OK;
  bool done = false;  // the pool's

  void Run(TPayloadScratch& scratch) noexcept;
};

// Runs on a pool thread. An exception cannot leave a noexcept function, so it is turned into a
// result code that join throws as a TError on the calling thread.
void TPackedPiece::Run(TPayloadScratch& scratch) noexcept try {
  TBzCompressor bz(scratch);
  bz_stream& s = bz.Stream();
  // A full piece gets 700,000 + 7,000 + 600 = 707,600 bytes, enough for a single BZ_FINISH call to
  // complete the stream.
  packed.resize(raw.size() + raw.size() / 100 + 600);  // bzip2's bound
  s.next_in = raw.data();
  s.avail_in = static_cast<unsigned>(raw.size());
  s.next_out = packed.data();
  s.avail_out = static_cast<unsigned>(packed.size());
  result = BZ2_bzCompress(&s, BZ_FINISH);
  // Cut to the bytes produced: EndMarkerBit counts back from the end of the vector, so spare room
  // would hide the marker.
  packed.resize(packed.size() - s.avail_out);
} catch (const std::exception&) {
  result = BZ_MEM_ERROR;
}

// The bit where a one-block stream's end marker starts: 80 bits before the padding of its last byte.
std::uint64_t EndMarkerBit(const std::vector<char>& packed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(packed.data());
  const std::uint64_t total = packed.size() * 8;
  // The padding length is not stored, so all eight are tried. The least size is the 32-bit header,
  // a block's 48-bit magic and 32-bit CRC, and the 80-bit trailer. For 100 bytes and 3 bits of
  // padding, the marker starts at 800 - 80 - 3 = 717.
  for (unsigned pad = 0; pad < 8 && total >= 32 + 80 + 80 + pad; ++pad) {
    const std::uint64_t at = total - 80 - pad;
    std::uint64_t marker = 0;
    // Bits count from the top of each byte: bit 717 is in byte 89, shifted right by 7 - 5 = 2.
    for (unsigned k = 0; k < 48; ++k)
      marker = (marker << 1) | ((bytes[(at + k) / 8] >> (7 - (at + k) % 8)) & 1);
    if (marker == BzEndMagic) return at;
  }
  // Bit 0 belongs to the stream header, so 0 can stand for "not found".
  return 0;
}

// The caller must make sure that 32 bits remain from `at` on; nothing is checked here.
std::uint32_t Bits32(const std::vector<char>& packed, std::uint64_t at) {
  std::uint32_t value = 0;
  for (unsigned k = 0; k < 32; ++k)
    value = (value << 1) | ((static_cast<unsigned char>(packed[(at + k) / 8]) >> (7 - (at + k) % 8)) & 1);
  return value;
}

// Reads until buffer is full or the file ends; the bytes read.
std::size_t ReadFull(TReadFile& in, const std::filesystem::path& source, std::vector<char>& buffer) {
  std::size_t have = 0;
  while (have < buffer.size()) {
    const long n = in.Read(buffer.data() + have, buffer.size() - have);
    if (n < 0) throw TError("cannot read " + Describe(source, in.Error()));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  return have;
}

FileDigest CompressFileParallel(const std::filesystem::path& source, const std::filesystem::path& payload,
                                const TReadProgress& progress, unsigned threads) {
  TReadFile in;
  // The source is opened before the payload is created, so an unreadable source does not touch an
  // existing payload.
  OpenForReading(in, source);
  FileDigest result;
  TPayloadOut out(payload, result);
  TContentDigest digest(source);

  // The joined stream's only header; join leaves out the 32 header bits of each piece.
  std::vector<unsigned char> joined = {'B', 'Z', 'h', '9'};
  TBitWriter writer(joined);
  std::uint32_t combined = 0;
  const auto flush = [&] {
    out.Write(joined.data(), joined.size());
    joined.clear();
  };
  // A piece's one block goes into the joined stream as it is, bit for bit.
  const auto join = [&](const TPackedPiece& piece) {
    if (piece.result != BZ_STREAM_END)
      throw TError("bzip2 failed on " + PathText(source) + " (" + std::to_string(piece.result) + ")");
    const std::uint64_t end = EndMarkerBit(piece.packed);
    // The first block's CRC follows the 32-bit header and the 48-bit block magic. In a stream of
    // one block the combined CRC at the end equals it, so a mismatch below shows that the piece
    // was split into several blocks.
    const std::uint32_t crc = end > 0 ? Bits32(piece.packed, 32 + 48) : 0;
    if (end == 0 || Bits32(piece.packed, end + 48) != crc)
      throw TError("bzip2 made more than one block of a piece of " + PathText(source));
    // Copies the block with its magic and CRC but without header and trailer. With the marker at
    // bit 717 that is 685 bits, not whole bytes, so the next block may start in the middle of a
    // byte.
    writer.Append(reinterpret_cast<const unsigned char*>(piece.packed.data()), 32, end - 32);
    // The combined CRC depends on the order of the blocks, which is one more reason to join pieces
    // in file order.
    combined = CombineBzCrc(combined, crc);
    flush();
  };

  TJobPool<TPackedPiece, TPayloadScratch> packer(threads);
  std::deque<std::shared_ptr<TPackedPiece>> inFlight;
  for (;;) {
    auto piece = std::make_shared<TPackedPiece>();
    piece->raw.resize(ParallelPiece);
    piece->raw.resize(ReadFull(in, source, piece->raw));
    if (piece->raw.empty()) break;
    digest.Update(piece->raw.data(), piece->raw.size());
    result.size += static_cast<std::int64_t>(piece->raw.size());
    if (progress) progress(static_cast<std::int64_t>(piece->raw.size()));
    // From here until Wait returns the piece is the worker's; this thread has finished with its
    // raw bytes.
    packer.Submit(piece);
    inFlight.push_back(std::move(piece));
    // With 4 threads, the sixth piece makes the loop wait for the oldest and join it. Waiting at
    // the front keeps file order even when later pieces finish sooner.
    while (inFlight.size() > threads + 1) {
      packer.Wait(*inFlight.front());
      join(*inFlight.front());
      inFlight.pop_front();
    }
  }
  for (; !inFlight.empty(); inFlight.pop_front()) {
    packer.Wait(*inFlight.front());
    join(*inFlight.front());
  }
  // The 48-bit end marker goes out as its top 16 bits and then its low 32, followed by the
  // combined CRC.
  writer.Put(static_cast<std::uint32_t>(BzEndMagic >> 32), 16);
  writer.Put(static_cast<std::uint32_t>(BzEndMagic), 32);
  writer.Put(combined, 32);
  // The writer is flushed before the buffer, so that the stream's last bits reach the file before
  // out.Finish closes it.
  writer.Flush();
  flush();
  digest.Finish(result);
  out.Finish();
  return result;
}

}  // namespace

// Allocated on first use and then kept at its size. Old content stays in it, so only the count
// returned by a read says which bytes are valid.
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
    // Only an exact size matches. Every compressor here uses level 9 and asks for the same sizes,
    // so the next file finds its blocks ready.
    if (!b.used && b.size == bytes) {
      b.used = true;
      return b.data.get();
    }
  }
  try {
    // Growing the vector moves the Block records but not the memory they own, so addresses bzip2
    // already holds stay valid. An exception must not pass through bzip2's C code, hence the null
    // return.
    blocks.push_back({bytes, std::make_unique_for_overwrite<char[]>(bytes), true});
  } catch (const std::bad_alloc&) {
    return nullptr;  // bzip2 reports BZ_MEM_ERROR
  }
  return blocks.back().data.get();
}

// Only marks the block as free; the memory itself goes when the scratch is destroyed.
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
    // Counts what was really read, so a caller can compare it with the size it saw earlier and
    // notice a file that changed.
    result.size += static_cast<std::int64_t>(n);
    if (progress) progress(static_cast<std::int64_t>(n));
  }
  digest.Finish(result);
  return result;
}

FileDigest CompressFile(const std::filesystem::path& source, const std::filesystem::path& payload,
                        TPayloadScratch& scratch, const TReadProgress& progress, unsigned threads) {
  if (threads > 1) {
    std::error_code ec;
    // If the size cannot be told, the single-stream path below goes on and its open reports any
    // error.
    const auto size = std::filesystem::file_size(source, ec);
    // Exactly 1,400,000 bytes still take the single stream; one byte more makes three pieces, the
    // last of one byte.
    if (!ec && size > static_cast<std::uintmax_t>(ParallelCompressMin))
      return CompressFileParallel(source, payload, progress, threads);
  }
  TReadFile in;
  OpenForReading(in, source);
  FileDigest result;
  TPayloadOut out(payload, result);
  TContentDigest digest(source);
  TBzCompressor bz(scratch);
  bz_stream& s = bz.Stream();
  std::vector<char>& buffer = scratch.Read();
  std::vector<char>& packed = scratch.Packed();

  // BZ_RUN is done once the input is taken, often with no output because bzip2 holds data until a
  // block is full. BZ_FINISH repeats until the end marker is out. Error codes are negative,
  // progress codes positive.
  auto drain = [&](int action) {
    int rc;
    do {
      s.next_out = packed.data();
      s.avail_out = static_cast<unsigned>(packed.size());
      rc = BZ2_bzCompress(&s, action);
      if (rc < 0) throw TError("bzip2 failed on " + PathText(source) + " (" + std::to_string(rc) + ")");
      const std::size_t produced = packed.size() - s.avail_out;
      out.Write(packed.data(), produced);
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
  // Runs for an empty file too, which gives a valid stream of header and trailer, 14 bytes.
  drain(BZ_FINISH);
  digest.Finish(result);
  out.Finish();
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
  // Here the Packed buffer receives the decompressed bytes, while Read holds the compressed ones.
  std::vector<char>& unpacked = scratch.Packed();
  FileDigest result;
  // Starts false, so an empty payload is reported as cut short.
  bool ended = false;
  bool following = false;  // the stream being read follows another
  while (const std::size_t n = ReadSome(in, payload, buffer)) {
    result.payloadSize += static_cast<std::int64_t>(n);
    bz.SetInput(buffer.data(), static_cast<unsigned>(n));
    // Launchers read a payload's streams one after the other, as bunzip2 does (pbzip2 writes one
    // per block); bytes after a stream's end must begin the next.
    while (bz.PendingInput() > 0) {
      // The next stream is started only when input is left, so a payload ending exactly at a
      // stream's end keeps `ended` true. The flag also carries over when that end falls on the
      // edge of a read.
      if (ended) {
        if (const int rc = bz.StartNext(); rc != BZ_OK)
          throw TError("bzip2 decompressor cannot start (" + std::to_string(rc) + ")");
        ended = false;
        following = true;
      }
      unsigned produced = 0;
      do {
        const int rc = bz.Step(unpacked.data(), static_cast<unsigned>(unpacked.size()), produced);
        // Wrong magic in the first stream means the file is not bzip2; after a complete stream it
        // means trailing bytes, which get their own message.
        if (rc == BZ_DATA_ERROR_MAGIC && following)
          throw TError("bytes that are not bzip2 follow a bzip2 stream");
        if (rc != BZ_OK && rc != BZ_STREAM_END)
          throw TError("not a valid bzip2 stream (bzip2 " + std::to_string(rc) + ")");
        digest.Update(unpacked.data(), produced);
        result.size += static_cast<std::int64_t>(produced);
        ended = rc == BZ_STREAM_END;
        // A full buffer may leave more to come.
      } while (!ended && (bz.PendingInput() > 0 || produced == unpacked.size()));
    }
  }
  if (!ended) throw TError("its bzip2 stream is cut short");
  digest.Finish(result);
  return result;
}

}  // namespace gatehouse
