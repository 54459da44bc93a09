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

// A missing chunk to compress: where its bytes lie in which source.
struct MissingChunk {
  const fs::path* file = nullptr;
  std::int64_t offset = 0;
  std::uint32_t length = 0;
  Sha256Digest digest{};
  std::uint32_t compressed = 0;  // set once written
  bool mapped = false;           // set when its block map was written with it
};

// A chunk the store holds, stored larger than its bytes and without a block map: one raw block,
// most likely, from a run before maps.
struct UnmappedChunk {
  Sha256Digest digest{};
  std::uint32_t length = 0;
  bool mapped = false;  // set once its map is written
};

// Writes the block map of a chunk whose frame holds its bytes raw at `offset`.
void WriteMap(const fs::path& output, const Sha256Digest& digest, std::span<const std::uint8_t> bytes,
              std::uint32_t offset) {
  const std::optional<ChunkMap> map = MapChunk(bytes, offset);
  if (!map) throw TError("cannot digest the blocks of a chunk");
  WriteFileAtomically(StoreFile(output, ChunkMapStorePath(digest)), WriteChunkMap(*map), StorePerms);
}

void WriteChunk(const fs::path& output, MissingChunk& chunk, TZstdCompressor& zstd,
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
    WriteMap(output, chunk.digest, bytes, *offset);
    chunk.mapped = true;
  }
  WriteFileAtomically(StoreFile(output, ChunkStorePath(chunk.digest)), frame, StorePerms);
  chunk.compressed = static_cast<std::uint32_t>(frame.size());
}

// Maps a chunk from its stored frame, when the frame holds it raw. A chunk whose stored bytes are
// not its digest's gets no map: --verify names it, and a map would only vouch for it.
void MapStoredChunk(const fs::path& output, UnmappedChunk& chunk) {
  const auto frame =
      ReadSmallFile(StoreFile(output, ChunkStorePath(chunk.digest)), CompressedChunkBound(chunk.length));
  if (!frame) return;
  const std::optional<std::uint32_t> offset = RawDataOffset(Bytes(*frame), chunk.length);
  if (!offset) return;
  const std::span<const std::uint8_t> bytes = Bytes(*frame).subspan(*offset, chunk.length);
  if (Sha256Of(bytes) != chunk.digest) return;
  WriteMap(output, chunk.digest, bytes, *offset);
  chunk.mapped = true;
}

// Compresses the missing chunks, then maps the unmapped ones, on `threads` threads, largest
// sources' chunks in the order given.
void WriteChunks(const fs::path& output, std::vector<MissingChunk>& chunks,
                 std::vector<UnmappedChunk>& unmapped, unsigned threads) {
  const std::size_t tasks = chunks.size() + unmapped.size();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::string error;
  std::mutex errorMutex;
  auto work = [&] {
    TZstdCompressor zstd(ChunkLevel);
    std::vector<char> buffer;
    for (std::size_t k; !failed && (k = next++) < tasks;) {
      try {
        if (k < chunks.size())
          WriteChunk(output, chunks[k], zstd, buffer);
        else
          MapStoredChunk(output, unmapped[k - chunks.size()]);
      } catch (const std::exception& e) {
        std::lock_guard lock(errorMutex);
        if (!failed.exchange(true)) error = e.what();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < std::min<std::size_t>(threads, tasks); ++i) workers.emplace_back(work);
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

std::optional<std::string> ReadSmallFile(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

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
                                          std::int64_t length) {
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
    std::error_code ec;
    return fs::file_size(StoreFile(output, ChunkStorePath(chunk.digest)), ec) == chunk.compressed && !ec;
  });
  if (!whole) return std::nullopt;
  return index;
}

std::int64_t StoredBytes(const ChunkIndex& index) {
  std::int64_t bytes = 0;
  for (const ChunkRef& chunk : index.chunks) bytes += chunk.compressed;
  return bytes;
}

StoreCounts StoreChunks(const fs::path& output, std::vector<ChunkedSource>& sources, unsigned threads) {
  // Each digest once, whichever files share it; a chunk the store holds is taken as it is, its
  // name being the digest of its content.
  std::map<Sha256Digest, std::uint32_t> compressed;
  std::vector<MissingChunk> missing;
  std::vector<UnmappedChunk> unmapped;
  for (const ChunkedSource& source : sources)
    for (const CutChunk& cut : source.cuts) {
      if (compressed.count(cut.digest)) continue;
      std::error_code ec;
      const auto size = fs::file_size(StoreFile(output, ChunkStorePath(cut.digest)), ec);
      if (!ec && size > 0 && size <= CompressedChunkBound(cut.length)) {
        compressed[cut.digest] = static_cast<std::uint32_t>(size);
        // Only a frame larger than its chunk can hold it raw: the rest need not be read.
        if (size > cut.length && !fs::exists(StoreFile(output, ChunkMapStorePath(cut.digest)), ec))
          unmapped.push_back({cut.digest, cut.length});
        continue;
      }
      compressed[cut.digest] = 0;
      fs::create_directories(StoreFile(output, ChunkStorePath(cut.digest)).parent_path(), ec);
      if (ec)
        throw TError("cannot create a folder of the chunk store in " + PathText(output) + ": " +
                     ec.message());
      missing.push_back({&source.file, cut.offset, cut.length, cut.digest});
    }
  WriteChunks(output, missing, unmapped, threads);

  StoreCounts counts;
  for (const MissingChunk& chunk : missing) {
    compressed[chunk.digest] = chunk.compressed;
    ++counts.chunks;
    counts.chunkBytes += chunk.compressed;
    counts.maps += chunk.mapped;
  }
  for (const UnmappedChunk& chunk : unmapped) counts.maps += chunk.mapped;
  for (ChunkedSource& source : sources) {
    ChunkIndex index;
    index.length = source.length;
    for (const CutChunk& cut : source.cuts)
      index.chunks.push_back({cut.digest, cut.length, compressed[cut.digest]});
    source.stored = StoredBytes(index);
    const std::string bytes = WriteChunkIndex(index);
    const std::optional<Sha256Digest> digest = Sha256Of(Bytes(bytes));
    if (!digest) throw TError("cannot digest a chunk index");
    source.index = {*digest, static_cast<std::int64_t>(bytes.size())};
    const fs::path file = StoreFile(output, ChunkIndexStorePath(source.index.digest));
    std::error_code ec;
    if (fs::file_size(file, ec) == bytes.size() && !ec) continue;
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

PruneCounts PruneStore(const fs::path& output, const std::vector<Sha256Digest>& current, unsigned keepLists) {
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
      std::error_code sizeError, removeError;
      const auto size = it->file_size(sizeError);
      if (fs::remove(it->path(), removeError)) {
        ++counts.objects;
        counts.bytes += sizeError ? 0 : size;
      }
    }
    if (fs::is_empty(folders->path(), inner) && !inner) fs::remove(folders->path(), inner);
  }
  for (std::size_t i = keepLists; i < lists.size(); ++i)
    if (fs::remove(lists[i], ec)) ++counts.lists;
  return counts;
}

}  // namespace gatehouse
