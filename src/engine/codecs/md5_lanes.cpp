#include "engine/codecs/md5_lanes.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

namespace gatehouse {
namespace {

constexpr std::array<std::uint32_t, 4> Initial = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

constexpr std::uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Vectors of 4, 8 or 16 lanes through the compiler's vector extension; every operation below is
// lane by lane. Values are passed by reference so that no vector crosses a call by value.
// (The attribute is dropped on a dependent type, so each width is spelt out.)
using TVector4 = std::uint32_t __attribute__((vector_size(16)));
using TVector8 = std::uint32_t __attribute__((vector_size(32)));
using TVector16 = std::uint32_t __attribute__((vector_size(64)));
template <std::size_t Width>
struct TVector;
template <>
struct TVector<4> {
  using Type = TVector4;
};
template <>
struct TVector<8> {
  using Type = TVector8;
};
template <>
struct TVector<16> {
  using Type = TVector16;
};

// One of MD5's 64 steps: a := b + ((a + f(b, c, d) + m + k) <<< S), with f the round's function.
// The second round's function is written as a sum of two disjoint masks rather than RFC 1321's
// (b & d) | (c & ~d): only b & d then waits for b.
template <int Round, int S, class V>
[[gnu::always_inline]] inline void Step(V& a, const V& b, const V& c, const V& d, const V& m,
                                        std::uint32_t k) {
  if constexpr (Round == 0) {
    a += d ^ (b & (c ^ d));
  } else if constexpr (Round == 1) {
    a += (c & ~d) + (b & d);
  } else if constexpr (Round == 2) {
    a += b ^ c ^ d;
  } else {
    a += c ^ (b | ~d);
  }
  a += m + k;
  a = (a << S) | (a >> (32 - S));
  a += b;
}

// Two lanes' words in plain registers, a chain of steps each. One chain is one dependent step
// after another and leaves most of a core's arithmetic units idle; a second chain beside it fills
// some of them, so two lanes cost little more than one.
struct TPair {
  std::uint32_t x, y;

  TPair& operator+=(const TPair& q) {
    x += q.x;
    y += q.y;
    return *this;
  }
};
static_assert(sizeof(TPair) == 2 * sizeof(std::uint32_t));

template <int Round, int S>
[[gnu::always_inline]] inline void Step(TPair& a, const TPair& b, const TPair& c, const TPair& d,
                                        const TPair& m, std::uint32_t k) {
  Step<Round, S>(a.x, b.x, c.x, d.x, m.x, k);
  Step<Round, S>(a.y, b.y, c.y, d.y, m.y, k);
}

// Runs one block, whose words are m, through the chaining values a, b, c, d.
template <class V>
[[gnu::always_inline]] inline void Block(V& a, V& b, V& c, V& d, const V* m) {
  const V a0 = a, b0 = b, c0 = c, d0 = d;
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    Step<0, 7>(a, b, c, d, m[i], K[i]);
    Step<0, 12>(d, a, b, c, m[i + 1], K[i + 1]);
    Step<0, 17>(c, d, a, b, m[i + 2], K[i + 2]);
    Step<0, 22>(b, c, d, a, m[i + 3], K[i + 3]);
  }
#pragma GCC unroll 4
  for (int i = 16; i < 32; i += 4) {
    Step<1, 5>(a, b, c, d, m[(5 * i + 1) % 16], K[i]);
    Step<1, 9>(d, a, b, c, m[(5 * i + 6) % 16], K[i + 1]);
    Step<1, 14>(c, d, a, b, m[(5 * i + 11) % 16], K[i + 2]);
    Step<1, 20>(b, c, d, a, m[(5 * i + 16) % 16], K[i + 3]);
  }
#pragma GCC unroll 4
  for (int i = 32; i < 48; i += 4) {
    Step<2, 4>(a, b, c, d, m[(3 * i + 5) % 16], K[i]);
    Step<2, 11>(d, a, b, c, m[(3 * i + 8) % 16], K[i + 1]);
    Step<2, 16>(c, d, a, b, m[(3 * i + 11) % 16], K[i + 2]);
    Step<2, 23>(b, c, d, a, m[(3 * i + 14) % 16], K[i + 3]);
  }
#pragma GCC unroll 4
  for (int i = 48; i < 64; i += 4) {
    Step<3, 6>(a, b, c, d, m[(7 * i) % 16], K[i]);
    Step<3, 10>(d, a, b, c, m[(7 * i + 7) % 16], K[i + 1]);
    Step<3, 15>(c, d, a, b, m[(7 * i + 14) % 16], K[i + 2]);
    Step<3, 21>(b, c, d, a, m[(7 * i + 21) % 16], K[i + 3]);
  }
  a += a0;
  b += b0;
  c += c0;
  d += d0;
}

// The lanes first .. first + Width - 1 as one vector group.
template <std::size_t Width>
[[gnu::always_inline]] inline void CompressGroup(Md5LaneState& state, const std::uint8_t* const* data,
                                                 std::size_t first, std::size_t blocks) {
  using V = typename TVector<Width>::Type;
  static_assert(sizeof(V) == Width * sizeof(std::uint32_t));
  V a, b, c, d;
  std::memcpy(&a, &state.words[0][first], sizeof(V));
  std::memcpy(&b, &state.words[1][first], sizeof(V));
  std::memcpy(&c, &state.words[2][first], sizeof(V));
  std::memcpy(&d, &state.words[3][first], sizeof(V));
  for (std::size_t block = 0; block < blocks; ++block) {
    // The block's words, turned from one row per lane into one vector per word.
    alignas(64) std::uint32_t words[16][Width];
    for (std::size_t lane = 0; lane < Width; ++lane) {
      const std::uint8_t* p = data[first + lane] + block * Md5BlockSize;
      for (int w = 0; w < 16; ++w) std::memcpy(&words[w][lane], p + 4 * w, 4);  // little-endian words
    }
    V m[16];
    std::memcpy(m, words, sizeof(m));
    Block(a, b, c, d, m);
  }
  std::memcpy(&state.words[0][first], &a, sizeof(V));
  std::memcpy(&state.words[1][first], &b, sizeof(V));
  std::memcpy(&state.words[2][first], &c, sizeof(V));
  std::memcpy(&state.words[3][first], &d, sizeof(V));
}

// The lanes named in lanes (one or two), each in a scalar chain of its own.
template <std::size_t Count>
[[gnu::always_inline]] inline void CompressChains(Md5LaneState& state, const std::uint8_t* const* data,
                                                  const std::size_t* lanes, std::size_t blocks) {
  using V = std::conditional_t<Count == 1, std::uint32_t, TPair>;
  static_assert(sizeof(V) == Count * sizeof(std::uint32_t));
  // Lane i's word is the i-th 32 bits of a V.
  const auto word = [](V& v, std::size_t i) { return reinterpret_cast<unsigned char*>(&v) + 4 * i; };
  V h[4];
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t i = 0; i < Count; ++i) std::memcpy(word(h[w], i), &state.words[w][lanes[i]], 4);
  }
  for (std::size_t block = 0; block < blocks; ++block) {
    V m[16];
    for (std::size_t i = 0; i < Count; ++i) {
      const std::uint8_t* p = data[lanes[i]] + block * Md5BlockSize;
      for (int w = 0; w < 16; ++w) std::memcpy(word(m[w], i), p + 4 * w, 4);  // little-endian words
    }
    Block(h[0], h[1], h[2], h[3], m);
  }
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t i = 0; i < Count; ++i) std::memcpy(&state.words[w][lanes[i]], word(h[w], i), 4);
  }
}

// The lanes whose bits are set in chains, two side by side and the odd one alone. One copy for
// every kernel, built for any processor: scalar chains gain nothing from the vector extensions.
[[gnu::noinline]] void CompressScalar(Md5LaneState& state, const std::uint8_t* const* data,
                                      std::uint32_t chains, std::size_t blocks) {
  std::size_t lanes[2];
  std::size_t taken = 0;
  for (std::size_t lane = 0; lane < Md5LaneCount; ++lane) {
    if (((chains >> lane) & 1u) == 0) continue;
    lanes[taken++] = lane;
    if (taken == 2) {
      CompressChains<2>(state, data, lanes, blocks);
      taken = 0;
    }
  }
  if (taken == 1) CompressChains<1>(state, data, lanes, blocks);
}

// All lanes in groups of Width. A group with few active lanes costs more as a vector than its
// lanes do in scalar chains, two side by side and the odd one alone; MinActive is where the
// vector starts to win. Milliseconds of processor time per call with 1 MiB in each active lane
// (bench/micro_bench.cpp, Release, AMD EPYC with AVX2, GCC 12):
//
//   OpenSSL's MD5 of 1 MiB                        1.57
//   one lane, scalar chain                        1.49
//   two lanes, a pair of chains                   1.70
//   three lanes, a pair and one alone             3.21
//   a whole group, 4 wide (SSE2) / 8 wide (AVX2)  2.38 / 3.23, however many lanes are active
//
// So 4 and 8 wide take the vector from three lanes. 16 wide (AVX-512) could not be measured
// here and keeps its earlier threshold of five lanes.
template <std::size_t Width>
[[gnu::always_inline]] inline void CompressAll(Md5LaneState& state, const std::uint8_t* const* data,
                                               std::uint32_t active, std::size_t blocks) {
  constexpr int MinActive = Width == 16 ? 5 : 3;
  std::uint32_t chains = 0;
  for (std::size_t first = 0; first < Md5LaneCount; first += Width) {
    const std::uint32_t group = (active >> first) & ((1u << Width) - 1);
    if (std::popcount(group) >= MinActive) {
      CompressGroup<Width>(state, data, first, blocks);
    } else {
      chains |= group << first;
    }
  }
  if (chains != 0) CompressScalar(state, data, chains, blocks);
}

using TCompress = void (*)(Md5LaneState&, const std::uint8_t* const*, std::uint32_t, std::size_t);

void Compress4(Md5LaneState& state, const std::uint8_t* const* data, std::uint32_t active,
               std::size_t blocks) {
  CompressAll<4>(state, data, active, blocks);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void Compress8(Md5LaneState& state, const std::uint8_t* const* data,
                                       std::uint32_t active, std::size_t blocks) {
  CompressAll<8>(state, data, active, blocks);
}

[[gnu::target("avx512f")]] void Compress16(Md5LaneState& state, const std::uint8_t* const* data,
                                           std::uint32_t active, std::size_t blocks) {
  CompressAll<16>(state, data, active, blocks);
}

// The kernel of each width the processor runs, narrowest first.
std::vector<std::pair<std::size_t, TCompress>> Kernels() {
  __builtin_cpu_init();
  std::vector<std::pair<std::size_t, TCompress>> kernels = {{4, Compress4}};
  if (__builtin_cpu_supports("avx2")) kernels.emplace_back(8, Compress8);
  if (__builtin_cpu_supports("avx512f")) kernels.emplace_back(16, Compress16);
  return kernels;
}
#else
std::vector<std::pair<std::size_t, TCompress>> Kernels() {
  return {{4, Compress4}};
}
#endif

const std::vector<std::pair<std::size_t, TCompress>>& AvailableKernels() {
  static const auto kernels = Kernels();
  return kernels;
}

}  // namespace

void Md5LaneStart(Md5LaneState& state, std::size_t lane) {
  for (std::size_t w = 0; w < 4; ++w) state.words[w][lane] = Initial[w];
}

void Md5LanesCompress(Md5LaneState& state, const std::array<const std::uint8_t*, Md5LaneCount>& data,
                      std::uint32_t active, std::size_t blocks) {
  static const TCompress compress = AvailableKernels().back().second;
  compress(state, data.data(), active, blocks);
}

std::vector<std::size_t> Md5LaneWidths() {
  std::vector<std::size_t> widths;
  for (const auto& kernel : AvailableKernels()) widths.push_back(kernel.first);
  return widths;
}

void Md5LanesCompressWidth(std::size_t width, Md5LaneState& state,
                           const std::array<const std::uint8_t*, Md5LaneCount>& data, std::uint32_t active,
                           std::size_t blocks) {
  for (const auto& kernel : AvailableKernels()) {
    if (kernel.first == width) kernel.second(state, data.data(), active, blocks);
  }
}

std::size_t Md5Pad(std::uint8_t* tail, std::uint64_t totalBytes) {
  const std::size_t used = totalBytes % Md5BlockSize;
  const std::size_t size = used < 56 ? Md5BlockSize : 2 * Md5BlockSize;
  tail[used] = 0x80;
  std::memset(tail + used + 1, 0, size - used - 1 - 8);
  const std::uint64_t bits = totalBytes * 8;
  for (int i = 0; i < 8; ++i) tail[size - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return size;
}

Md5Digest Md5LaneDigest(const Md5LaneState& state, std::size_t lane) {
  Md5Digest digest{};
  for (std::size_t w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i)
      digest[4 * w + i] = static_cast<std::uint8_t>(state.words[w][lane] >> (8 * i));
  }
  return digest;
}

}  // namespace gatehouse
