#pragma once
// A published tree of one chunked file for the chunk path's tests: its .bz2 payload, its chunks,
// block maps and index in the store, and files.xml naming them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/manifest_format.h"
#include "core/manifest_writer.h"
#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/chunking.h"
#include "engine/codecs/zstd_chunk.h"
#include "engine_fixture.h"

namespace gatehouse::test {

inline constexpr std::size_t FileSize = 12u << 20;

inline std::string RandomText(std::size_t size, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

inline std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The chunks of data as the publisher cuts them.
inline std::vector<CutChunk> CutText(std::string_view data) {
  std::vector<CutChunk> chunks;
  std::size_t at = 0;
  CutChunks(
      [&](std::uint8_t* buffer, std::size_t size) {
        const std::size_t n = std::min(size, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      ChunkRule{},
      [&](const CutChunk& chunk, std::span<const std::uint8_t>) {
        chunks.push_back(chunk);
        return true;
      });
  return chunks;
}

// A published tree of one file, big.dat: its .bz2 payload, its chunks and index in the store, and
// files.xml naming them.
struct TChunkTree {
  fs::path root;
  std::string data;
  std::vector<CutChunk> chunks;
  ChunkIndexRef index;

  // With maps, each chunk stored raw has its block map beside it.
  TChunkTree(const fs::path& folder, std::string content, bool maps = false)
      : root(folder), data(std::move(content)) {
    chunks = CutText(data);
    ChunkIndex made;
    TZstdCompressor compressor(3);
    for (const CutChunk& chunk : chunks) {
      const auto bytes = Bytes(data).subspan(chunk.offset, chunk.length);
      const std::string frame = compressor.Compress(bytes);
      WriteAll(root / ChunkStorePath(chunk.digest), frame);
      if (const auto offset = RawDataOffset(Bytes(frame), chunk.length); offset && maps)
        WriteAll(root / ChunkMapStorePath(chunk.digest), WriteChunkMap(*MapChunk(bytes, *offset)));
      made.chunks.push_back({chunk.digest, chunk.length, static_cast<std::uint32_t>(frame.size())});
    }
    made.length = static_cast<std::int64_t>(data.size());
    const std::string indexBytes = WriteChunkIndex(made);
    index = {Sha256Of(indexBytes), static_cast<std::int64_t>(indexBytes.size())};
    WriteAll(root / ChunkIndexStorePath(index.digest), indexBytes);
    const std::string payload = Bz2(data);
    WriteAll(root / "big.dat.bz2", payload);
    entry.path = "big.dat";
    entry.hash = Md5Of(data);
    entry.size = static_cast<std::int64_t>(payload.size());
    entry.length = static_cast<std::int64_t>(data.size());
    entry.sha256 = Sha256Of(data);
    entry.chunks = index;
    WriteList();
  }

  // files.xml, from entry as it stands.
  PublishedEntry entry;
  void WriteList() const {
    PublishedManifest manifest;
    manifest.timestamp = 0x5000;
    manifest.files.push_back(entry);
    WriteAll(root / "files.xml", WriteManifest(manifest));
  }

  // The first chunk of this file that other does not have.
  const CutChunk& FirstMissingFrom(std::string_view other) const {
    const std::string first = *ChunksMissingFrom(other).begin();
    return *std::find_if(chunks.begin(), chunks.end(),
                         [&](const CutChunk& c) { return "/" + ChunkStorePath(c.digest) == first; });
  }

  // Store paths of the chunks of this file that other does not have.
  std::multiset<std::string> ChunksMissingFrom(std::string_view other) const {
    std::set<Sha256Digest> had;
    for (const CutChunk& chunk : CutText(other)) had.insert(chunk.digest);
    std::multiset<std::string> missing;
    for (const CutChunk& chunk : chunks)
      if (!had.contains(chunk.digest)) missing.insert("/" + ChunkStorePath(chunk.digest));
    return missing;
  }
  // Their bytes.
  std::int64_t BytesMissingFrom(std::string_view other) const {
    std::set<Sha256Digest> had;
    for (const CutChunk& chunk : CutText(other)) had.insert(chunk.digest);
    std::int64_t bytes = 0;
    for (const CutChunk& chunk : chunks)
      if (!had.contains(chunk.digest)) bytes += chunk.length;
    return bytes;
  }
};

// A test's folders: the player's installation, which holds the old copy (before), and the
// published tree.
struct TChunkFolders : ::testing::Test {
  TSandbox work;
  fs::path install = work / "install";
  fs::path tree = work / "tree";
  std::string before = RandomText(FileSize, 1);

  void SetUp() override { fs::create_directories(install); }
};

}  // namespace gatehouse::test
