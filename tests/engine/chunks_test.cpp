/*
 * Checks the pieces of the chunk store one by one: cutting bytes into chunks, the chunk index,
 * zstd frames of chunks, the block map of a chunk, and finding raw chunk bytes inside a frame.
 * Input comes from generators with fixed seeds, so each run sees the same bytes, and nothing is
 * read from or written to disk. Cut drives the cutter for the cutting tests and for SampleIndex,
 * which feeds the index tests. The format tests first write a good value and read it back, then
 * spoil copies of the good bytes and expect the reader to refuse them with a reason.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/codecs/chunk_index.h"
#include "engine/codecs/chunk_map.h"
#include "engine/codecs/chunking.h"
#include "engine/codecs/digest.h"
#include "engine/codecs/zstd_chunk.h"

namespace gatehouse::test {
namespace {

using TBytes = std::vector<std::uint8_t>;

// The same size and seed give the same bytes each time. The fixed lengths in TheCutIsFixedForGood
// rest on this sequence, so a change here fails that test even when the cutter is untouched.
TBytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  TBytes bytes(size);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = random();
    // The last step copies only what is left: for size 12345 the final i is 12344 and one byte is
    // written, not eight.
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
        // A read can be limited by the cutter's buffer, by piece or by the bytes left. Once at
        // reaches the end n is 0, which tells the cutter that the input is over.
        const std::size_t n = std::min({size, piece, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      rule,
      [&](const CutChunk& chunk, std::span<const std::uint8_t> data) {
        // The span handed over with a chunk must be the very bytes at chunk.offset in the input,
        // so an error in the cutter's buffering shows here even if the lengths look right.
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
  // Each chunk must start where the one before it ended, so there is neither gap nor overlap. The
  // last chunk is let off the minimum because it takes whatever remains.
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
  // Together the two bounds put the mean chunk length above twice the minimum and below about half
  // the maximum.
  EXPECT_LT(whole.size(), bytes.size() / rule.min / 2);

  // Reads much smaller than a chunk, of an odd size that lines up with nothing, and larger than
  // many chunks: the cuts must depend on the content alone, not on where a read happened to end.
  for (const std::size_t piece : {std::size_t{1} << 10, std::size_t{77777}, std::size_t{3} << 20}) {
    const std::vector<CutChunk> pieces = Cut(bytes, piece);
    // Stops the test on a different count, since the loop below indexes pieces by the positions of
    // whole.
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
  // The ten lengths add up to 524288, the whole 512 KiB of input, so the last one is simply the
  // rest.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{24798, 49141, 34287, 36969, 65305, 33648, 25541, 93350,
                                                 122215, 39034}));
}

TEST(ChunkCut, AnEditMovesOnlyTheChunksNextToIt) {
  const TBytes old = RandomBytes(16u << 20, 2);
  TBytes changed = old;
  const TBytes inserted = RandomBytes(5000, 3);
  // Inserting shifts everything after 8 MiB by 5000 bytes. Chunks there are found again only if
  // cuts follow the content and not the position in the file.
  changed.insert(changed.begin() + (8u << 20), inserted.begin(), inserted.end());
  const TBytes rewritten = RandomBytes(64u << 10, 4);
  // Overwrites 64 KiB in place at 3 MiB, ahead of the insertion, so this edit shifts nothing.
  std::copy(rewritten.begin(), rewritten.end(), changed.begin() + (3u << 20));
  const TBytes appended = RandomBytes(1u << 20, 5);
  changed.insert(changed.end(), appended.begin(), appended.end());

  // Chunks are looked up by digest, not by offset, so a chunk that merely moved counts as already
  // held.
  std::map<Sha256Digest, std::uint32_t> had;
  for (const CutChunk& chunk : Cut(old, old.size())) had[chunk.digest] = chunk.length;
  std::int64_t fresh = 0;
  for (const CutChunk& chunk : Cut(changed, changed.size()))
    if (!had.contains(chunk.digest)) fresh += chunk.length;
  // Two edits touch at most two chunks each (up to 1 MiB apiece), and the tail a few more.
  EXPECT_LT(fresh, 6 << 20);
  // The appended 1 MiB is random and not in the old file, so the chunks holding it must all be
  // new. A smaller sum would mean new content was taken for old.
  EXPECT_GE(fresh, static_cast<std::int64_t>(appended.size()));
}

// An index of 3 MiB of random bytes cut by the default rule. Nothing is compressed: the stored
// size is just set to the chunk's length plus 9, which the reader has to accept as plausible.
ChunkIndex SampleIndex() {
  ChunkIndex index;
  const TBytes bytes = RandomBytes(3u << 20, 9);
  for (const CutChunk& chunk : Cut(bytes, bytes.size()))
    index.chunks.push_back({chunk.digest, chunk.length, chunk.length + 9});
  index.length = static_cast<std::int64_t>(bytes.size());
  return index;
}

// The span only points into text. A temporary such as frame + "x" may be passed straight into a
// call, as it lives until the full expression ends, but its span must not be kept.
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
  // "chunks/" is seven characters, so the first ten also take in a two-character folder and its
  // slash. A chunk and an index of the same digest must use the same folder name.
  EXPECT_EQ(ChunkStorePath(index.chunks[0].digest).substr(0, 10),
            "chunks/" + ChunkIndexStorePath(index.chunks[0].digest).substr(7, 2) + "/");
}

// Overwrites four bytes in place, lowest byte first: 1024 (0x400) becomes 00 04 00 00. The string
// must already reach at + 4.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ChunkIndexFormat, RefusesWhatCannotBeRight) {
  const ChunkIndex index = SampleIndex();
  const std::string good = WriteChunkIndex(index);
  const std::size_t first = ChunkIndexHeaderSize;
  // spoil edits a copy of the good bytes, and length is the file length the caller claims. A case
  // with an empty spoil is refused for its claimed length alone.
  struct TCase {
    const char* name;
    std::function<void(std::string&)> spoil;
    std::int64_t length;
  };
  // The edits rely on the written layout: version at byte 4, minimum at 8, maximum at 12 and count
  // at 24. In an entry the length follows the 32-byte digest and the compressed size comes 4 bytes
  // later. Moving a field means moving these offsets too, or a case may be refused for another
  // reason than its name says.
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
         // The last entry is used because it may be shorter than the minimum. Taking one byte off
         // it leaves the sum one short of the file length.
         const std::size_t last = b.size() - ChunkIndexEntrySize;
         Put32(b, last + 32, index.chunks.back().length - 1);
       },
       index.length},
      {"too short for a header", [](std::string& b) { b.resize(10); }, index.length},
  };
  for (const TCase& c : cases) {
    // Each case starts from the good bytes again, so faults do not pile up from one case to the
    // next.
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
  // The literal has ten characters with its space, so i % 10 never reaches the terminating zero.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("gatehouse "[i % 10]);
  TZstdCompressor compressor(3);
  // One decompressor serves both inputs. The second must decode right after four refusals on the
  // first, so a failed call has to leave the object usable.
  TZstdDecompressor decompressor;
  // The cast gives both pointers one type, without which the braced list would not compile: data
  // is const and text is not.
  for (const TBytes* input : {&data, static_cast<const TBytes*>(&text)}) {
    const std::string frame = compressor.Compress(*input);
    ASSERT_FALSE(frame.empty());
    EXPECT_LE(frame.size(), CompressedChunkBound(input->size()));
    TBytes out(input->size());
    EXPECT_TRUE(decompressor.Decompress(Bytes(frame), out));
    EXPECT_EQ(out, *input);

    // The size of the output span is the length being claimed, so one byte off either way must be
    // refused, not cut or left partly filled.
    TBytes shorter(input->size() - 1), longer(input->size() + 1);
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame), shorter));
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame), longer));
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame + "x"), out));
    EXPECT_FALSE(decompressor.Decompress(Bytes(frame.substr(0, frame.size() - 1)), out));
  }
  TBytes out(100);
  EXPECT_FALSE(decompressor.Decompress(Bytes(std::string(100, 'z')), out));
}

TEST(ChunkMapFormat, CutsTagsAndReadsWhatItWrites) {
  const TBytes chunk = RandomBytes(100000, 21);
  const std::optional<ChunkMap> map = MapChunk(chunk, 12);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->dataOffset, 12u);
  std::size_t at = 0;
  for (std::size_t i = 0; i < map->blocks.size(); ++i) {
    const ChunkBlock& block = map->blocks[i];
    EXPECT_LE(block.length, BlockRule.max);
    if (i + 1 < map->blocks.size()) {
      EXPECT_GE(block.length, BlockRule.min);
    }
    // The tag is worked out again from the chunk's bytes at the running offset, so a block in the
    // wrong place fails even if its length is allowed.
    EXPECT_EQ(block.tag, BlockTagOf(std::span(chunk).subspan(at, block.length)));
    at += block.length;
  }
  EXPECT_EQ(at, chunk.size());
  // Sizes gather around the average, and an edit moves only the blocks next to it.
  EXPECT_GT(map->blocks.size(), chunk.size() / BlockRule.max * 2);
  EXPECT_LT(map->blocks.size(), chunk.size() / BlockRule.min / 2);
  TBytes edited = chunk;
  // One flipped bit at 30000 and ten bytes inserted at 70000 are two separate edits. Each should
  // renew at least one block, and the limit of 6 leaves room for three per edit.
  edited[30000] ^= 1;
  edited.insert(edited.begin() + 70000, 10, 0x5a);
  std::set<BlockTag> had;
  for (const ChunkBlock& block : map->blocks) had.insert(block.tag);
  const std::optional<ChunkMap> after = MapChunk(edited, 12);
  ASSERT_TRUE(after);
  const auto fresh = std::count_if(after->blocks.begin(), after->blocks.end(),
                                   [&](const ChunkBlock& block) { return !had.contains(block.tag); });
  EXPECT_GE(fresh, 2);
  EXPECT_LE(fresh, 6);

  const std::string written = WriteChunkMap(*map);
  EXPECT_EQ(written.size(), ChunkMapHeaderSize + ChunkMapEntrySize * map->blocks.size());
  EXPECT_LE(written.size(), ChunkMapSizeBound(chunk.size()));
  // The last argument is the size of the stored frame. 12 + chunk.size() is the smallest that can
  // hold the chunk's bytes starting at offset 12.
  const std::optional<ChunkMap> read = ReadChunkMap(Bytes(written), chunk.size(), 12 + chunk.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->dataOffset, 12u);
  ASSERT_EQ(read->blocks.size(), map->blocks.size());
  for (std::size_t i = 0; i < map->blocks.size(); ++i) {
    EXPECT_EQ(read->blocks[i].tag, map->blocks[i].tag);
    EXPECT_EQ(read->blocks[i].length, map->blocks[i].length);
  }

  const Sha256Digest digest = *Sha256Of(chunk);
  const std::string stored = ChunkStorePath(digest);
  // The map lies beside its chunk: the same path with its last four characters replaced by ".map".
  EXPECT_EQ(ChunkMapStorePath(digest), stored.substr(0, stored.size() - 4) + ".map");
}

TEST(ChunkMapFormat, RefusesWhatCannotBeRight) {
  const TBytes chunk = RandomBytes(5000, 22);
  const std::uint32_t length = static_cast<std::uint32_t>(chunk.size());
  const std::string good = WriteChunkMap(*MapChunk(chunk, 9));
  // The chunk's bytes end exactly at the end of its stored frame: the tightest that is right.
  ASSERT_TRUE(ReadChunkMap(Bytes(good), length, 9 + length));
  struct TCase {
    const char* name;
    std::function<void(std::string&)> spoil;
    std::uint32_t chunkLength;
    std::uint32_t compressed;
  };
  // With length 5000 the good frame size is 5009, and 5008 leaves the data one byte too few. An
  // offset of 0xffffffff plus 5000 wraps to 4999 in 32 bits, which would look as if it fitted.
  // Where the lengths do not add up, the frame size grows to 5010 as well, so that the offset
  // still fits and the sum is what fails.
  const std::vector<TCase> cases = {
      {"another magic", [](std::string& b) { b[3] = 'I'; }, length, 9 + length},
      {"another version", [](std::string& b) { b[4] = 2; }, length, 9 + length},
      {"a reserved byte set", [](std::string& b) { b[7] = 1; }, length, 9 + length},
      {"data past the stored chunk", [](std::string&) {}, length, 8 + length},
      {"a data offset that wraps", [](std::string& b) { Put32(b, 8, 0xffffffff); }, length, 9 + length},
      {"a count past what the length allows", [](std::string& b) { Put32(b, 12, 0x7fffffff); }, length,
       9 + length},
      {"cut short", [](std::string& b) { b.resize(b.size() - 1); }, length, 9 + length},
      {"a byte too many", [](std::string& b) { b += '\0'; }, length, 9 + length},
      {"lengths that do not add up", [](std::string&) {}, length + 1, 10 + length},
      {"too short for a header", [](std::string& b) { b.resize(12); }, length, 9 + length},
  };
  for (const TCase& c : cases) {
    std::string bytes = good;
    c.spoil(bytes);
    std::string why;
    EXPECT_FALSE(ReadChunkMap(Bytes(bytes), c.chunkLength, c.compressed, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }

  // Maps at the bounds, made by hand: as many blocks as the shortest allowed leave room for, and one
  // more; a block of nothing; the longest block, and one longer, each adding up.
  struct TBounds {
    std::vector<std::uint16_t> lengths;
    std::uint32_t chunkLength;
    bool right;
  };
  const std::uint16_t most = BlockRule.max;
  // A chunk of 512 bytes may have three blocks but not four, though both lists add up to 512. The
  // same goes for the zero block and the overlong one: their sums are right, so only the rule on
  // the count or on a block's length can refuse them.
  const std::vector<TBounds> bounds = {
      {{1, 1, 510}, 512, true},     {{1, 1, 1, 509}, 512, false},   {{0, 512}, 512, false},
      {{most, 1}, most + 1u, true}, {{most + 1}, most + 1u, false},
  };
  for (const TBounds& b : bounds) {
    ChunkMap map;
    // The tags stay empty, as the reader gets only the map and two sizes and has no chunk bytes to
    // check them against.
    for (const std::uint16_t block : b.lengths) map.blocks.push_back({{}, block});
    EXPECT_EQ(ReadChunkMap(Bytes(WriteChunkMap(map)), b.chunkLength, b.chunkLength).has_value(), b.right)
        << b.lengths.size() << " blocks, the first of " << b.lengths[0];
  }
}

// A frame as the store writes it, or with a checksum as another zstd user might.
std::string Frame(const TBytes& data, bool checksum) {
  if (!checksum) return TZstdCompressor(15).Compress(data);
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 15);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  // zstd needs room for the worst case up front; the string is cut to the size really written
  // afterwards.
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(context.get(), frame.data(), frame.size(), data.data(), data.size());
  // ASSERT cannot be used in a function that returns a value. zstd reports an error as a huge
  // size, so on failure the frame is made empty rather than resized to that number.
  EXPECT_FALSE(ZSTD_isError(size));
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

TEST(ChunkMapFrame, FindsTheChunkInAFrameOfOneRawBlock) {
  // Up to the largest chunk, which is also zstd's largest block.
  for (const std::size_t size : {std::size_t{100000}, std::size_t{128} << 10}) {
    // Random bytes do not shrink, so zstd stores them as a raw block, and the chunk can be found
    // in the frame byte for byte.
    const TBytes chunk = RandomBytes(size, 31);
    for (const bool checksum : {false, true}) {
      const std::string frame = Frame(chunk, checksum);
      const std::optional<std::uint32_t> offset = RawDataOffset(Bytes(frame), size);
      ASSERT_TRUE(offset) << size << " " << checksum;
      // After the chunk's bytes the frame may hold nothing but the optional 4-byte checksum.
      EXPECT_EQ(frame.size(), *offset + size + (checksum ? 4 : 0));
      EXPECT_EQ(0, std::memcmp(frame.data() + *offset, chunk.data(), size));

      EXPECT_FALSE(RawDataOffset(Bytes(frame), size - 1));
      EXPECT_FALSE(RawDataOffset(Bytes(frame), size + 1));
      EXPECT_FALSE(RawDataOffset(Bytes(frame + "x"), size));
      EXPECT_FALSE(RawDataOffset(Bytes(frame.substr(0, frame.size() - 1)), size));
      std::string notLast = frame;
      // A zstd block has a 3-byte header right before its data, and the lowest bit of its first
      // byte marks the last block. Clearing it promises another block that is not there.
      notLast[*offset - 3] &= ~1;
      EXPECT_FALSE(RawDataOffset(Bytes(notLast), size));
    }
  }
}

TEST(ChunkMapFrame, RefusesEveryOtherFrame) {
  TBytes text(100000);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("gatehouse "[i % 10]);
  // A zstd block holds at most 128 KiB (131072 bytes), so 300000 bytes need at least three, and
  // the chunk cannot lie in one piece.
  const TBytes large = RandomBytes(300000, 32);
  std::string skippable = "\x50\x2a\x4d\x18";
  // The explicit length 4 keeps the zero bytes, which would otherwise end the string after its
  // first character. They give the size of "abcd", lowest byte first.
  skippable += std::string("\x04\x00\x00\x00", 4) + "abcd";
  struct TCase {
    const char* name;
    std::string frame;
    std::size_t length;
  };
  // The first three cases state the true length of their content, so it is the kind of frame that
  // must be refused and not a wrong size.
  const std::vector<TCase> cases = {
      {"compressed", Frame(text, false), text.size()},
      {"several blocks", Frame(large, false), large.size()},
      {"skippable", skippable, 4},
      {"nothing", "", 0},
      {"not zstd", std::string(64, 'z'), 40},
  };
  for (const TCase& c : cases) EXPECT_FALSE(RawDataOffset(Bytes(c.frame), c.length)) << c.name;
}

}  // namespace
}  // namespace gatehouse::test
