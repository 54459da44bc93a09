#pragma once
// MD5 of up to sixteen independent messages at once, one per lane of the processor's vector unit.
// One MD5 is a chain of dependent steps that keeps a core's arithmetic mostly idle; sixteen chains
// side by side fill it, so many files are digested several times faster than one after another.
// The widest vector unit the processor offers is chosen once, at the first call. Lanes too few
// to pay for a vector run as scalar chains, two side by side: a large file left alone costs what
// one MD5 does, not a whole vector's work.
//
// The caller owns the messages and their padding: it feeds whole 64-byte blocks, and ends each
// message with the blocks that Md5Pad writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/file.h"

namespace gatehouse {

inline constexpr std::size_t Md5LaneCount = 16;
inline constexpr std::size_t Md5BlockSize = 64;
// The most bytes Md5Pad writes.
inline constexpr std::size_t Md5PadMax = 2 * Md5BlockSize;

// The chaining values of every lane, word by word (a of each lane, then b, ...).
struct Md5LaneState {
  alignas(64) std::array<std::array<std::uint32_t, Md5LaneCount>, 4> words;
};

// Puts lane's chaining value to MD5's initial one.
void Md5LaneStart(Md5LaneState& state, std::size_t lane);

// Runs blocks 64-byte blocks through every lane whose bit is set in active: lane i reads
// blocks * 64 bytes from data[i]. The other lanes' data pointers must still be readable for as
// many bytes; their chaining values become meaningless.
void Md5LanesCompress(Md5LaneState& state, const std::array<const std::uint8_t*, Md5LaneCount>& data,
                      std::uint32_t active, std::size_t blocks);

// The group widths this processor can run, narrowest first: 4 always, 8 with AVX2, 16 with AVX-512.
// Md5LanesCompress uses the widest.
std::vector<std::size_t> Md5LaneWidths();
// Md5LanesCompress with groups of width lanes, one of Md5LaneWidths(): lets each be tested.
void Md5LanesCompressWidth(std::size_t width, Md5LaneState& state,
                           const std::array<const std::uint8_t*, Md5LaneCount>& data, std::uint32_t active,
                           std::size_t blocks);

// Writes MD5's padding for a message of totalBytes whose last totalBytes % 64 bytes start at
// tail; returns how many bytes the tail then holds (64 or 128). tail must have room for Md5PadMax.
std::size_t Md5Pad(std::uint8_t* tail, std::uint64_t totalBytes);

// The digest of a lane whose message has been fed whole, padding included.
Md5Digest Md5LaneDigest(const Md5LaneState& state, std::size_t lane);

}  // namespace gatehouse
