#include "engine/payload/kept_payload.h"

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>

#include "core/manifest_format.h"
#include "core/path_text.h"
#include "core/text.h"
#include "platform/payload_files.h"
#include "platform/temporary_name.h"

namespace gatehouse {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view Magic = "GatehouseKept 1\n";
constexpr std::size_t HeadLimit = 4096;  // a head is far shorter; more is not one of ours
constexpr std::size_t NameMaxBytes = 255;

std::string Head(const File& entry, const std::string& validator) {
  return std::string(Magic) + "md5 " + DigestToHex(entry.hash) + "\nsha256 " +
         (entry.sha256 ? DigestToHex(*entry.sha256) : std::string("-")) + "\nvalidator " + validator + "\n\n";
}

std::string Utf8Name(const fs::path& path) {
  return PathText(path.filename());
}

}  // namespace

fs::path KeptPath(const fs::path& target, platform::TKeptFile which) {
  return target.parent_path() / PathOfText(platform::KeptName(Utf8Name(target), NameMaxBytes, which));
}

fs::path KeptChunksPath(const fs::path& target, const Sha256Digest& indexDigest) {
  return target.parent_path() /
         PathOfText(platform::KeptChunksName(Utf8Name(target), DigestToHex(indexDigest), NameMaxBytes));
}

bool TKeptPayload::OpenKept(platform::TWriteFile& file, const fs::path& path,
                            platform::TFolderBeneath::TOpen how) {
  return file.Create(path, how, FRoot.empty() ? path.parent_path() : FRoot) == 0;
}

void TKeptPayload::SetPaths(const fs::path& target) {
  FPath = KeptPath(target);
  FOutputPath = KeptPath(target, platform::TKeptFile::Output);
  FMarksPath = KeptPath(target, platform::TKeptFile::Marks);
}

bool TKeptPayload::Find(const fs::path& target, const File& entry, std::size_t index) {
  Close();
  SetPaths(target);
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
  const std::size_t end = head.find("\n\n");
  const std::size_t at = head.find("\nvalidator ");
  if (ec || end == std::string::npos || at == std::string::npos || at > end) {
    Remove();
    return false;
  }
  constexpr std::size_t Label = std::string_view("\nvalidator ").size();
  const std::string validator(Trimmed(std::string_view(head).substr(at + Label, end - at - Label)));
  FHeadSize = static_cast<std::int64_t>(end + 2);
  FSize = fileSize - FHeadSize;
  if (validator.empty() || head.substr(0, end + 2) != Head(entry, validator) || FSize <= 0 ||
      FSize > entry.size) {
    Remove();
    return false;
  }
  FValidator = validator;
  FIndex = index;
  return true;
}

std::optional<KeptMark> TKeptPayload::LastMark() const {
  std::error_code ec;
  const auto output = static_cast<std::int64_t>(fs::file_size(FOutputPath, ec));
  if (ec) return std::nullopt;
  std::ifstream in(FMarksPath, std::ios::binary);
  std::optional<KeptMark> last;
  std::string line;
  // A line cut short by a kill ends the usable ones; so does one past what the files hold.
  while (std::getline(in, line) && !in.eof()) {
    std::istringstream fields(line);
    KeptMark mark;
    if (!(fields >> mark.level >> mark.bit >> mark.combinedCrc >> mark.decoded) || mark.level < 1 ||
        mark.level > 9 || mark.bit < 32 || mark.decoded < 0 || mark.decoded > output ||
        static_cast<std::int64_t>(mark.bit / 8) > FSize)
      break;
    last = mark;
  }
  return last;
}

bool TKeptPayload::Replay(const std::function<bool(const char*, std::size_t)>& feed, std::int64_t offset) {
  std::ifstream in(FPath, std::ios::binary);
  if (offset < 0 || offset > FSize || !in.seekg(FHeadSize + offset)) return false;
  constexpr std::size_t PieceSize = 65536;
  const auto piece = std::make_unique_for_overwrite<char[]>(PieceSize);
  std::int64_t left = FSize - offset;
  while (left > 0) {
    in.read(piece.get(), static_cast<std::streamsize>(std::min<std::int64_t>(left, PieceSize)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 || !feed(piece.get(), got)) return false;
    left -= static_cast<std::int64_t>(got);
  }
  return true;
}

bool TKeptPayload::Reopen() {
  if (!OpenKept(FOut, FPath, platform::TFolderBeneath::TOpen::Append)) Remove();
  return FKept;
}

bool TKeptPayload::Begin(const fs::path& target, const File& entry, std::size_t index,
                         const std::string& validator) {
  Remove();
  if (validator.empty()) return false;
  SetPaths(target);
  // Marks of an earlier payload must not outlive its head.
  const bool marks = OpenKept(FMarks, FMarksPath, platform::TFolderBeneath::TOpen::Replace);
  const bool out = marks && OpenKept(FOut, FPath, platform::TFolderBeneath::TOpen::Replace);
  FKept = true;
  FIndex = index;
  FValidator = validator;
  FSize = 0;
  const std::string head = Head(entry, validator);
  FHeadSize = static_cast<std::int64_t>(head.size());
  // The head is on the disk before any byte relies on it.
  if (!marks || !out || FOut.Write(head.data(), head.size()) != 0 || FOut.Sync() != 0) {
    Remove();
    return false;
  }
  return true;
}

bool TKeptPayload::Append(const char* data, std::size_t size) {
  if (!FKept) return true;
  // Flushed at once: what the writer accepted is in the file even when the process is killed.
  if (!FOut.IsOpen() || FOut.Write(data, size) != 0) {
    // A part of them may have reached the file: without it, the file holds whole bytes to go on from.
    if (FOut.IsOpen()) FOut.Resize(FHeadSize + FSize);
    FOut.Close();
    return false;
  }
  FSize += static_cast<std::int64_t>(size);
  return true;
}

void TKeptPayload::Abandon() {
  const bool kept = FKept;
  Close();
  if (!kept) return;
  std::error_code ec;
  fs::remove(FPath, ec);
  fs::remove(FMarksPath, ec);
}

void TKeptPayload::RestartMarks(const std::optional<KeptMark>& from) {
  // Rewritten rather than appended to: a line a kill cut short would run into the next one.
  FMarks.Close();
  if (OpenKept(FMarks, FMarksPath, platform::TFolderBeneath::TOpen::Replace) && from) Mark(*from);
}

void TKeptPayload::Mark(const KeptMark& mark) {
  if (!FKept || !FMarks.IsOpen()) return;
  // Written at once, like the bytes: a mark is only as good as the output written before it.
  std::ostringstream line;
  line << mark.level << ' ' << mark.bit << ' ' << mark.combinedCrc << ' ' << mark.decoded << '\n';
  const std::string text = line.str();
  FMarks.Write(text.data(), text.size());
}

void TKeptPayload::Close() {
  FOut.Close();
  FMarks.Close();
  FKept = false;
  FValidator.clear();
  FSize = 0;
}

void TKeptPayload::Remove() {
  const bool kept = FKept;
  Close();
  if (!kept) return;
  std::error_code ec;
  for (const fs::path* path : {&FPath, &FOutputPath, &FMarksPath}) fs::remove(*path, ec);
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
  if (name == "etag" && !value.starts_with("W/"))
    FAnswerETag = value;
  else if (name == "last-modified")
    FAnswerModified = value;
}

namespace {

// Whether a kept file found below the root is one of wanted, spelt as the list spells it.
bool IsWanted(const fs::path& found, const std::set<fs::path>& wanted) {
  if (wanted.contains(found)) return true;
  // A folder whose name differs from the list's in case only, on a system that does not tell
  // them apart.
  std::error_code ec;
  return std::any_of(wanted.begin(), wanted.end(),
                     [&](const fs::path& path) { return fs::equivalent(found, path, ec); });
}

}  // namespace

void RemoveLeftovers(const fs::path& root, const std::set<fs::path>& wanted) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // Not through a link: Windows' junctions pass for folders in the iterator's eyes.
    if (platform::IsLink(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->symlink_status(typeError).type() != fs::file_type::regular) continue;
    const fs::path& path = it->path();
    const std::string name = Utf8Name(path);
    bool leftover = platform::IsStaleTemporary(name);
    if (!leftover && platform::IsKeptName(name)) {
      const fs::path payload = path.parent_path() / PathOfText(platform::KeptPayloadName(name));
      leftover = !IsWanted(path, wanted) || !fs::exists(payload, typeError);
    }
    if (leftover) fs::remove(path, typeError);
  }
}

}  // namespace gatehouse
