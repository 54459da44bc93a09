#pragma once
// The compressed bytes of a large payload kept across runs, so that a transfer cut by a lost
// connection, a closed window, kill -9 or a power loss goes on where it stopped in the next run.
//
// The kept file sits beside the target (platform::KeptName) and holds a short text head, then the
// compressed bytes exactly as the payload writer accepted them:
//
//   GatehouseKept 1
//   md5 <32 hex digits>
//   sha256 <64 hex digits, or "-">
//   validator <the server's strong ETag, or its Last-Modified>
//   <empty line>
//   <compressed bytes>
//
// The head reaches the disk before any byte is appended, so a head that reads is whole. The bytes
// are appended as they arrive; those that did not reach the disk are simply asked for again, and a
// damaged tail is caught by bzip2 and the digests, after which the payload starts over.
//
// Beside it lie what the bytes decoded to (the writer's temporary, OutputPath) and the marks: a line
// "LEVEL BIT CRC DECODED" for each block boundary the decoder passed, written once the block's output
// was. The next run digests the decoded bytes up to the last mark again, which is far quicker than
// decoding them, and decodes on from that mark's bit. A mark or output that does not fit is passed
// over; output damaged under a mark (a power loss) shows in the digests, and the payload starts over.
//
// Threads: the run's worker thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/file.h"
#include "platform/payload_files.h"
#include "platform/temporary_name.h"

namespace gatehouse {

// A point of the kept payload that decoding can go on from.
struct KeptMark {
  int level = 0;                  // of the bzip2 stream the mark lies in
  std::uint64_t bit = 0;          // where a block (or a stream's end) begins, from the payload's start
  std::uint32_t combinedCrc = 0;  // of the stream's blocks before it
  std::int64_t decoded = 0;       // bytes they decoded to
};

class TKeptPayload {
 public:
  TKeptPayload() = default;
  TKeptPayload(const TKeptPayload&) = delete;
  TKeptPayload& operator=(const TKeptPayload&) = delete;

  // The folder the targets lie below (the launcher's): kept files are opened from it without
  // following links; a link in a kept file's place is removed, never written through.
  void SetRoot(const std::filesystem::path& root) { FRoot = root; }

  // Looks for the kept bytes of entry (at index in the fetch list) beside target. True when there
  // are some for the entry's digests, with a validator, and no more than the payload's size; a
  // kept file that does not fit is removed.
  bool Find(const std::filesystem::path& target, const File& entry, std::size_t index);
  // The last mark of the found bytes that the kept bytes and output reach.
  std::optional<KeptMark> LastMark() const;
  // Hands the found bytes from offset on to feed in pieces; false when reading fails or feed
  // refuses a piece.
  bool Replay(const std::function<bool(const char*, std::size_t)>& feed, std::int64_t offset = 0);
  // The found file, appended to by another request meanwhile, now holds size compressed bytes (at
  // most what is on the disk): Replay reaches them.
  void Grow(std::int64_t size) { FSize = size; }
  // Opens the found file for appending the rest. False (and nothing kept) when it cannot.
  bool Reopen();

  // Starts keeping a payload that begins afresh, answered under validator. Nothing is kept without
  // a validator, or when the file cannot be made (the transfer goes on without it).
  bool Begin(const std::filesystem::path& target, const File& entry, std::size_t index,
             const std::string& validator);
  // Appends bytes the writer accepted. False when they could not all be written (a full disk):
  // the file is cut back to the bytes kept before, and nothing more is appended to it.
  bool Append(const char* data, std::size_t size);
  // Gives up keeping: the kept bytes and marks go, to free their room, while what they decoded to
  // (OutputPath) stays with the writer, which is still writing it: a failure to keep must not cost
  // the file being installed.
  void Abandon();
  // Notes a block boundary whose output has been written to OutputPath.
  void Mark(const KeptMark& mark);
  // Before found bytes are replayed: keeps the marks up to from (none without it), and notes the
  // replay's own.
  void RestartMarks(const std::optional<KeptMark>& from);
  // Closes the file and leaves it for the next run.
  void Close();
  // Closes and deletes the files; nothing when none is kept.
  void Remove();

  // Whether bytes of entry index are being kept (found or begun).
  bool Holds(std::size_t index) const { return FKept && FIndex == index; }
  // Where the writer puts what the kept bytes decode to.
  const std::filesystem::path& OutputPath() const { return FOutputPath; }
  // The validator of the kept bytes, for If-Range.
  const std::string& Validator() const { return FValidator; }
  std::int64_t Size() const { return FSize; }

  // Header lines of the answer being received: the validator a kept payload would carry. An
  // ETag marked weak ("W/") cannot vouch for bytes and is passed over.
  void NoteHeader(std::string_view line);
  std::string AnswerValidator() const { return FAnswerETag.empty() ? FAnswerModified : FAnswerETag; }

 private:
  void SetPaths(const std::filesystem::path& target);
  // Opens a kept file below the root, a link in its place removed rather than written through.
  bool OpenKept(platform::TWriteFile& file, const std::filesystem::path& path,
                platform::TFolderBeneath::TOpen how);

  std::filesystem::path FRoot;
  std::filesystem::path FPath;
  std::filesystem::path FOutputPath;
  std::filesystem::path FMarksPath;
  platform::TWriteFile FMarks;
  std::size_t FIndex = 0;
  bool FKept = false;
  std::string FValidator;
  std::int64_t FHeadSize = 0;  // bytes of the text head
  std::int64_t FSize = 0;      // compressed bytes kept
  platform::TWriteFile FOut;
  std::string FAnswerETag;
  std::string FAnswerModified;
};

// Where the kept bytes of target live (and, with which, what they decode to and their marks).
std::filesystem::path KeptPath(const std::filesystem::path& target,
                               platform::TKeptFile which = platform::TKeptFile::Payload);

// Where the partial bytes of target, rebuilt from chunks along the index of digest indexDigest, are
// kept: the new file's first bytes, in order, exactly as they will be installed.
std::filesystem::path KeptChunksPath(const std::filesystem::path& target, const Sha256Digest& indexDigest);

// Removes below root what runs cut short left behind: the temporaries of processes that have
// ended, and the kept payloads whose path is not in wanted (their entry was installed meanwhile,
// is up to date or is gone from the list) or whose compressed bytes are gone. Only regular files
// named so; no link is followed, and errors are passed over: a leftover costs only space.
void RemoveLeftovers(const std::filesystem::path& root, const std::set<std::filesystem::path>& wanted);

}  // namespace gatehouse
