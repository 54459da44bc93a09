// gatehouse_bench_tree DIR COUNT MIN_BYTES MAX_BYTES [SEED]
// Writes COUNT files of MIN..MAX bytes (uniformly) below DIR, 100 to a folder, whose contents
// compress about 3:1 with bzip2 (six symbols drawn at random), like real game data does.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Xorshift generator: each value depends only on the one before, so equal seeds and arguments give
// the same tree. The state must not be zero, since shifts and xors would keep it zero forever.
struct TRandom {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

void Fill(TRandom& rng, std::vector<char>& buffer, std::size_t n) {
  static constexpr char Symbols[] = "etaoin";
  std::size_t i = 0;
  while (i < n) {
    std::uint64_t x = rng.Next();
    // One draw yields 24 base-6 digits: 6^24 is about 4.7e18 and fits in 64 bits, while 6^25 does
    // not.
    for (int k = 0; k < 24 && i < n; ++k, x /= 6) buffer[i++] = Symbols[x % 6];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: gatehouse_bench_tree DIR COUNT MIN_BYTES MAX_BYTES [SEED]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const long count = std::atol(argv[2]);
  const std::uint64_t min = std::strtoull(argv[3], nullptr, 10);
  const std::uint64_t max = std::strtoull(argv[4], nullptr, 10);
  // Setting the low bit keeps the state nonzero even for seed 0; it also makes seeds 4 and 5
  // produce the same tree.
  TRandom rng{argc > 5 ? std::strtoull(argv[5], nullptr, 10) | 1 : 0x9E3779B97F4A7C15ull};
  std::vector<char> buffer(1 << 20);
  for (long n = 0; n < count; ++n) {
    const std::filesystem::path folder = dir / ("d" + std::to_string(n / 100));
    std::filesystem::create_directories(folder);
    // Both ends are included: 10 and 12 give 10 + (0..2). When max is not above min, every file
    // gets min bytes.
    std::uint64_t size = min + (max > min ? rng.Next() % (max - min + 1) : 0);
    std::ofstream out(folder / ("f" + std::to_string(n) + ".dat"), std::ios::binary | std::ios::trunc);
    while (size > 0) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
      Fill(rng, buffer, piece);
      out.write(buffer.data(), static_cast<std::streamsize>(piece));
      size -= piece;
    }
    // A stream's failure sticks, so a failed open also shows up here.
    if (!out) {
      std::fprintf(stderr, "cannot write below %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
