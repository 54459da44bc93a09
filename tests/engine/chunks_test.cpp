#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunking.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/zstd_chunk.h"

namespace gatehouse::test {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  TBytes bytes(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// Cuts bytes, handing them out read by read in pieces of at most piece bytes.
std::vector<CutChunk> Cut(const TBytes& bytes, std::size_t piece, const ChunkRule& rule = {}) {
  std::vector<CutChunk> chunks;
  std::size_t at = 0;
  const bool done = CutChunks(
      [&](std::uint8_t* buffer, std::size_t size) {
        const std::size_t n = std::min({size, piece, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      rule,
      [&](const CutChunk& chunk, std::span<const std::uint8_t> data) {
        EXPECT_EQ(data.size(), chunk.length);
        EXPECT_EQ(0, std::memcmp(data.data(), bytes.data() + chunk.offset, data.size()));
        chunks.push_back(chunk);
        return true;
      });
  EXPECT_TRUE(done);
  return chunks;
}

TEST(ChunkCut, CoversTheFileWithinTheRuleWhateverTheReadsDeliver) {
  const TBytes bytes = RandomBytes((9u << 20) + 12345, 1);
  const ChunkRule rule;
  const std::vector<CutChunk> whole = Cut(bytes, bytes.size());
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole[i].offset, offset);
    EXPECT_LE(whole[i].length, rule.max);
    if (i + 1 < whole.size()) {
      EXPECT_GE(whole[i].length, rule.min);
    }
    offset += whole[i].length;
  }
  EXPECT_EQ(offset, static_cast<std::int64_t>(bytes.size()));
  // Sizes gather around the average rather than at the bounds.
  EXPECT_GT(whole.size(), bytes.size() / rule.max * 2);
  EXPECT_LT(whole.size(), bytes.size() / rule.min / 2);

  for (const std::size_t piece : {std::size_t{1} << 10, std::size_t{77777}, std::size_t{3} << 20}) {
    const std::vector<CutChunk> pieces = Cut(bytes, piece);
    ASSERT_EQ(pieces.size(), whole.size()) << piece;
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(pieces[i].digest, whole[i].digest) << piece;
  }
}

TEST(ChunkCut, TheCutIsFixedForGood) {
  // Publisher and launcher must cut alike across versions: a change of the gear table or the masks
  // would make every store on every server useless to new launchers.
  const std::vector<CutChunk> chunks = Cut(RandomBytes(512u << 10, 7), 512u << 10);
  std::vector<std::uint32_t> lengths;
  for (const CutChunk& chunk : chunks) lengths.push_back(chunk.length);
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{24798, 49141, 34287, 36969, 65305, 33648, 25541, 93350,
                                                 122215, 39034}));
}

TEST(ChunkCut, AnEditMovesOnlyTheChunksNextToIt) {
  const TBytes old = RandomBytes(16u << 20, 2);
  TBytes changed = old;
  const TBytes inserted = RandomBytes(5000, 3);
  changed.insert(changed.begin() + (8u << 20), inserted.begin(), inserted.end());
  const TBytes rewritten = RandomBytes(64u << 10, 4);
  std::copy(rewritten.begin(), rewritten.end(), changed.begin() + (3u << 20));
  const TBytes appended = RandomBytes(1u << 20, 5);
  changed.insert(changed.end(), appended.begin(), appended.end());

  std::map<Sha256Digest, std::uint32_t> had;
  for (const CutChunk& chunk : Cut(old, old.size())) had[chunk.digest] = chunk.length;
  std::int64_t fresh = 0;
  for (const CutChunk& chunk : Cut(changed, changed.size()))
    if (!had.contains(chunk.digest)) fresh += chunk.length;
  // Two edits touch at most two chunks each (up to 1 MiB apiece), and the tail a few more.
  EXPECT_LT(fresh, 6 << 20);
  EXPECT_GE(fresh, static_cast<std::int64_t>(appended.size()));
}

ChunkIndex SampleIndex() {
  ChunkIndex index;
  const TBytes bytes = RandomBytes(3u << 20, 9);
  for (const CutChunk& chunk : Cut(bytes, bytes.size()))
    index.chunks.push_back({chunk.digest, chunk.length, chunk.length + 9});
  index.length = static_cast<std::int64_t>(bytes.size());
  return index;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ChunkIndexFormat, ReadsWhatItWrites) {
  const ChunkIndex index = SampleIndex();
  const std::string written = WriteChunkIndex(index);
  EXPECT_EQ(written.size(), ChunkIndexHeaderSize + ChunkIndexEntrySize * index.chunks.size());
  EXPECT_LE(written.size(), ChunkIndexSizeBound(index.length));
  const std::optional<ChunkIndex> read = ReadChunkIndex(Bytes(written), index.length);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->length, index.length);
  EXPECT_EQ(read->rule.min, index.rule.min);
  EXPECT_EQ(read->rule.average, index.rule.average);
  EXPECT_EQ(read->rule.max, index.rule.max);
  ASSERT_EQ(read->chunks.size(), index.chunks.size());
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    EXPECT_EQ(read->chunks[i].digest, index.chunks[i].digest);
    EXPECT_EQ(read->chunks[i].length, index.chunks[i].length);
    EXPECT_EQ(read->chunks[i].compressed, index.chunks[i].compressed);
  }
  EXPECT_EQ(ChunkStorePath(index.chunks[0].digest).substr(0, 10),
            "chunks/" + ChunkIndexStorePath(index.chunks[0].digest).substr(7, 2) + "/");
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ChunkIndexFormat, RefusesWhatCannotBeRight) {
  const ChunkIndex index = SampleIndex();
  const std::string good = WriteChunkIndex(index);
  const std::size_t first = ChunkIndexHeaderSize;
  struct TCase {
    const char* name;
    std::function<void(std::string&)> spoil;
    std::int64_t length;
  };
  const std::vector<TCase> cases = {
      {"another magic", [](std::string& b) { b[0] = 'X'; }, index.length},
      {"another version", [](std::string& b) { b[4] = 2; }, index.length},
      {"a length the list does not state", [](std::string&) {}, index.length + 1},
      {"an average that is huge", [](std::string& b) { b[5] = 31; }, index.length},
      {"a minimum below the floor", [](std::string& b) { Put32(b, 8, 1024); }, index.length},
      {"a maximum past the ceiling", [](std::string& b) { Put32(b, 12, 64u << 20); }, index.length},
      {"a count past what the length allows", [](std::string& b) { Put32(b, 24, 0x7fffffff); }, index.length},
      {"cut short", [](std::string& b) { b.resize(b.size() - 1); }, index.length},
      {"a byte too many", [](std::string& b) { b += '\0'; }, index.length},
      {"a chunk longer than the maximum", [&](std::string& b) { Put32(b, first + 32, index.rule.max + 1); },
       index.length},
      {"a chunk shorter than the minimum before the last",
       [&](std::string& b) { Put32(b, first + 32, index.rule.min - 1); }, index.length},
      {"a compressed size past zstd's bound", [&](std::string& b) { Put32(b, first + 36, 0xffffffff); },
       index.length},
      {"a compressed size of nothing", [&](std::string& b) { Put32(b, first + 36, 0); }, index.length},
      {"lengths that do not add up",
       [&](std::string& b) {
         const std::size_t last = b.size() - ChunkIndexEntrySize;
         Put32(b, last + 32, index.chunks.back().length - 1);
       },
       index.length},
      {"too short for a header", [](std::string& b) { b.resize(10); }, index.length},
  };
  for (const TCase& c : cases) {
    std::string bytes = good;
    c.spoil(bytes);
    std::string why;
    EXPECT_FALSE(ReadChunkIndex(Bytes(bytes), c.length, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(ZstdChunk, DecodesOnlyAFrameOfExactlyTheStatedLength) {
  const TBytes data = RandomBytes(300000, 11);
  TBytes text(200000);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("gatehouse "[i % 10]);
  TZstdCompressor compressor(3);
  TZstdDecompressor decompressor;
  for (const TBytes* input : {&data, static_cast<const TBytes*>(&text)}) {
    const std::string frame = compressor.Compress(*input);
    ASSERT_FALSE(frame.empty());
    EXPECT_LE(frame.size(), CompressedChunkBound(input->size()));
    TBytes out(input->size());
    EXPECT_TRUE(decompressor.Decompress(Bytes(frame), out));
    EXPECT_EQ(out, *input);

    TBytes shorter(input->size() - 1), longer(input->size() + 1);
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame), shorter));
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame), longer));
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame + "x"), out));
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame.substr(0, frame.size() - 1)), out));
  }
  TBytes out(100);
  EXPECT_FALSE(decompressor.Decompress(Bytes(std::string(100, 'z')), out));
}

}  // namespace
}  // namespace gatehouse::test
