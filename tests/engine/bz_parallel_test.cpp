#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "engine/bz_parallel.h"
#include "engine/bz_stream.h"
#include "engine_fixture.h"

namespace gatehouse::test {
namespace {

struct TDecoded {
  int result = BZ_OK;  // BZ_STREAM_END, BZ_OK for a stream cut short, or the error
  std::string output;
  std::size_t taken = 0;
};

// What libbz2 alone makes of the bytes, fed at once as the payload writer does.
TDecoded Serial(std::string_view bytes) {
  TDecoded d;
  TBzDecompressor bz;
  d.result = bz.Start();
  bz.SetInput(bytes.data(), static_cast<unsigned>(bytes.size()));
  std::string buffer(1 << 16, '\0');
  while (d.result == BZ_OK) {
    unsigned produced = 0;
    d.result = bz.Step(buffer.data(), static_cast<unsigned>(buffer.size()), produced);
    d.output.append(buffer.data(), produced);
    if (d.result == BZ_OK && produced == 0 && bz.PendingInput() == 0) break;
  }
  d.taken = static_cast<std::size_t>(bz.TotalIn());
  return d;
}

// The bytes fed in chunks of the given size, then Finish when the stream has not ended.
TDecoded Parallel(std::string_view bytes, std::size_t chunk = 64 << 10, unsigned threads = 2) {
  TDecoded d;
  TBzParallelDecoder decoder(
      [&](const char* data, std::size_t size) {
        d.output.append(data, size);
        return true;
      },
      threads);
  for (std::size_t at = 0; at < bytes.size() && d.result == BZ_OK; at += chunk) {
    std::size_t taken = 0;
    const std::string_view piece = bytes.substr(at, chunk);
    d.result = decoder.Feed(piece.data(), piece.size(), taken);
    d.taken += taken;
    if (d.result == BZ_OK) {
      EXPECT_EQ(taken, piece.size());
    }
  }
  if (d.result == BZ_OK) d.result = decoder.Finish();
  EXPECT_EQ(decoder.TotalIn(), static_cast<std::int64_t>(d.taken));
  return d;
}

// A real process's output for the input: `command` reads standard input.
std::string RunTool(const std::string& command, std::string_view input) {
  TSandbox sandbox;
  WriteAll(sandbox / "in", input);
  const std::string line = command + " < '" + (sandbox / "in").string() + "'";
  std::FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[1 << 16];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return out;
}

// Words from a small vocabulary: compresses about 3:1, like game data.
std::string Text(std::size_t size, unsigned seed) {
  static const char* const Words[] = {"castle ", "sword ", "of ", "the ",  "dragon\n", "gold ",
                                      "quest ",  "level ", "42 ", "mana ", "{x: 7} ",  "shield "};
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out += Words[random() % std::size(Words)];
  out.resize(size);
  return out;
}

std::string Random(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Long runs of varying lengths and bytes: each block of them decodes to many times its size.
std::string Runs(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out.append(1000 + random() % 200000, static_cast<char>(random() % 4));
  out.resize(size);
  return out;
}

// Bit positions where the 48-bit value occurs in bytes, at any alignment.
std::vector<std::size_t> Occurrences(std::string_view bytes, std::uint64_t marker) {
  std::vector<std::size_t> at;
  std::uint64_t window = 0;
  for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    window = ((window << 1) | ((static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1)) &
             ((std::uint64_t{1} << 48) - 1);
    if (bit >= 47 && window == marker) at.push_back(bit - 47);
  }
  return at;
}

std::string FlipBit(std::string bytes, std::size_t bit) {
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (0x80 >> (bit % 8)));
  return bytes;
}

struct ToolCase {
  const char* name;
  const char* command;
  std::string (*content)(std::size_t, unsigned);
  std::size_t size;
};

class BzParallelTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(BzParallelTools, DecodesMultiBlockStreamsByteForByte) {
  const ToolCase& c = GetParam();
  const std::string content = c.content(c.size, 7);
  const std::string packed = RunTool(c.command, content);
  ASSERT_GT(Occurrences(packed, BzBlockMagic).size(), 2u) << "want several blocks";
  for (const unsigned threads : {1u, 3u}) {
    const TDecoded d = Parallel(packed, 100000, threads);
    EXPECT_EQ(d.result, BZ_STREAM_END) << threads;
    EXPECT_EQ(d.taken, packed.size());
    EXPECT_TRUE(d.output == content) << "threads " << threads << ": " << d.output.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, BzParallelTools,
    ::testing::Values(ToolCase{"bzip2_1_text", "bzip2 -1 -c", Text, 1500000},
                      ToolCase{"bzip2_9_text", "bzip2 -9 -c", Text, 3000000},
                      ToolCase{"lbzip2_text", "lbzip2 -9 -n 2 -c", Text, 3000000},
                      ToolCase{"lbzip2_1_random", "lbzip2 -1 -n 2 -c", Random, 500000},
                      ToolCase{"bzip2_9_random", "bzip2 -9 -c", Random, 2000000},
                      ToolCase{"bzip2_1_runs", "bzip2 -1 -c", Runs, 30000000},
                      // One byte: each block of 900k holds 45 MB, far past what a block may buffer.
                      ToolCase{"bzip2_9_one_byte", "bzip2 -9 -c",
                               [](std::size_t size, unsigned) { return std::string(size, 'z'); }, 100000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BzParallel, AnyChunkingGivesTheSameOutput) {
  const std::string content = Text(450000, 3);
  const std::string packed = Bz2(content, 1);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, packed.size()}) {
    const TDecoded d = Parallel(packed, chunk);
    EXPECT_EQ(d.result, BZ_STREAM_END) << chunk;
    EXPECT_TRUE(d.output == content) << chunk;
  }
}

TEST(BzParallel, TakesTheStreamUpToItsLastByteOnly) {
  const std::string first = Bz2(Text(250000, 1), 1), second = Bz2("next payload");
  for (const std::string& head : {first, Bz2(""), Bz2("one block")}) {
    const TDecoded d = Parallel(head + second, 5000);
    EXPECT_EQ(d.result, BZ_STREAM_END);
    EXPECT_EQ(d.taken, head.size());
    EXPECT_EQ(d.output, Serial(head).output);
  }
  // An ended decoder takes nothing more; Reset makes it ready for the next stream.
  std::string out;
  TBzParallelDecoder decoder(
      [&](const char* data, std::size_t size) { return out.append(data, size), true; });
  std::size_t taken = 0;
  const std::string both = Bz2("a") + second;
  EXPECT_EQ(decoder.Feed(both.data(), both.size(), taken), BZ_STREAM_END);
  EXPECT_EQ(decoder.Feed(both.data() + taken, both.size() - taken, taken), BZ_STREAM_END);
  EXPECT_EQ(taken, 0u);
  decoder.Reset();
  EXPECT_EQ(decoder.Feed(second.data(), second.size(), taken), BZ_STREAM_END);
  EXPECT_EQ(out, "anext payload");
}

// Every class of position in a stream of three blocks, damaged and cut: the same result as libbz2
// alone (the output may stop earlier: a block is handed on only once it is checked).
TEST(BzParallel, DamagedOrCutStreamsFailAsTheSerialDecoderDoes) {
  const std::string packed = Bz2(Text(250000, 5), 1);
  const auto blocks = Occurrences(packed, BzBlockMagic);
  const auto ends = Occurrences(packed, BzEndMagic);
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(ends.size(), 1u);
  const std::size_t end = ends[0];
  const std::vector<std::pair<const char*, std::size_t>> bits = {
      {"header B", 0},
      {"header level", 3 * 8 + 2},
      {"first marker", blocks[0] + 5},
      {"first CRC", blocks[0] + 48 + 3},
      {"first data", blocks[0] + 48 + 32 + 2000},
      {"second marker", blocks[1] + 20},
      {"second CRC", blocks[1] + 48 + 31},
      {"second data", (blocks[1] + blocks[2]) / 2},
      {"last data", blocks[2] + 48 + 32 + 500},
      {"end marker", end + 1},
      {"combined CRC", end + 48 + 9},
  };
  for (const auto& [name, bit] : bits) {
    const std::string damaged = FlipBit(packed, bit);
    const TDecoded serial = Serial(damaged), parallel = Parallel(damaged, 3000);
    EXPECT_NE(serial.result, BZ_STREAM_END) << name;
    EXPECT_EQ(parallel.result, serial.result) << "damaged " << name;
    EXPECT_EQ(serial.output.compare(0, parallel.output.size(), parallel.output), 0) << name;

    const std::string cut = packed.substr(0, bit / 8 + 1);
    EXPECT_EQ(Parallel(cut, 3000).result, Serial(cut).result) << "cut in " << name;
  }
  // Cut after a damaged block: its CRC fails although the stream never ends.
  const std::string damagedCut = FlipBit(packed, blocks[1] + 3000).substr(0, blocks[2] / 8 + 100);
  EXPECT_EQ(Serial(damagedCut).result, BZ_DATA_ERROR);
  EXPECT_EQ(Parallel(damagedCut).result, BZ_DATA_ERROR);
}

// A block's header lists the byte values it uses as a bitmap of 16-bit words, written as they are:
// a block whose byte values spell a marker across three of those words carries that marker inside
// its data, at a bit position of its own.
std::string SpellingMarker(std::uint64_t marker, std::size_t size) {
  std::uint16_t words[16];
  for (auto& w : words) w = 0x8000;  // one value per range: every range used, so every word written
  words[5] = static_cast<std::uint16_t>(marker >> 32);
  words[6] = static_cast<std::uint16_t>(marker >> 16);
  words[7] = static_cast<std::uint16_t>(marker);
  std::string alphabet;
  for (int range = 0; range < 16; ++range)
    for (int j = 0; j < 16; ++j)
      if (words[range] & (0x8000 >> j)) alphabet += static_cast<char>(range * 16 + j);
  std::mt19937 random(11);
  std::string out(size, '\0');
  for (char& c : out) c = alphabet[random() % alphabet.size()];
  return out;
}

TEST(BzParallel, MarkersInsideBlockDataAreNotBoundaries) {
  for (const std::uint64_t marker : {BzBlockMagic, BzEndMagic}) {
    const std::string content = SpellingMarker(marker, 350000);
    const std::string packed = Bz2(content, 1);
    // Each of the four blocks holds the marker in its header once, besides the real markers.
    ASSERT_EQ(Occurrences(packed, marker).size(), marker == BzBlockMagic ? 8u : 5u);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{1000}, packed.size()}) {
      const TDecoded d = Parallel(packed, chunk);
      EXPECT_EQ(d.result, BZ_STREAM_END) << chunk;
      EXPECT_EQ(d.taken, packed.size()) << chunk;
      EXPECT_TRUE(d.output == content) << chunk;
    }
    // Cut after the false end marker of the first block: not taken for the stream's end.
    const std::string cut = packed.substr(0, packed.size() / 8);
    EXPECT_EQ(Parallel(cut).result, Serial(cut).result);
  }
}

// A stream taken up again at any block boundary it reported decodes to the rest of its output,
// checked against the combined CRC as a whole stream is.
TEST(BzParallel, ResumesAtEveryCheckpoint) {
  for (const std::string& content : {Text(450000, 3), SpellingMarker(BzBlockMagic, 350000)}) {
    const std::string packed = Bz2(content, 1);
    std::vector<std::pair<TBzParallelDecoder::TCheckpoint, std::size_t>> checkpoints;
    std::size_t decoded = 0;
    TBzParallelDecoder whole([&](const char*, std::size_t size) { return (decoded += size), true; }, 2);
    whole.SetCheckpointSink([&](const auto& at) { checkpoints.emplace_back(at, decoded); });
    std::size_t taken = 0;
    ASSERT_EQ(whole.Feed(packed.data(), packed.size(), taken), BZ_STREAM_END);
    ASSERT_EQ(checkpoints.size(), (content.size() + 99999) / 100000);  // one per block of 100 kB

    for (const auto& [at, offset] : checkpoints) {
      for (const bool rightCrc : {true, false}) {
        TDecoded d;
        TBzParallelDecoder rest(
            [&](const char* data, std::size_t size) { return d.output.append(data, size), true; }, 2);
        auto from = at;
        if (!rightCrc) from.combinedCrc ^= 1;
        rest.Resume(from);
        const std::string_view tail = std::string_view(packed).substr(from.bit / 8);
        for (std::size_t i = 0; i < tail.size() && d.result == BZ_OK; i += 1000)
          d.result = rest.Feed(tail.data() + i, std::min<std::size_t>(1000, tail.size() - i), taken);
        if (!rightCrc) {
          EXPECT_EQ(d.result, BZ_DATA_ERROR) << at.bit;
          continue;
        }
        EXPECT_EQ(d.result, BZ_STREAM_END) << at.bit;
        EXPECT_EQ(rest.TotalIn(), static_cast<std::int64_t>(packed.size()));
        EXPECT_TRUE(d.output == content.substr(offset)) << at.bit;
      }
    }
  }
}

TEST(BzParallel, ASinkThatRefusesStopsTheStream) {
  const std::string packed = Bz2(Text(300000, 2), 1);
  int calls = 0;
  TBzParallelDecoder decoder([&](const char*, std::size_t) { return ++calls < 2; });
  std::size_t taken = 0;
  EXPECT_EQ(decoder.Feed(packed.data(), packed.size(), taken), TBzParallelDecoder::SinkRefused);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(decoder.Finish(), TBzParallelDecoder::SinkRefused);
}

}  // namespace
}  // namespace gatehouse::test
