/*
 * Keeps the compressed bytes of one payload in a file beside its target, so that a later run can
 * go on from them. The file is a text head, naming the entry's digests and the server's validator,
 * then the raw bytes. Find accepts such a file only when its head fits the entry; Replay then
 * feeds its bytes to the decoder's side and Reopen lets Append add to it, while Begin starts a new
 * one. FKept says that a file is held, and Remove deletes only then.
 */
#include "engine/kept_payload.h"

#include <array>
#include <memory>

#include "core/manifest_format.h"
#include "core/text.h"
#include "platform/payload_files.h"
#include "platform/temporary_name.h"

namespace gatehouse {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view Magic = "GatehouseKept 1\n";
constexpr std::size_t HeadLimit = 4096;  // a head is far shorter; more is not one of ours
constexpr std::size_t NameMaxBytes = 255;

// Find compares a file's head with this text byte for byte, so any change here makes older kept
// files be dropped.
std::string Head(const File& entry, const std::string& validator) {
  return std::string(Magic) + "md5 " + DigestToHex(entry.hash) + "\nsha256 " +
         (entry.sha256 ? DigestToHex(*entry.sha256) : std::string("-")) + "\nvalidator " + validator + "\n\n";
}

std::string Utf8Name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace

fs::path KeptPath(const fs::path& target) {
  const std::string name = platform::KeptName(Utf8Name(target), NameMaxBytes);
  return target.parent_path() /
         fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

bool TKeptPayload::Find(const fs::path& target, const File& entry, std::size_t index) {
  Close();
  FPath = KeptPath(target);
  std::string head(HeadLimit, '\0');
  {
    std::ifstream in(FPath, std::ios::binary);
    if (!in) return false;
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  FKept = true;  // from here on, a file that does not fit is removed
  std::error_code ec;
  const auto fileSize = static_cast<std::int64_t>(fs::file_size(FPath, ec));
  // The buffer may reach into the payload, so a label found past the first blank line does not
  // count.
  const std::size_t end = head.find("\n\n");
  const std::size_t at = head.find("\nvalidator ");
  if (ec || end == std::string::npos || at == std::string::npos || at > end) {
    Remove();
    return false;
  }
  // The label has no second newline, so end is at least at + Label and the length cannot wrap.
  constexpr std::size_t Label = std::string_view("\nvalidator ").size();
  const std::string validator(Trimmed(std::string_view(head).substr(at + Label, end - at - Label)));
  FHeadSize = static_cast<std::int64_t>(end + 2);
  FSize = fileSize - FHeadSize;
  // A head alone holds nothing to resume. With a 150-byte head, a file of 1150 bytes gives FSize
  // 1000, refused if entry.size is 999.
  if (validator.empty() || head.substr(0, end + 2) != Head(entry, validator) || FSize <= 0 ||
      FSize > entry.size) {
    Remove();
    return false;
  }
  FValidator = validator;
  FIndex = index;
  return true;
}

// Needs a successful Find. On false, feed may already have taken earlier pieces. 150000 bytes go
// as 65536, 65536 and 18928.
bool TKeptPayload::Replay(const std::function<bool(const char*, std::size_t)>& feed) {
  std::ifstream in(FPath, std::ios::binary);
  if (!in.seekg(FHeadSize)) return false;
  constexpr std::size_t PieceSize = 65536;
  const auto piece = std::make_unique_for_overwrite<char[]>(PieceSize);
  std::int64_t left = FSize;
  while (left > 0) {
    in.read(piece.get(), static_cast<std::streamsize>(std::min<std::int64_t>(left, PieceSize)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 || !feed(piece.get(), got)) return false;
    left -= static_cast<std::int64_t>(got);
  }
  return true;
}

bool TKeptPayload::Reopen() {
  FOut.open(FPath, std::ios::binary | std::ios::app);
  if (!FOut) Remove();
  return FKept;
}

bool TKeptPayload::Begin(const fs::path& target, const File& entry, std::size_t index,
                         const std::string& validator) {
  Remove();
  if (validator.empty()) return false;
  FPath = KeptPath(target);
  FOut.open(FPath, std::ios::binary | std::ios::trunc);
  // Set before the stream is checked, so that Remove also deletes a file whose head failed to
  // write.
  FKept = true;
  FIndex = index;
  FValidator = validator;
  FSize = 0;
  const std::string head = Head(entry, validator);
  FHeadSize = static_cast<std::int64_t>(head.size());
  // The head is on the disk before any byte relies on it.
  if (!FOut || !FOut.write(head.data(), static_cast<std::streamsize>(head.size())) || !FOut.flush() ||
      platform::SyncFile(FPath) != 0) {
    Remove();
    return false;
  }
  return true;
}

// Does nothing when no file is held. A failed write may leave part of a piece, so the whole file
// goes.
void TKeptPayload::Append(const char* data, std::size_t size) {
  if (!FKept || !FOut.is_open()) return;
  // Flushed at once: what the writer accepted is in the file even when the process is killed.
  if (!FOut.write(data, static_cast<std::streamsize>(size)) || !FOut.flush()) {
    Remove();
    return;
  }
  FSize += static_cast<std::int64_t>(size);
}

// Leaves the file on disk for a later run.
void TKeptPayload::Close() {
  if (FOut.is_open()) FOut.close();
  FKept = false;
  FValidator.clear();
  FSize = 0;
}

void TKeptPayload::Remove() {
  // Read before Close clears it.
  const bool kept = FKept;
  Close();
  if (!kept) return;
  std::error_code ec;
  fs::remove(FPath, ec);
}

void TKeptPayload::NoteHeader(std::string_view line) {
  if (line.starts_with("HTTP/")) {  // a new answer (also after an interim one)
    FAnswerETag.clear();
    FAnswerModified.clear();
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = FoldToLowerAscii(line.substr(0, colon));
  const std::string_view value = Trimmed(line.substr(colon + 1));
  // A weak ETag does not promise identical bytes, so it cannot vouch for joining two parts.
  if (name == "etag" && !value.starts_with("W/"))
    FAnswerETag = value;
  else if (name == "last-modified")
    FAnswerModified = value;
}

void RemoveUnwantedKept(const std::set<fs::path>& folders, const std::set<fs::path>& wanted) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!platform::IsKeptName(Utf8Name(it->path())) || wanted.contains(it->path())) continue;
      // Separate from ec, so that one failed deletion does not end the folder's scan. Links are
      // not followed, and stay.
      std::error_code typeError;
      if (it->symlink_status(typeError).type() == fs::file_type::regular) fs::remove(it->path(), typeError);
    }
  }
}

}  // namespace gatehouse
