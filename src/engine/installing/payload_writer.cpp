#include "engine/installing/payload_writer.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/path_text.h"
#include "core/text.h"
#include "engine/state/progress.h"
#include "engine/state/run_state.h"
#include "engine/trust/trust.h"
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

// Creates the target of the current entry and starts its digest and stream. On failure the
// request must be aborted; a failure to create the file is shown when showFailure is set.
bool OpenTarget(TRunState& run, const std::u16string& name, bool showFailure) {
  run.payload.SetChecksSha256(run.ChecksSignatures());
  const int error = run.payload.Open(*run.Current(), run.current, run.PathOf(name));
  if (error != 0 && error != TPayload::DigestUnavailable && showFailure)
    run.dialogs->MessageBox(name, Decimal(error), TMsgIcon::None);
  return error == 0;
}

// A payload may not run past what the manifest states: its compressed size, and the file's own
// length where that is given. One that does would fill the disk; it is aborted at once.
bool WithinStatedSize(TRunState& run) {
  const std::u16string overrun = run.payload.Overrun();
  if (overrun.empty()) return true;
  run.payload.Discard();
  run.dialogs->MessageBox(overrun, u"Error", TMsgIcon::Error);
  return false;
}

// The current entry's stream has ended: install the file if its digest matches.
// Returns false when the request must be aborted.
bool FinishTarget(TRunState& run) {
  run.payload.Verify();
  return SettlePayload(run, run.payload);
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
  const int error = run.payload.TakeWriteError();
  if (error == 0) return;  // a digest failed: nothing to tell
  run.dialogs->MessageBox(WriteFailureText(error, entry.path, folder), u"Error", TMsgIcon::Error);
}

std::size_t Abort(TRunState& run, const char* chunk, std::size_t size) {
  run.payload.Discard();
  if (!run.payload.KeptReplayed())
    run.dialogs->MessageBox(ShownAnswer(chunk, size), u"BZ_Error: " + Decimal(run.bzResult), TMsgIcon::None);
  return 0;
}

std::size_t WriteChunk(TRunState& run, const char* data, std::size_t size) {
  if (run.received == 0) {
    // The transfer's first data: (re)create the target of current.
    run.payload.Discard();
    File* entry = run.Current();
    if (entry == nullptr || entry->IsSentinel() || run.current >= run.requestEnd) {
      run.bzResult = BZ_PARAM_ERROR;
      return Abort(run, data, size);
    }
    if (!OpenTarget(run, run.WrittenName(entry->path), false)) return 0;
    ReportFileStart(run, *entry);
  } else if (!run.payload.IsOpen() && !run.payload.Decoding()) {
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
    if (const File* entry = run.Current(); entry != nullptr && run.payload.Decoding()) {
      // Never past the payload's stated size and one byte more, which shows that it runs on: the
      // bytes after it belong to the next payload.
      const std::int64_t room = entry->size - run.payload.CompressedIn() + 1;
      if (room > 0)
        offered = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(left)));
    }
    std::size_t taken = 0;
    run.bzResult = run.payload.Feed(in, offered, taken);
    in += taken;
    left -= taken;

    if (run.bzResult == BZ_OK && run.payload.CompressedIn() > run.Current()->size) {
      // Past its stated size the stream cannot end well. Bytes a serial decoder would already have
      // refused are a corrupt payload, not a long one: the decoder may still be waiting to learn
      // whether a damaged block was cut at a false boundary.
      if (const int verdict = run.payload.FinishStream();
          verdict == BZ_DATA_ERROR || verdict == BZ_DATA_ERROR_MAGIC) {
        run.bzResult = verdict;
        return Abort(run, data, size);
      }
    }
    if (run.bzResult == BZ_OK || run.bzResult == BZ_STREAM_END || run.bzResult == TPayload::SinkRefused) {
      if (!WithinStatedSize(run)) return 0;
      if (run.bzResult == TPayload::SinkRefused) {  // a write or a digest failed
        const std::filesystem::path folder = run.payload.Target().parent_path();
        run.payload.Discard();
        ShowWriteFailure(run, *run.Current(), folder);
        return 0;
      }
      if (run.bzResult == BZ_STREAM_END && run.payload.CompressedIn() < run.Current()->size) {
        // A payload is its stated size, whatever number of streams it holds (pbzip2 writes one per
        // block): the next bytes start another of its streams.
        run.payload.NextStream();
      } else if (run.bzResult == BZ_STREAM_END) {
        if (!FinishTarget(run) || !NextTarget(run)) return 0;
      }
    } else if (run.bzResult == BZ_DATA_ERROR_MAGIC) {
      // Not a bzip2 stream where a payload should begin (an error page): keep the target, the
      // digest and current so that a retry continues with the same entry.
      run.payload.RestartStream();
      run.received += static_cast<std::int64_t>(consumedBefore);
      return 0;
    } else {
      return Abort(run, data, size);
    }
  }

  run.received += static_cast<std::int64_t>(size);
  ReportChunk(run, run.payload.CompressedIn());
  return size;
}

}  // namespace

bool ResumeKeptOutput(TRunState& run, const KeptMark& mark) {
  const File* entry = run.Current();
  run.payload.SetChecksSha256(run.ChecksSignatures());
  if (entry == nullptr || !run.payload.ResumeKept(*entry, run.current, run.PathOf(entry->path), mark))
    return false;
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
  run.payload.Leave();
}

std::u16string WriteFailureText(int error, const std::u16string& path, const std::filesystem::path& folder) {
  return platform::IsDiskFull(error)
             ? u"The disk is full: there is no room for \"" + path + u"\" in \"" +
                   Utf8ToUtf16(PathText(folder)) + u"\". Free some space there and try again."
             : u"\"" + path + u"\" cannot be written: " + Utf8ToUtf16(platform::ErrorText(error)) + u".";
}

std::size_t EntryAfter(const FileList& list, std::size_t index) {
  ++index;
  while (index < list.size() && list[index].size == -1 && !list[index].path.empty()) ++index;
  return index;
}

bool SettlePayload(TRunState& run, TPayload& payload) {
  switch (payload.Settle(*run.dialogs, run.syncEachFile)) {
    case TPayload::TSettled::Installed:
      return true;
    case TPayload::TSettled::Mismatch:
      ++run.mismatches;
      return true;
    case TPayload::TSettled::Damaged:
    case TPayload::TSettled::Failed:
      break;
  }
  return false;
}

void RestartPayload(TRunState& run) {
  if (run.payload.Decoding()) {
    // Its bytes count no more as received; the speed, which counts what came off the network,
    // keeps them.
    run.received -= run.payload.CompressedIn();
    run.replayed -= run.payload.CompressedIn();
  }
  run.payload.Restart();
}

std::size_t FileWriteCallback(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& run = *static_cast<TRunState*>(userdata);
  try {
    return WriteChunk(run, data, size * count);
  } catch (const std::exception& error) {
    run.payload.Discard();
    try {
      run.dialogs->MessageBox(Utf8ToUtf16(error.what()), u"Error", TMsgIcon::Error);
    } catch (...) {
    }
    return 0;
  } catch (...) {
    run.payload.Discard();
    return 0;
  }
}

}  // namespace gatehouse
