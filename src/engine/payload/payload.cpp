#include "engine/payload/payload.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "engine/base/ports.h"
#include "engine/codecs/bz_stream.h"
#include "engine/codecs/payload_stream.h"
#include "engine/trust/trust.h"

namespace gatehouse {
namespace {

// Output the serial decoder hands on at a time.
constexpr unsigned SerialOutputStep = 256 * 1024;

std::u16string Decimal(long long value) {
  return U16(std::to_string(value));
}

}  // namespace

struct TPayload::TTrail {
  std::mutex mutex;
  std::condition_variable moved;
  std::int64_t written = 0;  // bytes of the file written so far
  bool ended = false;        // no more come
  bool dropped = false;      // the file is let go: stop at once
  std::future<bool> digested;
};

TPayload::TPayload(TDecoding decoding) : FDecoding(decoding) {}

TPayload::~TPayload() {
  EndTrail(true);
  EndPrefixDigest();
}

// The thread behind the writing: digests the file from its first byte as far as it is written.
bool TPayload::DigestBehind(const std::filesystem::path& path) {
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);  // read only what is written, never ahead of it
  in.open(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> piece(std::size_t{1} << 20);
  for (std::int64_t at = 0;;) {
    std::int64_t until = 0;
    {
      std::unique_lock lock(FTrail->mutex);
      FTrail->moved.wait(lock, [&] { return FTrail->ended || FTrail->written > at; });
      if (FTrail->dropped) return false;
      until = FTrail->written;
    }
    if (until == at) return true;
    while (at < until) {
      const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(until - at, std::ssize(piece)));
      if (!in.read(piece.data(), want) || !UpdateDigests(piece.data(), static_cast<std::size_t>(want)))
        return false;
      at += want;
    }
  }
}

bool TPayload::EndTrail(bool drop) {
  if (!FTrail) return true;
  {
    std::lock_guard lock(FTrail->mutex);
    FTrail->ended = true;
    FTrail->dropped = drop;
  }
  FTrail->moved.notify_one();
  const bool digested = FTrail->digested.get();
  FTrail.reset();
  return digested;
}

void TPayload::SetRoot(const std::filesystem::path& root) {
  FFile.SetRoot(root);
  FKept.SetRoot(root);
}

// The output goes to its temporary or, for a kept payload, beside the kept bytes.
int TPayload::CreateFile(const std::filesystem::path& target, std::int64_t keep) {
  return FKept.Holds(FIndex) ? FFile.Adopt(target, FKept.OutputPath(), keep) : FFile.Create(target);
}

bool TPayload::StartDigests() {
  EndTrail(true);
  EndPrefixDigest();  // the digests are its until then
  return FMd5.Start() && (!FChecksSha256 || FSha256.Start());
}

bool TPayload::UpdateDigests(const char* data, std::size_t size) {
  return FMd5.Update(data, size) && (!FChecksSha256 || FSha256.Update(data, size));
}

// Digests bytes [from, to) of a file; false as well when cancel is set meanwhile.
bool TPayload::DigestFile(const std::filesystem::path& path, std::int64_t from, std::int64_t to,
                          const std::atomic<bool>* cancel) {
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(from)) return false;
  std::vector<char> piece(std::size_t{1} << 20);
  for (std::int64_t left = to - from; left > 0;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
    const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(left, std::ssize(piece)));
    if (!in.read(piece.data(), want) || !UpdateDigests(piece.data(), static_cast<std::size_t>(want)))
      return false;
    left -= want;
  }
  return true;
}

// A prefix digest still running reads an output the payload has let go of and holds the digests:
// it is cancelled and joined before either is touched again.
void TPayload::EndPrefixDigest() {
  if (!FPrefixDigest.valid()) return;
  FPrefixCancel = true;
  FPrefixDigest.wait();
  FPrefixDigest = {};
  FPrefixCancel = false;
}

// Waits for the digest of a resumed payload's kept output; then the output written since it began
// is read back for the digests, which take the rest as it comes. False when either failed.
bool TPayload::JoinPrefixDigest() {
  if (!FPrefixDigest.valid()) return true;
  return FPrefixDigest.get() && DigestFile(FKept.OutputPath(), FPrefixEnd, FDecoded);
}

// Where the decoded bytes go, in order: the digests and the temporary. Refuses what would run past
// the file's stated length (Overrun then says so) and a failed write.
bool TPayload::TakeDecoded(const char* data, std::size_t size) {
  if (FEntry == nullptr ||
      (FEntry->length >= 0 && FDecoded + static_cast<std::int64_t>(size) > FEntry->length)) {
    FDecoded += static_cast<std::int64_t>(size);
    return false;
  }
  // While the kept output is still being digested, these bytes are only written; they are read
  // back once it is done.
  if (FPrefixDigest.valid() && FPrefixDigest.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
      !JoinPrefixDigest())
    return false;
  const bool digested = FPrefixDigest.valid() || FTrail || UpdateDigests(data, size);
  FDecoded += static_cast<std::int64_t>(size);
  if (!digested) return false;
  FWriteError = FFile.Write(data, size);
  if (FWriteError != 0) return false;
  if (FTrail) {
    {
      std::lock_guard lock(FTrail->mutex);
      FTrail->written = FDecoded;
    }
    FTrail->moved.notify_one();
  }
  return true;
}

auto TPayload::DecodedSink() {
  return TPayloadStream::TSink(
      [this](const char* data, std::size_t size) { return TakeDecoded(data, size); });
}

// A kept payload's block boundaries become its marks, so that a later run can go on from them.
auto TPayload::MarkSink() {
  TPayloadStream::TCheckpointSink marks;
  if (FKept.Holds(FIndex))
    marks = [this](const TPayloadStream::TCheckpoint& at) {
      FKept.Mark({at.level, at.bit, at.combinedCrc, FDecoded});
    };
  return marks;
}

void TPayload::StartDecoder() {
  FDecoded = 0;
  if (FDecoding == TDecoding::Serial) {
    if (!FSerial) FSerial = std::make_unique<TBzDecompressor>();
    if (!FSerialOut) FSerialOut = std::make_unique_for_overwrite<char[]>(SerialOutputStep);
    FSerialBefore = 0;
    FSerialResult = FSerial->Start();
    return;
  }
  if (!FParallel) FParallel = std::make_unique<TPayloadStream>();
  FParallel->Start(DecodedSink(), MarkSink());
}

void TPayload::ResumeDecoder(const KeptMark& mark) {
  if (!FParallel) FParallel = std::make_unique<TPayloadStream>();
  FParallel->Resume({mark.level, mark.bit, mark.combinedCrc}, DecodedSink(), MarkSink());
}

void TPayload::EndDecoder() {
  if (FParallel) FParallel->End();
  // libbz2's tables and the output buffer go with the serial decoder: many payloads may wait to be
  // settled after their decoding.
  FSerial.reset();
  FSerialOut.reset();
  FSerialBefore = 0;
  FSerialResult = BZ_PARAM_ERROR;
}

int TPayload::Open(const File& entry, std::size_t index, const std::filesystem::path& target) {
  FEntry = &entry;
  FIndex = index;
  if (const int error = CreateFile(target, 0); error != 0) return error;
  if (!StartDigests()) {
    FFile.Discard();
    return DigestUnavailable;
  }
  StartDecoder();
  return 0;
}

int TPayload::OpenPlain(const File& entry, std::size_t index, const std::filesystem::path& target,
                        const std::filesystem::path& kept, std::int64_t keep) {
  FEntry = &entry;
  FIndex = index;
  EndDecoder();
  EndTrail(true);
  const int error = kept.empty() ? FFile.Create(target) : FFile.Adopt(target, kept, keep);
  if (error != 0) return error;
  FDecoded = 0;
  if (!StartDigests()) {
    FFile.Discard();
    return DigestUnavailable;
  }
  FDecoded = keep;
  if (!kept.empty()) {
    // The kept bytes are digested first, behind the writing like the rest.
    FTrail = std::make_unique<TTrail>();
    FTrail->written = keep;
    FTrail->digested = std::async(std::launch::async, [this, kept] { return DigestBehind(kept); });
  }
  return 0;
}

bool TPayload::ResumeKept(const File& entry, std::size_t index, const std::filesystem::path& target,
                          const KeptMark& mark) {
  FEntry = &entry;
  FIndex = index;
  // An output shorter than the mark (LastMark passes such marks over) fails its digest later.
  if (FDecoding != TDecoding::BlockParallel || !FKept.Holds(index) || !StartDigests() ||
      CreateFile(target, mark.decoded) != 0)
    return false;
  FDecoded = mark.decoded;
  // The decoded bytes up to the mark count again for the digests: read on a thread of their own
  // while the rest decodes, which takes the other cores.
  FPrefixEnd = mark.decoded;
  FPrefixDigest = std::async(std::launch::async, [this, path = FKept.OutputPath(), end = mark.decoded] {
    return DigestFile(path, 0, end, &FPrefixCancel);
  });
  ResumeDecoder(mark);
  return true;
}

void TPayload::RestartStream() {
  StartDecoder();
}

int TPayload::FeedSerially(const char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  if (FSerialResult != BZ_OK) return FSerialResult == BZ_STREAM_END ? BZ_STREAM_END : BZ_PARAM_ERROR;
  // libbz2 counts its input in unsigned int: a larger piece goes in several.
  while (taken < size) {
    const auto piece = static_cast<unsigned>(std::min<std::size_t>(size - taken, 1u << 30));
    FSerial->SetInput(data + taken, piece);
    for (;;) {
      unsigned produced = 0;
      const int result = FSerial->Step(FSerialOut.get(), SerialOutputStep, produced);
      if (produced > 0 && !TakeDecoded(FSerialOut.get(), produced)) {
        taken += piece - FSerial->PendingInput();
        FSerialResult = SinkRefused;
        return SinkRefused;
      }
      if (result != BZ_OK) {
        taken += piece - FSerial->PendingInput();
        FSerialResult = result;
        return result;
      }
      if (FSerial->PendingInput() == 0 && produced < SerialOutputStep) break;
    }
    taken += piece;
  }
  return BZ_OK;
}

int TPayload::Feed(const char* data, std::size_t size, std::size_t& taken) {
  if (FDecoding == TDecoding::Serial) return FeedSerially(data, size, taken);
  if (!FParallel) {
    taken = 0;
    return BZ_PARAM_ERROR;
  }
  return FParallel->Feed(data, size, taken);
}

void TPayload::NextStream() {
  if (FDecoding == TDecoding::BlockParallel) {
    if (FParallel) FParallel->NextStream();
  } else if (FSerial && FSerialResult == BZ_STREAM_END) {
    FSerialBefore += FSerial->TotalIn();
    FSerialResult = FSerial->Start();
  }
}

void TPayload::Drain() {
  if (FParallel) FParallel->Drain();
}

int TPayload::FinishStream() {
  if (FDecoding == TDecoding::Serial) return FSerialResult;
  return FParallel ? FParallel->Finish() : BZ_PARAM_ERROR;
}

bool TPayload::Decoding() const {
  if (FDecoding == TDecoding::Serial) return FSerial && FSerial->Active();
  return FParallel && FParallel->Active();
}

std::int64_t TPayload::CompressedIn() const {
  if (FDecoding == TDecoding::Serial) return FSerial ? FSerialBefore + FSerial->TotalIn() : 0;
  return FParallel ? FParallel->TotalIn() : 0;
}

std::u16string TPayload::Overrun() const {
  if (FEntry == nullptr) return {};
  if (CompressedIn() > FEntry->size)
    return u"The download of \"" + FEntry->path + u"\" is larger than the update list says (more than " +
           Decimal(FEntry->size) + u" bytes of payload).";
  if (FEntry->length >= 0 && FDecoded > FEntry->length)
    return u"The download of \"" + FEntry->path + u"\" is larger than the update list says (more than " +
           Decimal(FEntry->length) + u" bytes).";
  return {};
}

TPayload::TVerdict TPayload::Verify() {
  EndDecoder();
  Md5Digest md5{};
  Sha256Digest sha256{};
  const bool trailed = EndTrail(false);
  if (FEntry == nullptr || !trailed || !JoinPrefixDigest() || !FMd5.Finish(md5) ||
      (FChecksSha256 && !FSha256.Finish(sha256))) {
    FVerdict = TVerdict::Unreadable;
  } else {
    FVerdict = DigestsMatch(FChecksSha256, md5, sha256, FEntry->hash, FEntry->sha256) ? TVerdict::Match
                                                                                      : TVerdict::Mismatch;
  }
  return FVerdict;
}

TPayload::TSettled TPayload::Settle(TDialogs& dialogs, bool sync) {
  if (FVerdict != TVerdict::Match) {
    FFile.Discard();
    if (FKeptReplayed) return TSettled::Damaged;
    dialogs.MessageBox(u"Hashes mismatch!", FEntry != nullptr ? FEntry->path : std::u16string(),
                       TMsgIcon::Error);
    return TSettled::Mismatch;
  }
  // Flushed before the rename when nothing else would catch an empty file under the real name
  // after a power loss.
  const int synced = sync ? FFile.Sync() : 0;
  if (synced != 0) FFile.Discard();
  if (const int error = synced != 0 ? synced : FFile.Commit(); error != 0) {
    dialogs.MessageBox(FEntry != nullptr ? FEntry->path : std::u16string(), Decimal(error), TMsgIcon::None);
    return TSettled::Failed;
  }
  return TSettled::Installed;
}

void TPayload::Discard() {
  EndTrail(true);
  EndPrefixDigest();
  FFile.Discard();
  EndDecoder();
}

void TPayload::Leave() {
  if (FKept.Holds(FIndex) && FFile.IsOpen()) Drain();
  Discard();
}

void TPayload::Restart() {
  Discard();
  FDecoded = 0;
}

}  // namespace gatehouse
