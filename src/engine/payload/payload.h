#pragma once
// One file being made from its payload: the temporary it is written into, the decoder of its
// bzip2 streams, both digests, the sizes the list states for it and, for a large payload kept
// across runs, its kept bytes and marks. The rules for a file live here and only here: what it may
// grow to, how it is digested, when it is installed, and what a damaged kept file means. The
// serial payload writer, the batch lanes and the payloads fetched ahead all make and settle their
// files through it.
//
// A file rebuilt from chunks comes as plain bytes instead (OpenPlain, Put), under the same rules.
//
// A payload is the entry's `size` bytes: one bzip2 stream or several back to back (pbzip2 writes
// one per block). Its file is written under a temporary name in its folder and moved into place
// only when its digests are the entry's, so an interrupted transfer never leaves a partial file
// under the real name.
//
// Threads: one thread at a time calls it. It starts helpers of its own, each joined before what it
// uses goes: the block-parallel decoder's pool, the digest of a resumed payload's kept output
// (ResumeKept; cancelled by Discard and Restart) and the digest behind a plain file's writing.

#include <bzlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "core/file.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/md5.h"
#include "engine/payload/kept_payload.h"
#include "platform/payload_files.h"

namespace gatehouse {

class TDialogs;
class TPayloadStream;
class TBzDecompressor;

class TPayload {
 public:
  // BlockParallel decodes each stream's blocks on every core (one large payload at a time); Serial
  // decodes on the calling thread (many small payloads side by side).
  enum class TDecoding { BlockParallel, Serial };
  // Open's answer when a digest cannot be started (OpenSSL refused); other answers are the
  // system's error numbers.
  static constexpr int DigestUnavailable = -1;
  // Feed's answer when the decoded bytes could not be taken: written, digested or within bounds.
  static constexpr int SinkRefused = BZ_IO_ERROR;

  explicit TPayload(TDecoding decoding = TDecoding::BlockParallel);
  ~TPayload();
  TPayload(const TPayload&) = delete;
  TPayload& operator=(const TPayload&) = delete;

  // The folder targets lie below (the launcher's): nothing is written through a link.
  void SetRoot(const std::filesystem::path& root);
  // Whether the SHA-256 digest is compared too (the list is signed).
  void SetChecksSha256(bool checks) { FChecksSha256 = checks; }

  // Starts the file of entry (at index in the list) at target: its temporary (beside the kept
  // bytes when they are entry's), its digests and its decoder. Returns 0, DigestUnavailable or
  // the error that kept the temporary from being made.
  int Open(const File& entry, std::size_t index, const std::filesystem::path& target);
  // Takes the file of entry up again at a mark of its kept bytes: the output decoded up to the
  // mark is digested again (on a thread of its own while the rest decodes) and kept, and the
  // decoder goes on from the mark's bit. False, with nothing begun, when the output cannot be
  // reopened.
  bool ResumeKept(const File& entry, std::size_t index, const std::filesystem::path& target,
                  const KeptMark& mark);
  // Starts the file of entry for plain bytes, which Put takes with no decoder (a file rebuilt from
  // chunks). With kept, the file goes on in that named temporary beside the target after its first
  // keep bytes, which are digested again first; such a temporary outlives Discard, for a later run.
  // Returns 0, DigestUnavailable (also when the kept bytes cannot be read) or the error that kept
  // the file from being made.
  int OpenPlain(const File& entry, std::size_t index, const std::filesystem::path& target,
                const std::filesystem::path& kept = {}, std::int64_t keep = 0);
  // Takes the next plain bytes of a file OpenPlain started. False when they would run past the
  // file's stated length (Overrun says so) or could not be digested or written (TakeWriteError).
  // A file in a named temporary is digested behind the writing, on a thread of its own that reads
  // the written bytes back, so that writing and digesting take a core each.
  bool Put(const char* data, std::size_t size) { return TakeDecoded(data, size); }
  // Starts the decoder again on the same file and digests, for a payload whose first bytes were
  // not bzip2 (an error page) and that a retry sends again.
  void RestartStream();

  // Takes compressed bytes up to the stream's end; see TBzParallelDecoder::Feed. An ended decoder
  // answers BZ_PARAM_ERROR.
  int Feed(const char* data, std::size_t size, std::size_t& taken);
  // After BZ_STREAM_END: another stream of the same payload follows.
  void NextStream();
  // Hands on the output of every block whose bytes have all arrived.
  void Drain();
  // No more bytes come: BZ_STREAM_END when the stream ended, BZ_OK when it was cut short, or the
  // error that stops it.
  int FinishStream();

  // Whether the file is open, and its decoder started.
  bool IsOpen() const { return FFile.IsOpen(); }
  bool Decoding() const;
  // Compressed bytes taken since the payload began, and what they decoded to.
  std::int64_t CompressedIn() const;
  std::int64_t Decoded() const { return FDecoded; }
  const std::filesystem::path& Target() const { return FFile.Target(); }
  const File* Entry() const { return FEntry; }

  // The payload ran past what the list states (its compressed size, or the file's own length):
  // why, in the player's words; empty while it has not. Such a payload would fill the disk.
  std::u16string Overrun() const;
  // Why the last write failed (an error number), once; 0 when none did.
  int TakeWriteError() { return std::exchange(FWriteError, 0); }

  enum class TVerdict { Match, Mismatch, Unreadable };
  // The payload's last stream has ended: ends the decoder and compares the file's digests with
  // the entry's. Unreadable when a digest could not be computed.
  TVerdict Verify();

  enum class TSettled { Installed, Mismatch, Damaged, Failed };
  // After Verify: a file whose digests are the entry's is moved into place (flushed first with
  // sync); another is dropped with "Hashes mismatch!" shown, unless it began with kept bytes, which
  // may have been damaged on the disk (a power loss): then it is dropped quietly (Damaged), to be
  // taken again from its first byte. Failed, with a box, when the file could not be moved into
  // place.
  TSettled Settle(TDialogs& dialogs, bool sync);

  // Drops the file and ends the decoder; a kept payload's output stays for its owner.
  void Discard();
  // Drops the file for now: the blocks of a kept payload that have arrived whole are decoded and
  // marked first, so that the next run need not.
  void Leave();
  // Forgets what was decoded, for a payload taken again from its first byte.
  void Restart();

  // The kept bytes of a large payload, and whether the current file began with bytes an earlier
  // run kept.
  TKeptPayload& Kept() { return FKept; }
  bool KeptReplayed() const { return FKeptReplayed; }
  void SetKeptReplayed(bool replayed) { FKeptReplayed = replayed; }

 private:
  int CreateFile(const std::filesystem::path& target, std::int64_t keep);
  bool StartDigests();
  bool UpdateDigests(const char* data, std::size_t size);
  bool DigestFile(const std::filesystem::path& path, std::int64_t from, std::int64_t to,
                  const std::atomic<bool>* cancel = nullptr);
  bool JoinPrefixDigest();
  void EndPrefixDigest();
  bool DigestBehind(const std::filesystem::path& path);
  // Waits for the digest behind the writing to reach the end (or, with drop, to stop); true when
  // there is none or it digested every byte written.
  bool EndTrail(bool drop);
  bool TakeDecoded(const char* data, std::size_t size);
  // The decoder's sinks: decoded bytes to TakeDecoded, block boundaries to the kept marks.
  auto DecodedSink();
  auto MarkSink();
  void StartDecoder();
  void ResumeDecoder(const KeptMark& mark);
  void EndDecoder();
  int FeedSerially(const char* data, std::size_t size, std::size_t& taken);

  TDecoding FDecoding;
  bool FChecksSha256 = false;
  const File* FEntry = nullptr;
  std::size_t FIndex = 0;
  platform::TPartFile FFile;
  TKeptPayload FKept;
  bool FKeptReplayed = false;
  std::int64_t FDecoded = 0;
  int FWriteError = 0;
  TVerdict FVerdict = TVerdict::Unreadable;
  std::unique_ptr<TPayloadStream> FParallel;
  // The serial decoder, its output buffer and the compressed bytes of the streams before its own.
  std::unique_ptr<TBzDecompressor> FSerial;
  std::unique_ptr<char[]> FSerialOut;
  std::int64_t FSerialBefore = 0;
  int FSerialResult = BZ_PARAM_ERROR;
  TMd5 FMd5;
  TSha256 FSha256;
  // A resumed payload's kept output, digested up to FPrefixEnd on a thread of its own while the
  // rest decodes; the digests belong to that thread until it is joined. Declared after them, so
  // that it is joined before they go. Discard and Restart cancel it.
  std::atomic<bool> FPrefixCancel{false};
  std::future<bool> FPrefixDigest;
  std::int64_t FPrefixEnd = 0;
  // A plain file's digest behind the writing; like the prefix digest, it owns the digests until it
  // is joined.
  struct TTrail;
  std::unique_ptr<TTrail> FTrail;
};

}  // namespace gatehouse
