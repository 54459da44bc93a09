#include "chunk_store.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "core/error.h"
#include "core/manifest_format.h"
#include "core/path_text.h"
#include "engine/base/resources.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/zstd_chunk.h"
#include "platform/error.h"
#include "platform/payload_files.h"

namespace gatehouse {

namespace fs = std::filesystem;

namespace {

// Measured on shared libraries (game-like data) cut into 64 KiB pieces, about the chunks' size:
// level 15 gives 3.92:1 and decodes at about 710 MB/s on one core, where bzip2 -9 over the whole
// file gives 4.62:1 and decodes at about 10 MB/s; level 19 gains 1.6% more for 2.8 times the
// compressing time, level 9 loses 2.8% and compresses 7.5 times as fast. On packed archive data
// every level stays at bzip2's size or below. Chunks are compressed once and fetched by every
// player, so the level leans to size.
constexpr int ChunkLevel = 15;

constexpr fs::perms StorePerms =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

constexpr std::string_view ListHeader = "gatehouse-chunk-list 1";
constexpr std::string_view ListEnd = "end";

fs::path ListsFolder(const fs::path& output) {
  return output / "chunks" / ".lists";
}

fs::path StoreFile(const fs::path& output, const std::string& rel) {
  return output / PathOfText(rel);
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A chunk of the sources to have whole in the store: where its bytes lie in which source.
struct ChunkTask {
  const fs::path* file = nullptr;
  std::int64_t offset = 0;
  std::uint32_t length = 0;
  Sha256Digest digest{};
  // Set by EnsureChunk:
  std::uint32_t compressed = 0;
  bool written = false;  // compressed and written, being missing or damaged
  bool mapped = false;   // its block map written
  bool damaged = false;  // the store held it, or its map, damaged
};

// Writes the block map of a chunk whose frame holds its bytes raw at `offset`.
void WriteMap(const fs::path& output, TStoreCheck& check, const Sha256Digest& digest,
              std::span<const std::uint8_t> bytes, std::uint32_t offset) {
  const std::optional<ChunkMap> map = MapChunk(bytes, offset);
  if (!map) throw TError("cannot digest the blocks of a chunk");
  const std::string text = WriteChunkMap(*map);
  WriteFileAtomically(StoreFile(output, ChunkMapStorePath(digest)), text, StorePerms);
  check.Wrote(digest, TStoreCheck::TKind::Map, text);
}

void WriteChunk(const fs::path& output, TStoreCheck& check, ChunkTask& chunk, TZstdCompressor& zstd,
                std::vector<char>& buffer) {
  std::ifstream in(*chunk.file, std::ios::binary);
  buffer.resize(chunk.length);
  if (!in.seekg(chunk.offset) || !in.read(buffer.data(), chunk.length))
    throw TError("cannot read " + PathText(*chunk.file));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                            chunk.length);
  // Its name must be the digest of what it holds, whatever happened to the file since it was cut.
  if (Sha256Of(bytes) != chunk.digest)
    throw TError(PathText(*chunk.file) + " changed while it was being published");
  const std::string frame = zstd.Compress(bytes);
  if (frame.empty()) throw TError("zstd cannot compress a chunk of " + PathText(*chunk.file));
  // The map first, so that a chunk stored raw lacks its map only when a publish from before maps
  // wrote it (StoreChunks then mends that).
  if (const std::optional<std::uint32_t> offset = RawDataOffset(Bytes(frame), bytes.size())) {
    WriteMap(output, check, chunk.digest, bytes, *offset);
    chunk.mapped = true;
  }
  WriteFileAtomically(StoreFile(output, ChunkStorePath(chunk.digest)), frame, StorePerms);
  check.Wrote(chunk.digest, TStoreCheck::TKind::Chunk, frame);
  chunk.compressed = static_cast<std::uint32_t>(frame.size());
  chunk.written = true;
}

// Maps a whole chunk from its stored frame, which holds it raw.
void MapStoredChunk(const fs::path& output, TStoreCheck& check, ChunkTask& chunk) {
  const auto frame =
      ReadSmallFile(StoreFile(output, ChunkStorePath(chunk.digest)), CompressedChunkBound(chunk.length));
  if (!frame) throw TError("cannot read " + PathText(StoreFile(output, ChunkStorePath(chunk.digest))));
  const std::optional<std::uint32_t> offset = RawDataOffset(Bytes(*frame), chunk.length);
  if (!offset) return;
  WriteMap(output, check, chunk.digest, Bytes(*frame).subspan(*offset, chunk.length), *offset);
  chunk.mapped = true;
}

// Makes the chunk whole in the store: written when it is missing or damaged, its block map when
// that is missing or damaged; a whole one is taken as it is.
void EnsureChunk(const fs::path& output, TStoreCheck& check, ChunkTask& chunk, TZstdCompressor& zstd,
                 std::vector<char>& buffer) {
  const TStoreCheck::TResult found = check.Chunk(chunk.digest, chunk.length);
  chunk.damaged =
      found.state == TStoreCheck::TChunk::Damaged || found.state == TStoreCheck::TChunk::MapDamaged;
  switch (found.state) {
    case TStoreCheck::TChunk::Whole:
      chunk.compressed = found.stored;
      return;
    case TStoreCheck::TChunk::Unmapped:
    case TStoreCheck::TChunk::MapDamaged:
      chunk.compressed = found.stored;
      MapStoredChunk(output, check, chunk);
      return;
    case TStoreCheck::TChunk::Missing:
    case TStoreCheck::TChunk::Damaged:
      WriteChunk(output, check, chunk, zstd, buffer);
      return;
  }
}

// Makes every chunk whole in the store on `threads` threads, largest sources' chunks in the order
// given.
void EnsureChunks(const fs::path& output, TStoreCheck& check, std::vector<ChunkTask>& chunks,
                  unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::string error;
  std::mutex errorMutex;
  auto work = [&] {
    TZstdCompressor zstd(ChunkLevel);
    std::vector<char> buffer;
    for (std::size_t k; !failed && (k = next++) < chunks.size();) {
      try {
        EnsureChunk(output, check, chunks[k], zstd, buffer);
      } catch (const std::exception& e) {
        std::lock_guard lock(errorMutex);
        if (!failed.exchange(true)) error = e.what();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < std::min<std::size_t>(threads, chunks.size()); ++i) workers.emplace_back(work);
  }
  if (failed) throw TError(error);
}

std::optional<std::vector<Sha256Digest>> ReadList(const fs::path& file) {
  const auto text = ReadSmallFile(file, 64u << 20);
  if (!text) return std::nullopt;
  std::vector<Sha256Digest> indexes;
  std::string_view rest = *text;
  bool header = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (header) {
      if (line != ListHeader) return std::nullopt;
      header = false;
    } else if (line == ListEnd) {
      // Only a record that reaches its end marker is whole.
      if (rest.empty()) return indexes;
      return std::nullopt;
    } else if (const auto digest = DecodeSha256(line)) {
      indexes.push_back(*digest);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The recorded lists, newest first: the names are fixed-width hexadecimal timestamps.
std::vector<fs::path> RecordedLists(const fs::path& output) {
  std::vector<fs::path> lists;
  std::error_code ec;
  for (fs::directory_iterator it(ListsFolder(output), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = PathText(it->path().filename());
    if (name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos)
      lists.push_back(it->path());
  }
  std::sort(lists.begin(), lists.end(), std::greater<>());
  return lists;
}

// The chunks an index lists; none when it is missing or unreadable, since no launcher could use
// them through it either.
void AddChunksOf(const fs::path& output, const Sha256Digest& index, std::set<std::string>& needed) {
  const fs::path file = StoreFile(output, ChunkIndexStorePath(index));
  const auto bytes = ReadSmallFile(file, ChunkIndexSizeBound(INT64_MAX));
  if (!bytes || Sha256Of(Bytes(*bytes)) != index) return;
  if (const auto parsed = ReadChunkIndex(Bytes(*bytes), -1))
    for (const ChunkRef& chunk : parsed->chunks) {
      needed.insert(ChunkStorePath(chunk.digest));
      needed.insert(ChunkMapStorePath(chunk.digest));
    }
}

bool IsHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::vector<CutChunk> CutFile(const fs::path& source, const Sha256Digest& expected,
                              const std::function<void(std::int64_t)>& progress) {
  platform::TReadFile in;
  if (const int error = in.Open(source, platform::TReadFile::TLinks::Refuse))
    throw TError("cannot read " + PathText(source) + ": " + platform::ErrorText(error));
  TSha256 whole;
  if (!whole.Start()) throw TError("cannot digest " + PathText(source));
  bool digestFailed = false;
  const auto read = [&](std::uint8_t* buffer, std::size_t size) -> std::ptrdiff_t {
    const long n = in.Read(reinterpret_cast<char*>(buffer), size);
    if (n > 0) {
      digestFailed |= !whole.Update(buffer, static_cast<std::size_t>(n));
      if (progress) progress(n);
    }
    return n;
  };
  std::vector<CutChunk> cuts;
  const bool cut = CutChunks(read, ChunkRule{}, [&](const CutChunk& chunk, std::span<const std::uint8_t>) {
    cuts.push_back(chunk);
    return true;
  });
  if (!cut || in.Error() != 0) throw TError("cannot read " + PathText(source));
  Sha256Digest digest{};
  if (digestFailed || !whole.Finish(digest)) throw TError("cannot digest " + PathText(source));
  if (digest != expected) throw TError(PathText(source) + " changed while it was being published");
  return cuts;
}

std::optional<ChunkIndex> ReadIntactIndex(const fs::path& output, const ChunkIndexRef& ref,
                                          std::int64_t length, TStoreCheck& check) {
  const auto bytes =
      ReadSmallFile(StoreFile(output, ChunkIndexStorePath(ref.digest)), ChunkIndexSizeBound(length));
  if (!bytes || static_cast<std::int64_t>(bytes->size()) != ref.size) return std::nullopt;
  try {
    if (Sha256Of(Bytes(*bytes)) != ref.digest) return std::nullopt;
  } catch (const TError&) {
    return std::nullopt;
  }
  auto index = ReadChunkIndex(Bytes(*bytes), length);
  if (!index) return std::nullopt;
  const bool whole = std::all_of(index->chunks.begin(), index->chunks.end(), [&](const ChunkRef& chunk) {
    const TStoreCheck::TResult found = check.Chunk(chunk.digest, chunk.length);
    return found.state == TStoreCheck::TChunk::Whole && found.stored == chunk.compressed;
  });
  if (!whole) return std::nullopt;
  return index;
}

std::int64_t StoredBytes(const ChunkIndex& index) {
  std::int64_t bytes = 0;
  for (const ChunkRef& chunk : index.chunks) bytes += chunk.compressed;
  return bytes;
}

StoreCounts StoreChunks(const fs::path& output, std::vector<ChunkedSource>& sources, unsigned threads,
                        TStoreCheck& check) {
  // Each digest once, whichever files share it.
  std::map<Sha256Digest, std::size_t> task;
  std::vector<ChunkTask> chunks;
  std::set<std::string> folders;
  for (const ChunkedSource& source : sources)
    for (const CutChunk& cut : source.cuts) {
      if (!task.emplace(cut.digest, chunks.size()).second) continue;
      chunks.push_back({&source.file, cut.offset, cut.length, cut.digest});
      const fs::path folder = StoreFile(output, ChunkStorePath(cut.digest)).parent_path();
      if (!folders.insert(PathText(folder)).second) continue;
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec)
        throw TError("cannot create a folder of the chunk store in " + PathText(output) + ": " +
                     ec.message());
    }
  EnsureChunks(output, check, chunks, threads);

  StoreCounts counts;
  for (const ChunkTask& chunk : chunks) {
    counts.chunks += chunk.written;
    counts.chunkBytes += chunk.written ? chunk.compressed : 0;
    counts.maps += chunk.mapped;
    counts.damaged += chunk.damaged;
  }
  for (ChunkedSource& source : sources) {
    ChunkIndex index;
    index.length = source.length;
    for (const CutChunk& cut : source.cuts)
      index.chunks.push_back({cut.digest, cut.length, chunks[task.at(cut.digest)].compressed});
    source.stored = StoredBytes(index);
    const std::string bytes = WriteChunkIndex(index);
    const std::optional<Sha256Digest> digest = Sha256Of(Bytes(bytes));
    if (!digest) throw TError("cannot digest a chunk index");
    source.index = {*digest, static_cast<std::int64_t>(bytes.size())};
    const fs::path file = StoreFile(output, ChunkIndexStorePath(source.index.digest));
    // Named by its own digest: one that holds other bytes is damaged.
    std::error_code ec;
    const bool present = fs::exists(fs::symlink_status(file, ec));
    if (present && ReadSmallFile(file, bytes.size()) == bytes) continue;
    counts.damaged += present;
    fs::create_directories(file.parent_path(), ec);
    WriteFileAtomically(file, bytes, StorePerms);
    ++counts.indexes;
  }
  return counts;
}

void RecordList(const fs::path& output, std::uint64_t timestamp, const std::vector<Sha256Digest>& indexes) {
  std::string text = std::string(ListHeader) + "\n";
  for (const Sha256Digest& digest : indexes) text += DigestToHex(digest) + "\n";
  text += std::string(ListEnd) + "\n";
  std::error_code ec;
  fs::create_directories(ListsFolder(output), ec);
  if (ec) throw TError("cannot create " + PathText(ListsFolder(output)) + ": " + ec.message());
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(timestamp));
  WriteFileAtomically(ListsFolder(output) / name, text, StorePerms);
}

PruneCounts PruneStore(const fs::path& output, const std::vector<Sha256Digest>& current, unsigned keepLists,
                       TStoreCheck& check, fs::file_time_type since) {
  const std::vector<fs::path> lists = RecordedLists(output);
  std::set<Sha256Digest> indexes(current.begin(), current.end());
  for (std::size_t i = 0; i < lists.size() && i < keepLists; ++i) {
    const auto recorded = ReadList(lists[i]);
    if (!recorded)
      throw TError("cannot read " + PathText(lists[i]) +
                   ", the record of what an earlier list needs: nothing was pruned");
    indexes.insert(recorded->begin(), recorded->end());
  }
  std::set<std::string> needed;
  for (const Sha256Digest& index : indexes) {
    needed.insert(ChunkIndexStorePath(index));
    AddChunksOf(output, index, needed);
  }

  PruneCounts counts;
  std::error_code ec;
  for (fs::directory_iterator folders(output / "chunks", ec), end; !ec && folders != end;
       folders.increment(ec)) {
    const std::string folder = PathText(folders->path().filename());
    if (folder.size() != 2 || !IsHex(folder) || !folders->is_directory(ec)) continue;
    std::error_code inner;
    for (fs::directory_iterator it(folders->path(), inner); !inner && it != end; it.increment(inner)) {
      const std::string name = PathText(it->path().filename());
      const auto dot = name.find('.');
      const std::string_view stem = std::string_view(name).substr(0, dot);
      const std::string_view kind = dot == std::string::npos ? "" : std::string_view(name).substr(dot);
      if (stem.size() != 64 || !IsHex(stem) || (kind != ".zst" && kind != ".index" && kind != ".map"))
        continue;
      if (needed.count("chunks/" + folder + "/" + name)) continue;
      // What was written since this publish began is another's, which no list of ours can know.
      std::error_code timeError, sizeError, removeError;
      if (const auto written = it->last_write_time(timeError); timeError || written >= since) continue;
      const auto size = it->file_size(sizeError);
      if (fs::remove(it->path(), removeError)) {
        ++counts.objects;
        counts.bytes += sizeError ? 0 : size;
        if (kind != ".index")
          check.Forget(*DecodeSha256(stem),
                       kind == ".zst" ? TStoreCheck::TKind::Chunk : TStoreCheck::TKind::Map);
      }
    }
    if (fs::is_empty(folders->path(), inner) && !inner) fs::remove(folders->path(), inner);
  }
  for (std::size_t i = keepLists; i < lists.size(); ++i)
    if (fs::remove(lists[i], ec)) ++counts.lists;
  return counts;
}

}  // namespace gatehouse
