#pragma once
// Decodes one bzip2 stream on every core: its blocks are found as the bytes arrive
// (engine/codecs/bz_blocks.h), decoded side by side on a pool of threads, and handed on in order.
//
// The result is what a serial libbz2 decoder gives for the same bytes: the same output, the stream
// taken up to exactly its last byte (what follows is the caller's), each block's CRC and the
// combined CRC checked, and bad data failing with libbz2's code (BZ_DATA_ERROR_MAGIC when the
// stream does not start as bzip2, BZ_DATA_ERROR otherwise). A stream cut short is not an error
// here, as with libbz2: it has simply not ended (Finish says so). Two things come later than from
// libbz2: an error, which shows once the damaged block's end has arrived; and output, which is
// handed on block by block once each block is checked (a block that decodes to more than 2 MiB is
// handed on before its CRC is known, as libbz2 hands on every block).
//
// Memory is bounded whatever the stream's size: at most a fixed number of blocks are in flight,
// and Feed waits for the oldest when they are all taken. Their output buffers stay for the next
// blocks and streams (within the same bound), since making them again costs more than decoding a
// small block. A stream of one block is decoded on the
// calling thread, with no hand-off, so small payloads pay nothing for the pool.
//
// What cannot be split into blocks within those bounds, libbz2 decodes alone from there to the
// stream's end: a block longer than any ordinary encoder makes (libbz2 takes code-length tables
// of any length), and a block cut at so many false markers that decoding it again at each would
// cost more than decoding it once.
//
// A payload may hold several streams back to back, as bunzip2 takes them: after one has ended,
// NextStream goes on with the next, and positions keep counting from the payload's first byte.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/job_pool.h"
#include "engine/codecs/bz_blocks.h"

namespace gatehouse {

struct TBzBlockJob;
class TBzBlockOutput;
class TBzSerialStretch;

class TBzParallelDecoder {
 public:
  // Receives the decoded bytes in order, always on the thread that calls Feed or Finish. Returning
  // false stops the stream: Feed then answers SinkRefused.
  using TSink = std::function<bool(const char* data, std::size_t size)>;
  static constexpr int SinkRefused = BZ_IO_ERROR;
  // The most bytes one call of the sink receives. A block holds this much of its output before it
  // is handed on: a block of ordinary data decodes to at most 900 kB; one of long runs can decode
  // to 45 MB, and the rest of such a block is decoded only when its turn comes.
  static constexpr std::size_t OutputCap = std::size_t{2} << 20;

  // A point the stream can be taken up again from (Resume): where the block after the last one
  // handed on begins, and the combined CRC of the blocks so far.
  struct TCheckpoint {
    int level = 0;
    std::uint64_t bit = 0;
    std::uint32_t combinedCrc = 0;
  };
  // Told each checkpoint once the block before it has gone to the sink, on the same thread.
  using TCheckpointSink = std::function<void(const TCheckpoint&)>;

  // threads: decoding threads, 0 for one per core.
  explicit TBzParallelDecoder(TSink sink, unsigned threads = 0);
  ~TBzParallelDecoder();
  TBzParallelDecoder(const TBzParallelDecoder&) = delete;
  TBzParallelDecoder& operator=(const TBzParallelDecoder&) = delete;

  // Takes compressed bytes from data, up to the stream's last byte, and sets taken to their count.
  // Returns BZ_OK (more is wanted: every byte was taken), BZ_STREAM_END (the stream ended and was
  // checked; the bytes after `taken` are not part of it), an error of libbz2's, or SinkRefused. An
  // ended or failed decoder answers the same again, taking nothing, until Reset.
  int Feed(const char* data, std::size_t size, std::size_t& taken);

  // No more bytes come: hands on what the bytes so far allow. Returns BZ_STREAM_END when the
  // stream ended, BZ_OK when it was cut short, or the error that stops it.
  int Finish();

  // Waits for the blocks in flight and hands their output on, as far as it goes: before a stream
  // that stops here is left for later. Returns what Feed would.
  int Drain();

  // Forgets the stream, for the next one; the threads stay.
  void Reset();
  // After BZ_STREAM_END: the bytes fed next begin another stream of the same payload. Bytes that
  // do not are bad data (BZ_DATA_ERROR), not a missing stream.
  void NextStream();
  // Forgets the stream and goes on with it from a checkpoint: the bytes fed next start with the
  // byte that holds the checkpoint's bit, and TotalIn counts from the stream's first byte.
  void Resume(const TCheckpoint& from);
  void SetCheckpointSink(TCheckpointSink sink) { FCheckpointSink = std::move(sink); }

  bool Ended() const { return FResult == BZ_STREAM_END; }
  // Compressed bits decoded again after a false boundary: the work a hostile stream can add.
  std::uint64_t RepeatedBits() const { return FRepeatedBits; }
  // Compressed bytes taken since the payload began.
  std::int64_t TotalIn() const;

 private:
  int Fail(int result);
  int TakePiece(bool endsStream);
  int EmitHead();
  int Resolve(TBzPiece piece, bool endsStream, bool failed = false);
  int Emit(TBzBlockJob& job);
  int Arbitrate(const TBzPiece& piece);
  void KeepOutput(TBzBlockJob& job);
  std::size_t Window() const { return 2 * std::size_t{FThreads} + 2; }  // the most blocks in flight
  int GoSerially();
  int FeedSerially(const char* data, std::size_t size, std::size_t& taken);
  int FinishFeed(int result, const char* data, std::size_t size, std::size_t& taken);
  TJobPool<TBzBlockJob>& Pool();

  TSink FSink;
  TCheckpointSink FCheckpointSink;
  unsigned FThreads;
  std::unique_ptr<TJobPool<TBzBlockJob>> FPool;  // started at the first stream of more than one block
  TBzBlockScanner FScanner;
  std::deque<std::shared_ptr<TBzBlockJob>> FInFlight;  // in stream order
  std::unique_ptr<TBzPiece> FCarry;           // a head piece that did not decode, waiting for its next piece
  std::unique_ptr<TBzSerialStretch> FSerial;  // set when libbz2 decodes the rest of the stream alone
  bool FContinued = false;                    // the stream follows another in the payload
  std::uint32_t FCombinedCrc = 0;
  std::uint64_t FRepeatedBits = 0;
  int FResult = BZ_OK;
  std::vector<char> FScratch;
  // Buffers kept for the next blocks and streams: the pool's blocks' outputs (no more than a window
  // of them) and the block decoded on the calling thread.
  std::vector<TBzBlockOutput> FSpareOutputs;
  std::unique_ptr<TBzBlockJob> FHere;
};

}  // namespace gatehouse
