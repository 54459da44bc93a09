#include "engine/payload_writer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/path_text.h"
#include "core/text.h"
#include "engine/run_state.h"
#include "engine/trust.h"
#include "platform/error.h"

namespace gatehouse {
namespace {

constexpr std::size_t ShownTextLimit = 512;  // bytes of an answer shown as text in its box
constexpr int ShownLineLimit = 5;
constexpr std::size_t ShownHexBytes = 16;

// A byte no text shows: a C0 control other than a line end or tab, DEL, and (read as Latin-1) C1.
bool IsControl(unsigned char byte, bool latin1) {
  return (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t') || byte == 0x7F ||
         (latin1 && byte >= 0x80 && byte < 0xA0);
}

// The answer's text when it reads as text (UTF-8, or else Latin-1, without control characters),
// at most a few lines of it; nothing otherwise.
std::optional<std::u16string> AnswerText(std::string_view bytes) {
  std::string_view text = bytes.substr(0, ShownTextLimit);
  int lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && ++lines > ShownLineLimit) text = text.substr(0, i);
  const bool cut = text.size() < bytes.size();
  // The chunk, or the cut above, may end inside a UTF-8 sequence.
  std::string_view utf8 = text;
  std::size_t lead = utf8.size();
  while (lead > 0 && utf8.size() - lead < 3 && (static_cast<unsigned char>(utf8[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead > 0) {
    const auto first = static_cast<unsigned char>(utf8[lead - 1]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    if (utf8.size() - (lead - 1) < length) utf8 = utf8.substr(0, lead - 1);
  }
  const auto clean = [](std::string_view t, bool latin1) {
    return std::none_of(t.begin(), t.end(),
                        [latin1](char c) { return IsControl(static_cast<unsigned char>(c), latin1); });
  };
  std::u16string shown;
  if (!utf8.empty() && IsValidUtf8(utf8) && clean(utf8, false)) {
    shown = Utf8ToUtf16(utf8);
  } else if (!text.empty() && clean(text, true)) {
    shown.assign(text.begin(), text.end());
    for (char16_t& c : shown) c = static_cast<unsigned char>(c);  // Latin-1 is the first 256 code points
  } else {
    return std::nullopt;
  }
  if (cut) shown += u"...";
  return shown;
}

// What a box shows of an answer the writer could not take: its text when it reads as text, else
// that it was no bzip2 payload and its first bytes in hex, never raw binary.
std::u16string ShownAnswer(const char* data, std::size_t size) {
  const std::string_view bytes(data, size);
  if (auto text = AnswerText(bytes)) return *text;
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string shown = "The server's answer was not a valid bzip2 payload. Its first bytes:";
  for (std::size_t i = 0; i < std::min(size, ShownHexBytes); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    shown += {' ', Hex[byte >> 4], Hex[byte & 15]};
  }
  if (size > ShownHexBytes) shown += " ...";
  return U16(shown);
}

std::u16string Decimal(long long value) {
  return U16(std::to_string(value));
}

bool UpdateDigests(TRunState& run, const char* data, std::size_t size) {
  return run.digest.Update(data, size) && (!run.ChecksSignatures() || run.sha256.Update(data, size));
}

// Digests bytes [from, to) of a file.
bool DigestFile(TRunState& run, const std::filesystem::path& path, std::int64_t from, std::int64_t to) {
  std::ifstream in(path, std::ios::binary);
  if (!in.seekg(from)) return false;
  std::vector<char> piece(std::size_t{1} << 20);
  for (std::int64_t left = to - from; left > 0;) {
    const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(left, std::ssize(piece)));
    if (!in.read(piece.data(), want) || !UpdateDigests(run, piece.data(), static_cast<std::size_t>(want)))
      return false;
    left -= want;
  }
  return true;
}

// Waits for the digest of a resumed payload's kept output; then the output written since it began
// is read back for the digests, which take the rest as it comes. False when either failed.
bool JoinPrefixDigest(TRunState& run) {
  if (!run.prefixDigest.valid()) return true;
  return run.prefixDigest.get() && DigestFile(run, run.kept.OutputPath(), run.prefixEnd, run.decoded);
}

// Where the current payload's decoded bytes go, in order: its digests and its target. Refuses
// what would run past the file's stated length (WithinStatedSize then says so) and a failed write.
bool TakeDecoded(TRunState& run, const char* data, std::size_t size) {
  const File* entry = run.Current();
  if (entry == nullptr ||
      (entry->length >= 0 && run.decoded + static_cast<std::int64_t>(size) > entry->length)) {
    run.decoded += static_cast<std::int64_t>(size);
    return false;
  }
  // While the kept output is still being digested, these bytes are only written; they are read
  // back once it is done.
  if (run.prefixDigest.valid() &&
      run.prefixDigest.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
      !JoinPrefixDigest(run))
    return false;
  const bool digested = run.prefixDigest.valid() || UpdateDigests(run, data, size);
  run.decoded += static_cast<std::int64_t>(size);
  if (!digested) return false;
  run.writeError = run.file.Write(data, size);
  return run.writeError == 0;
}

TPayloadStream::TSink DecodedSink(TRunState& run) {
  return [&run](const char* data, std::size_t size) { return TakeDecoded(run, data, size); };
}

// A kept payload's block boundaries become its marks, so that a later run can go on from them.
TPayloadStream::TCheckpointSink MarkSink(TRunState& run) {
  if (!run.kept.Holds(run.current)) return nullptr;
  return [&run](const TPayloadStream::TCheckpoint& at) {
    run.kept.Mark({at.level, at.bit, at.combinedCrc, run.decoded});
  };
}

void StartStream(TRunState& run) {
  run.decoded = 0;
  run.strm.Start(DecodedSink(run), MarkSink(run));
}

// The current entry's output goes to its temporary, or, for a kept payload, beside the kept bytes.
int CreateTarget(TRunState& run, const std::u16string& name, std::int64_t keep = 0) {
  const auto target = run.PathOf(name);
  return run.kept.Holds(run.current) ? run.file.Adopt(target, run.kept.OutputPath(), keep)
                                     : run.file.Create(target);
}

bool StartDigests(TRunState& run) {
  if (run.prefixDigest.valid()) run.prefixDigest.wait();  // the digests are its until then
  run.prefixDigest = {};
  return run.digest.Start() && (!run.ChecksSignatures() || run.sha256.Start());
}

// Creates the target of the current entry and starts its digest and stream. On failure the
// request must be aborted; a failure to create the file is shown when showFailure is set.
bool OpenTarget(TRunState& run, const std::u16string& name, bool showFailure) {
  if (const int error = CreateTarget(run, name); error != 0) {
    if (showFailure) run.dialogs->MessageBox(name, Decimal(error), TMsgIcon::None);
    return false;
  }
  if (!StartDigests(run)) {
    run.file.Discard();
    return false;
  }
  StartStream(run);
  return true;
}

// A payload may not run past what the manifest states: its compressed size, and the file's own
// length where that is given. One that does would fill the disk; it is aborted at once.
bool WithinStatedSize(TRunState& run, const File& entry) {
  const bool tooLong = run.strm.TotalIn() > entry.size;
  if (!tooLong && (entry.length < 0 || run.decoded <= entry.length)) return true;
  run.file.Discard();
  run.strm.End();
  run.dialogs->MessageBox(u"The download of \"" + entry.path + u"\" is larger than the update list says (" +
                              (tooLong ? u"more than " + Decimal(entry.size) + u" bytes of payload)."
                                       : u"more than " + Decimal(entry.length) + u" bytes)."),
                          u"Error", TMsgIcon::Error);
  return false;
}

// The current entry's stream has ended: install the file if its digest matches.
// Returns false when the request must be aborted.
bool FinishTarget(TRunState& run, const File& entry) {
  run.strm.End();
  Md5Digest digest{};
  Sha256Digest sha256{};
  const bool checksSha256 = run.ChecksSignatures();
  const bool joined = JoinPrefixDigest(run);
  const bool matches = joined && run.digest.Finish(digest) && (!checksSha256 || run.sha256.Finish(sha256)) &&
                       DigestsMatch(checksSha256, digest, sha256, entry.hash, entry.sha256);
  if (!matches && run.keptReplayed) {
    // Bytes an earlier run kept may have been damaged on the disk (a power loss): the payload is
    // taken again from its first byte before any mismatch is told.
    run.file.Discard();
    return false;
  }
  return InstallPayload(run, entry, run.file, matches);
}

// Moves current past the finished entry and past entries that need nothing; opens the next target
// when it belongs to the running request. Returns false when the request must be aborted.
bool NextTarget(TRunState& run) {
  FileList& list = *run.files;
  run.current = EntryAfter(list, run.current);
  if (run.current >= run.requestEnd || run.current >= list.size() || list[run.current].IsSentinel())
    return true;
  const File& next = list[run.current];
  if (!OpenTarget(run, next.path, true)) return false;
  SetNextFile(run, next);
  return true;
}

// Why the decoded bytes of entry could not be written into folder: a full disk is named as such.
void ShowWriteFailure(TRunState& run, const File& entry, const std::filesystem::path& folder) {
  const int error = std::exchange(run.writeError, 0);
  run.dialogs->MessageBox(
      platform::IsDiskFull(error)
          ? u"The disk is full: there is no room for \"" + entry.path + u"\" in \"" +
                Utf8ToUtf16(PathText(folder)) + u"\". Free some space there and try again."
          : u"\"" + entry.path + u"\" cannot be written: " + Utf8ToUtf16(platform::ErrorText(error)) + u".",
      u"Error", TMsgIcon::Error);
}

std::size_t Abort(TRunState& run, const char* chunk, std::size_t size) {
  run.file.Discard();
  run.strm.End();
  if (!run.keptReplayed)
    run.dialogs->MessageBox(ShownAnswer(chunk, size), u"BZ_Error: " + Decimal(run.bzResult), TMsgIcon::None);
  return 0;
}

std::size_t WriteChunk(TRunState& run, const char* data, std::size_t size) {
  if (run.received == 0) {
    // The transfer's first data: (re)create the target of current.
    run.file.Discard();
    File* entry = run.Current();
    if (entry == nullptr || entry->IsSentinel() || run.current >= run.requestEnd) {
      run.bzResult = BZ_PARAM_ERROR;
      return Abort(run, data, size);
    }
    if (!OpenTarget(run, run.WrittenName(entry->path), false)) return 0;
    ReportFileStart(run, *entry);
  } else if (!run.file.IsOpen() && !run.strm.Active()) {
    // A later request of the transfer, after the previous one ended with its last payload.
    File* entry = run.Current();
    if (entry != nullptr && !entry->IsSentinel() && run.current < run.requestEnd) {
      if (!OpenTarget(run, entry->path, true)) return 0;
      SetNextFile(run, *entry);
    }
  }

  const char* in = data;
  std::size_t left = size;
  while (left > 0) {
    const std::size_t consumedBefore = size - left;
    std::size_t offered = left;
    if (const File* entry = run.Current(); entry != nullptr && run.strm.Active()) {
      // Never past the payload's stated size and one byte more, which shows that it runs on: the
      // bytes after it belong to the next payload.
      const std::int64_t room = entry->size - run.strm.TotalIn() + 1;
      if (room > 0)
        offered = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(left)));
    }
    std::size_t taken = 0;
    run.bzResult = run.strm.Feed(in, offered, taken);
    in += taken;
    left -= taken;

    if (run.bzResult == BZ_OK && run.strm.TotalIn() > run.Current()->size) {
      // Past its stated size the stream cannot end well. Bytes a serial decoder would already have
      // refused are a corrupt payload, not a long one: the decoder may still be waiting to learn
      // whether a damaged block was cut at a false boundary.
      if (const int verdict = run.strm.Finish(); verdict == BZ_DATA_ERROR || verdict == BZ_DATA_ERROR_MAGIC) {
        run.bzResult = verdict;
        return Abort(run, data, size);
      }
    }
    if (run.bzResult == BZ_OK || run.bzResult == BZ_STREAM_END ||
        run.bzResult == TPayloadStream::SinkRefused) {
      if (!WithinStatedSize(run, *run.Current())) return 0;
      if (run.bzResult == TPayloadStream::SinkRefused) {  // a write or a digest failed
        const std::filesystem::path folder = run.file.Target().parent_path();
        run.file.Discard();
        run.strm.End();
        if (run.writeError != 0) ShowWriteFailure(run, *run.Current(), folder);
        return 0;
      }
      if (run.bzResult == BZ_STREAM_END && run.strm.TotalIn() < run.Current()->size) {
        // A payload is its stated size, whatever number of streams it holds (pbzip2 writes one per
        // block): the next bytes start another of its streams.
        run.strm.NextStream();
      } else if (run.bzResult == BZ_STREAM_END) {
        if (!FinishTarget(run, *run.Current()) || !NextTarget(run)) return 0;
      }
    } else if (run.bzResult == BZ_DATA_ERROR_MAGIC) {
      // Not a bzip2 stream where a payload should begin (an error page): keep the target, the
      // digest and current so that a retry continues with the same entry.
      StartStream(run);
      run.received += static_cast<std::int64_t>(consumedBefore);
      return 0;
    } else {
      return Abort(run, data, size);
    }
  }

  run.received += static_cast<std::int64_t>(size);
  ReportChunk(run, run.strm.TotalIn());
  return size;
}

}  // namespace

bool ResumeKeptOutput(TRunState& run, const KeptMark& mark) {
  const File* entry = run.Current();
  // An output shorter than the mark (LastMark passes such marks over) fails its digest below.
  if (entry == nullptr || !run.kept.Holds(run.current) || !StartDigests(run) ||
      CreateTarget(run, entry->path, mark.decoded) != 0)
    return false;
  run.decoded = mark.decoded;
  // The decoded bytes up to the mark count again for the digests: read on a thread of their own
  // while the rest decodes, which takes the other cores.
  run.prefixEnd = mark.decoded;
  run.prefixDigest = std::async(std::launch::async, [&run, path = run.kept.OutputPath(), end = mark.decoded] {
    return DigestFile(run, path, 0, end);
  });
  run.strm.Resume({mark.level, mark.bit, mark.combinedCrc}, DecodedSink(run), MarkSink(run));
  if (run.received == 0)
    ReportFileStart(run, *entry);
  else
    SetNextFile(run, *entry);
  const auto consumed = static_cast<std::int64_t>(mark.bit / 8);
  run.received += consumed;
  run.replayed += consumed;
  ReportChunk(run, consumed);
  return true;
}

void LeavePayload(TRunState& run) {
  if (run.kept.Holds(run.current) && run.file.IsOpen()) run.strm.Drain();
  if (run.prefixDigest.valid()) run.prefixDigest.wait();
  run.file.Discard();
  run.strm.End();
}

std::size_t EntryAfter(const FileList& list, std::size_t index) {
  ++index;
  while (index < list.size() && list[index].size == -1 && !list[index].path.empty()) ++index;
  return index;
}

bool InstallPayload(TRunState& run, const File& entry, platform::TPartFile& file, bool digestsMatch) {
  if (!digestsMatch) {
    file.Discard();
    ++run.mismatches;
    run.dialogs->MessageBox(u"Hashes mismatch!", entry.path, TMsgIcon::Error);
    return true;
  }
  // Flushed before the rename when nothing else would catch an empty file under the real name
  // after a power loss (see syncEachFile).
  const int synced = run.syncEachFile ? file.Sync() : 0;
  if (synced != 0) file.Discard();
  if (const int error = synced != 0 ? synced : file.Commit(); error != 0) {
    run.dialogs->MessageBox(entry.path, Decimal(error), TMsgIcon::None);
    return false;
  }
  return true;
}

void RestartPayload(TRunState& run) {
  if (run.strm.Active()) {
    // Its bytes count no more as received; the speed, which counts what came off the network,
    // keeps them.
    run.received -= run.strm.TotalIn();
    run.replayed -= run.strm.TotalIn();
  }
  run.file.Discard();
  run.strm.End();
  run.decoded = 0;
}

std::size_t FileWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& run = *static_cast<TRunState*>(userdata);
  try {
    return WriteChunk(run, data, size * count);
  } catch (const std::exception& error) {
    run.file.Discard();
    run.strm.End();
    try {
      run.dialogs->MessageBox(Utf8ToUtf16(error.what()), u"Error", TMsgIcon::Error);
    } catch (...) {
    }
    return 0;
  } catch (...) {
    run.file.Discard();
    run.strm.End();
    return 0;
  }
}

}  // namespace gatehouse
