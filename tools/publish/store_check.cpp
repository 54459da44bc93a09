/*
 * Decides whether the store under FOutput holds a chunk intact, with as little reading as the
 * record allows. The constructor loads the record into FSeen; Chunk() repeats an earlier answer
 * from FChecked or asks Look(), which tries the cheapest proof first: recorded size and time, then
 * the digest of the stored bytes, then a full decode. Look() and Wrote() pass what they establish
 * to Note(), and only Save() puts it on disk, so a run that ends without it loses its findings.
 * FMutex guards both maps and FChanged once threads share the object.
 */
#include "store_check.h"

#include <fstream>
#include <span>
#include <sstream>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "engine/base/resources.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/chunking.h"
#include "engine/codecs/zstd_chunk.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

// The constructor wants this exact line first, so changing it discards every older record and has
// the objects read again.
constexpr std::string_view RecordHeader = "gatehouse-store-verified 1";

constexpr fs::perms RecordPerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

fs::path RecordFile(const fs::path& output) {
  return output / "chunks" / TStoreCheck::RecordName;
}

std::string StorePathOf(const Sha256Digest& digest, TStoreCheck::TKind kind) {
  return kind == TStoreCheck::TKind::Chunk ? ChunkStorePath(digest) : ChunkMapStorePath(digest);
}

// A file's size and modification time; none when it is not a regular file.
struct TStamp {
  std::uintmax_t size = 0;
  std::int64_t mtime = 0;
};
std::optional<TStamp> StampOf(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a link gets no stamp even when it points at a regular
  // file.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  TStamp stamp;
  stamp.size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  // Raw ticks of the library's file clock: their unit and epoch vary between systems, so they are
  // only compared for equality.
  stamp.mtime = static_cast<std::int64_t>(fs::last_write_time(file, ec).time_since_epoch().count());
  if (ec) return std::nullopt;
  return stamp;
}

// Whether a frame decodes to exactly the bytes a chunk's name is the digest of.
bool Decodes(std::string_view frame, const Sha256Digest& digest, std::uint32_t length) {
  std::string bytes(length, '\0');
  TZstdDecompressor zstd;
  if (!zstd.Decompress(Bytes(frame), {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}))
    return false;
  // A digest that fails is an empty optional, which equals no digest, so it counts as not
  // decoding.
  return Sha256Of(Bytes(bytes)) == digest;
}

}  // namespace

std::optional<std::string> ReadSmallFile(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The limit is checked before the buffer is allocated, so an oversized file costs no memory.
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // Also catches a file that did not open and one that shrank since its size was taken.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

TStoreCheck::TStoreCheck(const fs::path& output) : FOutput(output) {
  std::ifstream in(RecordFile(output), std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || line != RecordHeader) return;
  // Each line stands for itself: one that does not read is passed over, and its object read again.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, kind, bytes;
    TSeen seen;
    if (!(fields >> name >> kind >> seen.size >> seen.mtime >> bytes) || (kind != "zst" && kind != "map"))
      continue;
    const auto digest = DecodeSha256(name);
    const auto stored = DecodeSha256(bytes);
    if (!digest || !stored) continue;
    seen.bytes = *stored;
    // A later line for the same object replaces an earlier one. FChanged stays false, as loading
    // gives Save() nothing new to write.
    FSeen[{*digest, kind == "zst" ? TKind::Chunk : TKind::Map}] = seen;
  }
}

TStoreCheck::TResult TStoreCheck::Chunk(const Sha256Digest& digest, std::uint32_t length) {
  {
    // The lock is let go before Look(), which takes FMutex again through Recorded() and Note() and
    // would deadlock on it; this also lets threads read different chunks at once.
    std::lock_guard lock(FMutex);
    if (const auto it = FChecked.find(digest); it != FChecked.end()) return it->second;
  }
  const TResult result = Look(digest, length);
  std::lock_guard lock(FMutex);
  FChecked[digest] = result;
  return result;
}

TStoreCheck::TResult TStoreCheck::Look(const Sha256Digest& digest, std::uint32_t length) {
  const fs::path file = FOutput / PathOfText(ChunkStorePath(digest));
  std::error_code ec;
  // A dangling link exists by this test, so it goes on to be Damaged for want of a stamp, not
  // Missing.
  if (!fs::exists(fs::symlink_status(file, ec))) return {TChunk::Missing};
  const std::optional<TStamp> stamp = StampOf(file);
  if (!stamp || stamp->size == 0 || stamp->size > CompressedChunkBound(length)) return {TChunk::Damaged};

  std::optional<std::string> frame;
  const TKey chunkKey{digest, TKind::Chunk};
  if (!Recorded(chunkKey, stamp->size, stamp->mtime)) {
    frame = ReadSmallFile(file, CompressedChunkBound(length));
    // A different size means the file changed between stamp and read, so the stamp cannot be noted
    // for these bytes.
    if (!frame || frame->size() != stamp->size) return {TChunk::Damaged};
    const std::optional<Sha256Digest> bytes = Sha256Of(Bytes(*frame));
    if (!bytes) throw TError("cannot digest a chunk of the store");
    // A file that was merely touched or copied keeps its recorded digest and is spared the decode;
    // Note() then stores its new time, so the next run need not read it.
    if (!RecordedBytes(chunkKey, *bytes) && !Decodes(*frame, digest, length)) return {TChunk::Damaged};
    Note(chunkKey, stamp->size, stamp->mtime, *bytes);
  }
  // With a length of 65536, a stored size of 40000 is answered just below, while 65600 goes on to
  // the block map.
  const TResult whole{TChunk::Whole, static_cast<std::uint32_t>(stamp->size)};
  // Only a frame larger than its chunk can hold it raw, and only such a chunk has a block map.
  if (stamp->size <= length) return whole;
  const fs::path mapFile = FOutput / PathOfText(ChunkMapStorePath(digest));
  const std::optional<TStamp> mapStamp = StampOf(mapFile);
  const TKey mapKey{digest, TKind::Map};
  if (mapStamp && Recorded(mapKey, mapStamp->size, mapStamp->mtime)) return whole;
  // The frame is still unread when the record vouched for the chunk but not for its map.
  if (!frame) frame = ReadSmallFile(file, CompressedChunkBound(length));
  if (!frame) return {TChunk::Damaged};
  const std::optional<std::uint32_t> offset = RawDataOffset(Bytes(*frame), length);
  if (!offset) return whole;
  const std::optional<ChunkMap> map = MapChunk(Bytes(*frame).subspan(*offset, length), *offset);
  if (!map) return {TChunk::MapDamaged, whole.stored};  // made again, where its failure is told
  const std::string expected = WriteChunkMap(*map);
  const std::optional<std::string> stored = ReadSmallFile(mapFile, ChunkMapSizeBound(length));
  if (!mapStamp || !stored) return {mapStamp ? TChunk::MapDamaged : TChunk::Unmapped, whole.stored};
  // The map is compared byte for byte with one made afresh from the frame, so any other encoding
  // counts as damaged too.
  if (*stored != expected) return {TChunk::MapDamaged, whole.stored};
  // A failed digest only leaves the map unrecorded, to be compared again next time.
  if (const std::optional<Sha256Digest> bytes = Sha256Of(Bytes(*stored)))
    Note(mapKey, mapStamp->size, mapStamp->mtime, *bytes);
  return whole;
}

bool TStoreCheck::Recorded(const TKey& key, std::uintmax_t size, std::int64_t mtime) const {
  std::lock_guard lock(FMutex);
  const auto it = FSeen.find(key);
  return it != FSeen.end() && it->second.size == size && it->second.mtime == mtime;
}

bool TStoreCheck::RecordedBytes(const TKey& key, const Sha256Digest& bytes) const {
  std::lock_guard lock(FMutex);
  const auto it = FSeen.find(key);
  return it != FSeen.end() && it->second.bytes == bytes;
}

void TStoreCheck::Note(const TKey& key, std::uintmax_t size, std::int64_t mtime, const Sha256Digest& bytes) {
  std::lock_guard lock(FMutex);
  FSeen[key] = {size, mtime, bytes};
  FChanged = true;
}

void TStoreCheck::Wrote(const Sha256Digest& digest, TKind kind, std::string_view bytes) {
  const std::optional<Sha256Digest> sum = Sha256Of(Bytes(bytes));
  const std::optional<TStamp> stamp = StampOf(FOutput / PathOfText(StorePathOf(digest, kind)));
  // Unrecorded, it is only read again next time.
  if (!sum || !stamp || stamp->size != bytes.size()) return;
  // Note() locks FMutex itself, so it has to run before the lock below is taken.
  Note({digest, kind}, stamp->size, stamp->mtime, *sum);
  std::lock_guard lock(FMutex);
  // Drops an answer such as Missing given before the write, so that the next Chunk() looks at the
  // new file.
  if (kind == TKind::Chunk) FChecked.erase(digest);
}

void TStoreCheck::Forget(const Sha256Digest& digest, TKind kind) {
  std::lock_guard lock(FMutex);
  if (FSeen.erase({digest, kind})) FChanged = true;
  FChecked.erase(digest);
}

void TStoreCheck::Save() {
  std::lock_guard lock(FMutex);
  if (!FChanged) return;
  std::string text = std::string(RecordHeader) + "\n";
  // The map's order sorts the lines by digest, and for one digest puts map before zst, as 'm' is
  // less than 'z'.
  for (const auto& [key, seen] : FSeen)
    text += DigestToHex(key.first) + (key.second == TKind::Chunk ? " zst " : " map ") +
            std::to_string(seen.size) + " " + std::to_string(seen.mtime) + " " + DigestToHex(seen.bytes) +
            "\n";
  WriteFileAtomically(RecordFile(FOutput), text, RecordPerms);
  // Cleared only after the write: if that throws, the flag stays set and another Save() tries
  // again.
  FChanged = false;
}

}  // namespace gatehouse
