#include "engine/codecs/bz_parallel.h"

#include <algorithm>
#include <climits>
#include <thread>
#include <utility>

namespace gatehouse {

namespace {

constexpr std::size_t ScratchSize = 256 << 10;
// Blocks in flight: twice the threads and two more, so that a thread never waits for the next
// block while the feeding thread is away. About 1.2 MB each for ordinary data (the compressed block
// and its output), and 3.7 MB of libbz2's tables per decoding thread.
constexpr unsigned MaxThreads = 8;
// A block joined with more pieces than this went past false markers again and again: decoding it
// once more at each would make the work grow with the square of their number.
constexpr unsigned MaxJoins = 4;
// Not a libbz2 result: the rest of the stream is for libbz2 alone (TBzSerialStretch).
constexpr int GoSerial = 100;

}  // namespace

// The rest of a stream decoded by libbz2 alone, from a block boundary on. libbz2 sees a stream of
// its own: a header, one made-up block whose CRC is the combined CRC of the blocks handed on
// before (so the combined CRC it checks at the end is the real one) and whose output is dropped,
// then the stream's own bits; the made-up block's length keeps them on whole bytes, so that the
// bytes fed afterwards go to libbz2 as they are.
class TBzSerialStretch {
 public:
  // scratch: the decoder's, which outlives the stretch (a stretch is often made for a few bytes).
  explicit TBzSerialStretch(std::vector<char>& scratch) : FScratch(scratch) {}

  // stretch: from a block boundary up to the last byte the scanner took.
  int Start(const TBzPiece& stretch, std::uint32_t combinedCrc, TBzParallelDecoder::TSink& sink) {
    const TBzPiece lead = BzBlockWithCrc(combinedCrc, static_cast<unsigned>(stretch.StartBit() % 8), FDrop);
    std::vector<unsigned char> head = {'B', 'Z', 'h', static_cast<unsigned char>('0' + stretch.Level())};
    TBitWriter writer(head);
    writer.Append(lead.Stream().data(), 32, lead.Bits());
    writer.Append(stretch.Stream().data(), 32, stretch.Bits());
    writer.Flush();
    FRawIn = static_cast<std::int64_t>(stretch.EndBit() / 8);
    if (const int r = FDecoder.Start(); r != BZ_OK) return r;
    std::size_t taken = 0;
    const int result = Feed(reinterpret_cast<const char*>(head.data()), head.size(), taken, sink, false);
    // The scanner took the stream no further than its end.
    if (result == BZ_STREAM_END && taken != head.size()) return BZ_DATA_ERROR;
    return result;
  }

  int Feed(const char* data, std::size_t size, std::size_t& taken, TBzParallelDecoder::TSink& sink,
           bool raw = true) {
    FDecoder.SetInput(data, static_cast<unsigned>(size));
    FScratch.resize(ScratchSize);
    int result = BZ_OK;
    for (;;) {
      unsigned produced = 0;
      result = FDecoder.Step(FScratch.data(), static_cast<unsigned>(FScratch.size()), produced);
      if (result != BZ_OK && result != BZ_STREAM_END) break;
      const std::size_t dropped = std::min<std::size_t>(FDrop, produced);
      FDrop -= dropped;
      if (produced > dropped && !sink(FScratch.data() + dropped, produced - dropped)) {
        result = TBzParallelDecoder::SinkRefused;
        break;
      }
      if (result == BZ_STREAM_END || (produced < FScratch.size() && FDecoder.PendingInput() == 0)) break;
    }
    taken = size - FDecoder.PendingInput();
    if (raw) FRawIn += static_cast<std::int64_t>(taken);
    return result;
  }

  std::int64_t TotalIn() const { return FRawIn; }

 private:
  TBzDecompressor FDecoder;
  std::size_t FDrop = 0;    // output of the made-up block still to come
  std::int64_t FRawIn = 0;  // bytes of the payload taken
  std::vector<char>& FScratch;
};

// A block's decoded output. Its memory goes from block to block (TBzParallelDecoder keeps the
// spare ones) and grows without being zeroed first: libbz2 writes every byte before it is read.
// Making and zeroing a fresh buffer for each block cost more than decoding a small one.
class TBzBlockOutput {
 public:
  TBzBlockOutput() = default;
  TBzBlockOutput(TBzBlockOutput&& other) noexcept { *this = std::move(other); }
  TBzBlockOutput& operator=(TBzBlockOutput&& other) noexcept {
    FData = std::move(other.FData);
    FSize = std::exchange(other.FSize, 0);
    FCapacity = std::exchange(other.FCapacity, 0);
    return *this;
  }

  const char* Data() const { return FData.get(); }
  std::size_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }
  // The room after the output, grown when there is none; none once the output reaches the cap.
  char* Room(std::size_t& room) {
    if (FSize == FCapacity && FCapacity < TBzParallelDecoder::OutputCap) {
      FCapacity = std::min(TBzParallelDecoder::OutputCap, std::max<std::size_t>(FSize * 2, 64 << 10));
      auto bigger = std::make_unique_for_overwrite<char[]>(FCapacity);
      std::copy_n(FData.get(), FSize, bigger.get());
      FData = std::move(bigger);
    }
    room = FCapacity - FSize;
    return FData.get() + FSize;
  }
  void Grow(std::size_t written) { FSize += written; }
  void Clear() { FSize = 0; }

 private:
  std::unique_ptr<char[]> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
};

struct TBzBlockJob {
  TBzPiece piece;
  bool endsStream = false;
  // Filled by the decode:
  TBzDecompressor decoder;  // still active when the output stopped at TBzParallelDecoder::OutputCap
  TBzBlockOutput output;
  int result = BZ_OK;    // BZ_STREAM_END: decoded and checked (or active: stopped at the cap)
  bool overran = false;  // failed after reading past the piece: maybe a false boundary
  bool done = false;     // guarded by the pool's mutex

  void Run(TNoJobContext&) { Decode(); }
  bool Good() const { return result == BZ_STREAM_END || (result == BZ_OK && decoder.Active()); }

  void Decode() {
    result = decoder.Start();
    overran = false;
    output.Clear();
    if (result != BZ_OK) return;
    const auto& stream = piece.Stream();
    decoder.SetInput(reinterpret_cast<const char*>(stream.data()), static_cast<unsigned>(stream.size()));
    for (;;) {
      std::size_t room = 0;
      char* into = output.Room(room);
      if (room == 0) {
        // At the cap the rest comes when its turn does, and the output goes on before the block's
        // end is checked; unless libbz2 took bits of the end marker appended to the piece for the
        // block's data: then the block goes on past the boundary, as after a failed decode.
        if (!piece.ReadPast(decoder)) return;
        result = BZ_DATA_ERROR;
        break;
      }
      unsigned produced = 0;
      result = decoder.Step(into, static_cast<unsigned>(room), produced);
      output.Grow(produced);
      if (result != BZ_OK || (produced == 0 && decoder.PendingInput() == 0)) break;
    }
    if (result == BZ_OK) result = BZ_DATA_ERROR;  // wanted more than the piece and its end marker
    if (result != BZ_STREAM_END) overran = piece.Overran(decoder);
    decoder.End();
  }
};

TBzParallelDecoder::TBzParallelDecoder(TSink sink, unsigned threads) : FSink(std::move(sink)) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  FThreads = std::min(threads, MaxThreads);
}

TBzParallelDecoder::~TBzParallelDecoder() = default;

TJobPool<TBzBlockJob>& TBzParallelDecoder::Pool() {
  if (!FPool) FPool = std::make_unique<TJobPool<TBzBlockJob>>(FThreads);
  return *FPool;
}

std::int64_t TBzParallelDecoder::TotalIn() const {
  return FSerial ? FSerial->TotalIn() : FScanner.TotalIn();
}

void TBzParallelDecoder::Reset() {
  if (FPool) FPool->Drop();
  FInFlight.clear();
  FCarry.reset();
  FSerial.reset();
  FContinued = false;
  FScanner = TBzBlockScanner();
  FCombinedCrc = 0;
  FResult = BZ_OK;
}

void TBzParallelDecoder::NextStream() {
  const std::int64_t at = TotalIn();
  Reset();
  FScanner.StartStreamAt(at);
  FContinued = true;
}

void TBzParallelDecoder::Resume(const TCheckpoint& from) {
  Reset();
  FScanner.ResumeAt(from.level, from.bit);
  FCombinedCrc = from.combinedCrc;
}

int TBzParallelDecoder::Fail(int result) {
  FResult = result;
  if (FPool) FPool->Drop();
  FInFlight.clear();
  FCarry.reset();
  return result;
}

int TBzParallelDecoder::GoSerially() {
  // What is not handed on yet, in stream order: the carried piece, the blocks in flight, and what
  // the scanner holds.
  std::unique_ptr<TBzPiece> stretch = std::move(FCarry);
  const auto add = [&stretch](TBzPiece& piece) {
    if (stretch)
      stretch->Join(piece);
    else
      stretch = std::make_unique<TBzPiece>(std::move(piece));
  };
  while (!FInFlight.empty()) {
    const std::shared_ptr<TBzBlockJob> job = std::move(FInFlight.front());
    FInFlight.pop_front();
    Pool().Wait(*job);
    KeepOutput(*job);
    add(job->piece);
  }
  TBzPiece tail = FScanner.TakeTail();
  add(tail);
  FSerial = std::make_unique<TBzSerialStretch>(FScratch);
  return FSerial->Start(*stretch, FCombinedCrc, FSink);
}

int TBzParallelDecoder::FeedSerially(const char* data, std::size_t size, std::size_t& taken) {
  const int result = FSerial->Feed(data, size, taken, FSink);
  if (result == BZ_STREAM_END) FResult = result;
  return result == BZ_OK || result == BZ_STREAM_END ? result : Fail(result);
}

// Where Feed goes after a step of the pieces' decoding: on, to libbz2 alone, or out with an error.
int TBzParallelDecoder::FinishFeed(int result, const char* data, std::size_t size, std::size_t& taken) {
  if (result == GoSerial) result = GoSerially();
  if (result == BZ_STREAM_END) return FResult = result;
  if (result != BZ_OK) return Fail(result);
  if (!FSerial) return BZ_OK;
  std::size_t more = 0;
  result = FeedSerially(data + taken, size - taken, more);
  taken += more;
  return result;
}

int TBzParallelDecoder::Feed(const char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  if (FResult != BZ_OK) return FResult;
  if (FSerial) return FeedSerially(data, size, taken);
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  std::size_t left = size;
  for (;;) {
    const std::size_t before = left;
    const auto event = FScanner.Scan(in, left);
    taken += before - left;
    switch (event) {
      case TBzBlockScanner::TEvent::NeedInput:
        return BZ_OK;
      case TBzBlockScanner::TEvent::Error:
        return Fail(FContinued && FScanner.Error() == BZ_DATA_ERROR_MAGIC ? BZ_DATA_ERROR : FScanner.Error());
      case TBzBlockScanner::TEvent::Long:
        return FinishFeed(GoSerial, data, size, taken);
      case TBzBlockScanner::TEvent::Piece:
        if (const int r = TakePiece(false); r != BZ_OK) return FinishFeed(r, data, size, taken);
        break;
      case TBzBlockScanner::TEvent::End: {
        if (const int r = TakePiece(true); r != BZ_OK) return FinishFeed(r, data, size, taken);
        while (!FInFlight.empty())
          if (const int r = EmitHead(); r != BZ_OK) return FinishFeed(r, data, size, taken);
        if (FCarry) {
          // The last block did not end there: the end marker lay inside its data.
          FScanner.ResumeAfterFalseEnd();
          break;
        }
        if (FCombinedCrc != FScanner.StoredCrc()) return Fail(BZ_DATA_ERROR);
        FResult = BZ_STREAM_END;
        return FResult;
      }
    }
  }
}

int TBzParallelDecoder::Drain() {
  if (FResult != BZ_OK) return FResult;
  std::size_t none = 0;
  while (!FInFlight.empty())
    if (const int r = EmitHead(); r != BZ_OK) return FinishFeed(r, nullptr, 0, none);
  return BZ_OK;
}

int TBzParallelDecoder::Finish() {
  if (const int r = Drain(); r != BZ_OK) return r;
  // libbz2 alone has said all it can of the bytes so far.
  if (FSerial) return BZ_OK;
  // Cut short: fail where a serial decoder would already have failed on what arrived.
  if (!FScanner.LevelKnown()) return BZ_OK;
  TBzPiece rest = FScanner.TakeRest();
  if (FCarry) {
    FCarry->Join(rest);
    rest = std::move(*FCarry);
    FCarry.reset();
  }
  if (const int r = Arbitrate(rest); r != BZ_OK) return Fail(r);
  return BZ_OK;
}

int TBzParallelDecoder::TakePiece(bool endsStream) {
  TBzPiece piece = FScanner.TakePiece();
  if (piece.Bits() == 0) return BZ_OK;  // an empty stream
  if (FCarry) {
    FCarry->Join(piece);
    piece = std::move(*FCarry);
    FCarry.reset();
    return Resolve(std::move(piece), endsStream);
  }
  // A stream's only block, or a last block with nothing ahead of it: no hand-off.
  if (FInFlight.empty() && endsStream) return Resolve(std::move(piece), endsStream);

  auto job = std::make_shared<TBzBlockJob>();
  if (!FSpareOutputs.empty()) {
    job->output = std::move(FSpareOutputs.back());
    FSpareOutputs.pop_back();
  }
  job->piece = std::move(piece);
  job->endsStream = endsStream;
  Pool().Submit(job);
  FInFlight.push_back(std::move(job));
  // Back-pressure: wait for the oldest while the window is full; hand on whatever is ready.
  while (!FInFlight.empty() && (FInFlight.size() > Window() || Pool().Done(*FInFlight.front())))
    if (const int r = EmitHead(); r != BZ_OK) return r;
  return BZ_OK;
}

int TBzParallelDecoder::EmitHead() {
  std::shared_ptr<TBzBlockJob> head = std::move(FInFlight.front());
  FInFlight.pop_front();
  Pool().Wait(*head);
  const bool good = head->Good();
  const int emitted = good ? Emit(*head) : BZ_OK;
  KeepOutput(*head);
  if (good) return emitted;
  if (!head->overran) return BZ_DATA_ERROR;
  // The next candidate boundary lay inside this block: decode the two pieces as one.
  TBzPiece piece = std::move(head->piece);
  return Resolve(std::move(piece), head->endsStream, true);
}

void TBzParallelDecoder::KeepOutput(TBzBlockJob& job) {
  if (FSpareOutputs.size() < Window()) FSpareOutputs.push_back(std::move(job.output));
}

int TBzParallelDecoder::Resolve(TBzPiece piece, bool endsStream, bool failed) {
  if (!FHere) FHere = std::make_unique<TBzBlockJob>();
  TBzBlockJob& job = *FHere;
  for (;;) {
    if (failed) {
      if (FInFlight.empty()) {
        // Its end is still to come.
        FCarry = std::make_unique<TBzPiece>(std::move(piece));
        return BZ_OK;
      }
      std::shared_ptr<TBzBlockJob> next = std::move(FInFlight.front());
      FInFlight.pop_front();
      Pool().Wait(*next);
      piece.Join(next->piece);
      endsStream = next->endsStream;
    }
    if (piece.Bits() > MaxBzPieceBits(piece.Level()) || piece.Joins() > MaxJoins) {
      FCarry = std::make_unique<TBzPiece>(std::move(piece));
      return GoSerial;
    }
    if (piece.Joins() > 0) FRepeatedBits += piece.Bits();
    job.piece = std::move(piece);
    job.endsStream = endsStream;
    job.Decode();
    if (job.Good()) return Emit(job);
    if (!job.overran) return BZ_DATA_ERROR;
    piece = std::move(job.piece);
    failed = true;
  }
}

int TBzParallelDecoder::Emit(TBzBlockJob& job) {
  if (!job.output.Empty() && !FSink(job.output.Data(), job.output.Size())) return SinkRefused;
  if (job.decoder.Active()) {
    // A block that decodes to more than TBzParallelDecoder::OutputCap: the rest, here and now.
    FScratch.resize(ScratchSize);
    int result = BZ_OK;
    while (result == BZ_OK) {
      unsigned produced = 0;
      result = job.decoder.Step(FScratch.data(), static_cast<unsigned>(FScratch.size()), produced);
      if ((result == BZ_OK || result == BZ_STREAM_END) && produced > 0 && !FSink(FScratch.data(), produced))
        return SinkRefused;
      if (result == BZ_OK && produced == 0 && job.decoder.PendingInput() == 0) result = BZ_DATA_ERROR;
    }
    job.decoder.End();
    // Its output has been handed on, so it cannot be joined with the next piece any more.
    if (result != BZ_STREAM_END) return BZ_DATA_ERROR;
  }
  FCombinedCrc = CombineBzCrc(FCombinedCrc, job.piece.Crc());
  if (FCheckpointSink) FCheckpointSink({job.piece.Level(), job.piece.EndBit(), FCombinedCrc});
  return BZ_OK;
}

int TBzParallelDecoder::Arbitrate(const TBzPiece& piece) {
  // libbz2 must see the piece's bits and no others: bits made up to fill its last byte could decide
  // the block where a serial decoder, without the bytes still to come, only waits for them. Behind
  // a made-up block, as libbz2 decodes a stretch alone, the piece ends on a whole byte as the bytes
  // that arrived do.
  TBzSerialStretch stretch(FScratch);
  TSink drop = [](const char*, std::size_t) { return true; };
  const int result = stretch.Start(piece, FCombinedCrc, drop);
  return result == BZ_STREAM_END ? BZ_DATA_ERROR : result;  // the scanner would have seen that end
}

}  // namespace gatehouse
