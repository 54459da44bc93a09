#pragma once
// The decompression of the payload being written: its bzip2 streams one after the other, idle or
// started, decoded on every core (engine/codecs/bz_parallel.h). The decoded bytes go to the sink of Start, on
// the thread that calls Feed.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/codecs/bz_parallel.h"

namespace gatehouse {

class TPayloadStream {
 public:
  using TSink = TBzParallelDecoder::TSink;
  using TCheckpoint = TBzParallelDecoder::TCheckpoint;
  using TCheckpointSink = TBzParallelDecoder::TCheckpointSink;
  static constexpr int SinkRefused = TBzParallelDecoder::SinkRefused;
  static constexpr std::size_t MaxSinkPiece = TBzParallelDecoder::OutputCap;

  TPayloadStream() : FDecoder([this](const char* data, std::size_t size) { return FSink(data, size); }) {}
  TPayloadStream(const TPayloadStream&) = delete;
  TPayloadStream& operator=(const TPayloadStream&) = delete;

  // (Re)starts the stream; what it decodes goes to sink, and its checkpoints to checkpoints.
  void Start(TSink sink, TCheckpointSink checkpoints = nullptr) {
    FDecoder.Reset();
    Begin(std::move(sink), std::move(checkpoints));
  }
  // Takes the stream up again at a checkpoint an earlier decoder told.
  void Resume(const TCheckpoint& from, TSink sink, TCheckpointSink checkpoints = nullptr) {
    FDecoder.Resume(from);
    Begin(std::move(sink), std::move(checkpoints));
  }
  // After BZ_STREAM_END: another stream of the same payload follows.
  void NextStream() {
    if (FActive) FDecoder.NextStream();
  }
  void End() {
    if (FActive) FDecoder.Reset();
    FActive = false;
  }
  bool Active() const { return FActive; }

  // Takes bytes up to the stream's end; see TBzParallelDecoder::Feed. An ended stream answers
  // BZ_PARAM_ERROR, as bzip2 does for a stream that was never started.
  int Feed(const char* data, std::size_t size, std::size_t& taken) {
    taken = 0;
    return FActive ? FDecoder.Feed(data, size, taken) : BZ_PARAM_ERROR;
  }
  // Hands on the output of every block whose bytes have all arrived; see TBzParallelDecoder::Drain.
  void Drain() {
    if (FActive) FDecoder.Drain();
  }
  // No more bytes come; see TBzParallelDecoder::Finish.
  int Finish() { return FActive ? FDecoder.Finish() : BZ_PARAM_ERROR; }
  // Compressed bytes of the payload taken since the stream was last started.
  std::int64_t TotalIn() const { return FDecoder.TotalIn(); }

 private:
  void Begin(TSink sink, TCheckpointSink checkpoints) {
    FSink = std::move(sink);
    FDecoder.SetCheckpointSink(std::move(checkpoints));
    FActive = true;
  }

  TSink FSink;
  TBzParallelDecoder FDecoder;
  bool FActive = false;
};

}  // namespace gatehouse
