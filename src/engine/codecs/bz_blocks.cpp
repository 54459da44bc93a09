#include "engine/codecs/bz_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace gatehouse {
namespace {

constexpr std::uint64_t Mask48 = (std::uint64_t{1} << 48) - 1;
constexpr unsigned PieceHeaderBits = 48 + 32;  // marker and CRC

// count (<= 32) bits of src from bit offset; bytes from endByte on read as zero.
std::uint32_t ReadBits(const unsigned char* src, std::size_t endByte, std::uint64_t offset, unsigned count) {
  std::uint64_t word = 0;
  const std::size_t first = offset / 8;
  for (std::size_t k = 0; k < 5; ++k) word = (word << 8) | (first + k < endByte ? src[first + k] : 0);
  word <<= 24 + offset % 8;  // the wanted bits at the top of 64
  return count == 0 ? 0 : static_cast<std::uint32_t>(word >> (64 - count));
}

// The 32 bits before the newest byte lie inside any marker that ends in that byte, and take one of
// sixteen values (two markers, eight shifts): a bit set by their top halves lets most bytes pass
// with one look-up.
constexpr auto MarkerFilter = [] {
  std::array<std::uint64_t, 1024> bits{};
  for (const std::uint64_t marker : {BzBlockMagic, BzEndMagic})
    for (unsigned s = 0; s < 8; ++s) {
      const auto top = static_cast<std::uint32_t>((marker >> (24 - s)) & 0xFFFF);
      bits[top / 64] |= std::uint64_t{1} << (top % 64);
    }
  return bits;
}();

bool MayEndMarker(std::uint64_t window) {
  const auto top = static_cast<std::uint32_t>((window >> 24) & 0xFFFF);
  return (MarkerFilter[top / 64] >> (top % 64)) & 1;
}

// bzip2's CRC: CRC-32 taken most significant bit first.
constexpr auto CrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}();

std::uint32_t CrcStep(std::uint32_t crc, unsigned char byte) {
  return (crc << 8) ^ CrcTable[(crc >> 24) ^ byte];
}

// The CRC register v after four zero bytes, a linear map of v.
std::uint32_t FourZeroBytes(std::uint32_t v) {
  for (int k = 0; k < 4; ++k) v = CrcStep(v, 0);
  return v;
}

// The v with FourZeroBytes(v) == target: the map's columns reduced to unit vectors by Gaussian
// elimination, each remembering which inputs it is made of.
std::uint32_t UndoFourZeroBytes(std::uint32_t target) {
  std::array<std::uint32_t, 32> column{}, source{};
  for (unsigned i = 0; i < 32; ++i) {
    column[i] = FourZeroBytes(std::uint32_t{1} << i);
    source[i] = std::uint32_t{1} << i;
  }
  for (unsigned row = 0; row < 32; ++row) {
    const std::uint32_t bit = std::uint32_t{1} << (31 - row);
    unsigned pivot = row;
    while (pivot < 32 && (column[pivot] & bit) == 0) ++pivot;
    if (pivot == 32) throw std::logic_error("bzip2's CRC map is not invertible");
    std::swap(column[pivot], column[row]);
    std::swap(source[pivot], source[row]);
    for (unsigned k = 0; k < 32; ++k)
      if (k != row && (column[k] & bit) != 0) {
        column[k] ^= column[row];
        source[k] ^= source[row];
      }
  }
  // Now column[row] is the unit vector of bit 31 - row.
  std::uint32_t result = 0;
  for (unsigned row = 0; row < 32; ++row)
    if (((target >> (31 - row)) & 1) != 0) result ^= source[row];
  return result;
}

// data compressed at level 1 into out (which has room for all of it), or false. Called from here
// rather than through BZ2_bzBuffToBuffCompress, BZ2_bzCompressInit can be wrapped at link time to
// give libbz2 another allocator, as the fuzz target does to keep its tables across inputs.
bool CompressSmall(const std::vector<unsigned char>& data, std::vector<char>& out, unsigned& length) {
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 1, 0, 0) != BZ_OK) return false;
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  stream.avail_in = static_cast<unsigned>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<unsigned>(out.size());
  const int result = BZ2_bzCompress(&stream, BZ_FINISH);
  length = static_cast<unsigned>(out.size()) - stream.avail_out;
  BZ2_bzCompressEnd(&stream);
  return result == BZ_STREAM_END;
}

}  // namespace

TBzPiece BzBlockWithCrc(std::uint32_t crc, unsigned residue, std::size_t& outputSize) {
  // Fillers of growing length change the block's bit length until it has the wanted residue.
  for (std::size_t filler = 0; filler < 256; ++filler) {
    std::vector<unsigned char> data(filler + 4);
    std::uint32_t reg = 0xFFFFFFFF;
    for (std::size_t i = 0; i < filler; ++i)
      reg = CrcStep(reg, data[i] = static_cast<unsigned char>(i * 37 + 11));
    // Four bytes that take the register to the CRC (bzip2 stores the register inverted).
    const std::uint32_t last = reg ^ UndoFourZeroBytes(~crc);
    for (unsigned k = 0; k < 4; ++k) data[filler + k] = static_cast<unsigned char>(last >> (24 - 8 * k));
    std::vector<char> packed(data.size() + 600);
    unsigned length = 0;
    if (!CompressSmall(data, packed, length)) continue;
    TBzBlockScanner scanner;
    const auto* in = reinterpret_cast<const unsigned char*>(packed.data());
    std::size_t left = length;
    if (scanner.Scan(in, left) != TBzBlockScanner::TEvent::End) continue;
    TBzPiece piece = scanner.TakePiece();
    if (piece.Bits() % 8 == residue % 8 && piece.Crc() == crc) {
      outputSize = data.size();
      return piece;
    }
  }
  throw std::logic_error("no bzip2 block with the wanted CRC");
}

TBitWriter::TBitWriter(std::vector<unsigned char>& out, std::uint64_t bits) : FOut(out) {
  if (bits % 8 != 0) {
    // The last partial byte goes back into the accumulator.
    FCount = bits % 8;
    FAccumulator = out.at(bits / 8) >> (8 - FCount);
  }
  FOut.resize(bits / 8);
}

void TBitWriter::Put(std::uint32_t value, unsigned count) {
  if (count == 0) return;
  const std::uint64_t bits = count == 32 ? value : (value & ((std::uint32_t{1} << count) - 1));
  FAccumulator = (FAccumulator << count) | bits;
  FCount += count;
  while (FCount >= 8) {
    FCount -= 8;
    FOut.push_back(static_cast<unsigned char>(FAccumulator >> FCount));
  }
}

void TBitWriter::Append(const unsigned char* src, std::uint64_t bitOffset, std::uint64_t bitCount) {
  const std::size_t endByte = (bitOffset + bitCount + 7) / 8;
  if (FCount == 0 && bitCount >= 64) {
    // Whole bytes at once, each from two source bytes.
    const std::size_t bytes = bitCount / 8;
    const std::size_t at = FOut.size();
    FOut.resize(at + bytes);
    unsigned char* out = FOut.data() + at;
    const unsigned char* in = src + bitOffset / 8;
    const unsigned shift = bitOffset % 8;
    if (shift == 0) {
      std::memcpy(out, in, bytes);
    } else {
      for (std::size_t k = 0; k < bytes; ++k)
        out[k] = static_cast<unsigned char>((in[k] << shift) | (in[k + 1] >> (8 - shift)));
    }
    bitOffset += bytes * 8;
    bitCount -= bytes * 8;
  }
  while (bitCount > 0) {
    const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(bitCount, 32));
    Put(ReadBits(src, endByte, bitOffset, n), n);
    bitOffset += n;
    bitCount -= n;
  }
}

void TBitWriter::Flush() {
  if (FCount > 0) Put(0, 8 - FCount);
}

std::uint64_t MaxBzPieceBits(int level) {
  const std::uint64_t symbols = static_cast<std::uint64_t>(level) * 100000 + 1;
  const std::uint64_t tables = 6 * (5 + 258 * 41), selectors = 32767 * 7;
  return PieceHeaderBits + 1 + 24 + 16 + 256 + 3 + 15 + selectors + tables + symbols * 20;
}

TBzPiece::TBzPiece(int level, const unsigned char* src, std::uint64_t bitOffset, std::uint64_t bitCount)
    : FBits(bitCount), FLevel(level) {
  FStream.reserve(bitCount / 8 + 24);
  FStream = {'B', 'Z', 'h', static_cast<unsigned char>('0' + level)};
  TBitWriter writer(FStream);
  writer.Append(src, bitOffset, bitCount);
  writer.Flush();
  Seal();
}

void TBzPiece::Seal() {
  // The end marker goes right after the piece's last bit, over the padding.
  const std::uint64_t end = 32 + FBits;
  FStream.resize((end + 7) / 8);
  FCrc = FBits >= PieceHeaderBits ? ReadBits(FStream.data(), FStream.size(), 32 + 48, 32) : 0;
  TBitWriter writer(FStream, end);
  writer.Put(static_cast<std::uint32_t>(BzEndMagic >> 32), 16);
  writer.Put(static_cast<std::uint32_t>(BzEndMagic), 32);
  writer.Put(FCrc, 32);
  writer.Flush();
}

void TBzPiece::Join(const TBzPiece& next) {
  TBitWriter writer(FStream, 32 + FBits);
  writer.Append(next.FStream.data(), 32, next.FBits);
  writer.Flush();
  FBits += next.FBits;
  FEndBit = next.FEndBit;
  FJoins += next.FJoins + 1;
  Seal();
}

bool TBzPiece::Overran(const TBzDecompressor& decoder) const {
  return FBits < PieceHeaderBits || static_cast<std::uint64_t>(decoder.TotalIn()) * 8 > 32 + FBits;
}

bool TBzPiece::ReadPast(const TBzDecompressor& decoder) const {
  return static_cast<std::uint64_t>(decoder.TotalIn()) * 8 >= 32 + FBits + 8;
}

TBzBlockScanner::TEvent TBzBlockScanner::Fail(int error) {
  FState = TState::Failed;
  FError = error;
  FBuffer.clear();
  FBuffer.shrink_to_fit();
  return TEvent::Error;
}

TBzBlockScanner::TEvent TBzBlockScanner::Scan(const unsigned char*& data, std::size_t& size) {
  if (FState == TState::Failed) return TEvent::Error;
  if (FState == TState::Handed) return TEvent::Long;
  if (FState == TState::Ended) return TEvent::End;
  std::size_t i = 0;
  std::size_t kept = 0;  // data[kept, i) still to be appended to FBuffer
  TEvent event = TEvent::NeedInput;
  const auto taken = [&] {
    data += i;
    size -= i;
  };
  while (i < size && event == TEvent::NeedInput) {
    const unsigned char byte = data[i++];
    FWindow = (FWindow << 8) | byte;
    ++FTotalIn;
    switch (FState) {
      case TState::Header: {
        static constexpr char Magic[] = "BZh";
        const std::int64_t at = FTotalIn - 1 - FStreamStart;
        if (at < 3 ? byte != static_cast<unsigned char>(Magic[at]) : (byte < '1' || byte > '9'))
          return taken(), Fail(BZ_DATA_ERROR_MAGIC);
        if (at == 3) {
          FLevel = byte - '0';
          FState = TState::FirstMarker;
        }
        kept = i;
        break;
      }
      case TState::FirstMarker:
        if (FTotalIn == FMarkerEnd) {
          // The stream's first marker follows its header directly.
          const std::uint64_t marker = (FWindow >> FMarkerSlack) & Mask48;
          if (marker == BzBlockMagic) {
            FState = TState::Blocks;
          } else if (marker == BzEndMagic) {
            FState = TState::EndCrc;  // an empty stream
          } else {
            return taken(), Fail(BZ_DATA_ERROR);
          }
          FBuffer.insert(FBuffer.end(), data + kept, data + i);
          kept = i;
          FPieceStart = FCut = FBuffer.size() * 8 - 48 - FMarkerSlack;
        }
        break;
      case TState::Blocks: {
        const std::uint64_t bits = (FBuffer.size() + (i - kept)) * 8;
        // Markers ending in this byte, earliest first; a piece holds at least one bit past its own.
        for (unsigned s = MayEndMarker(FWindow) ? 8 : 0; s-- > 0;) {
          if (bits < 48 + s + FPieceStart + 1) continue;
          const std::uint64_t marker = (FWindow >> s) & Mask48;
          if (marker != BzBlockMagic && marker != BzEndMagic) continue;
          FCut = bits - 48 - s;
          if (marker == BzBlockMagic) {
            event = TEvent::Piece;
          } else {
            FState = TState::EndCrc;
          }
          break;
        }
        if (event == TEvent::NeedInput && FState == TState::Blocks &&
            bits - FPieceStart > MaxBzPieceBits(FLevel) + 48)
          event = TEvent::Long;
        break;
      }
      case TState::EndCrc: {
        const std::uint64_t bits = (FBuffer.size() + (i - kept)) * 8;
        if (bits >= FCut + 80) {
          FBuffer.insert(FBuffer.end(), data + kept, data + i);
          kept = i;
          FStoredCrc = ReadBits(FBuffer.data(), FBuffer.size(), FCut + 48, 32);
          FState = TState::Ended;
          event = TEvent::End;
        }
        break;
      }
      case TState::Ended:
      case TState::Failed:
      case TState::Handed:
        break;
    }
  }
  FBuffer.insert(FBuffer.end(), data + kept, data + i);
  taken();
  return event;
}

void TBzBlockScanner::ResumeAt(int level, std::uint64_t bit) {
  *this = TBzBlockScanner();
  FLevel = level;
  FState = TState::FirstMarker;
  FTotalIn = static_cast<std::int64_t>(bit / 8);
  FMarkerEnd = static_cast<std::int64_t>((bit + 48 + 7) / 8);
  FMarkerSlack = static_cast<unsigned>(FMarkerEnd * 8 - static_cast<std::int64_t>(bit + 48));
}

void TBzBlockScanner::StartStreamAt(std::int64_t byte) {
  *this = TBzBlockScanner();
  FTotalIn = FStreamStart = byte;
  FMarkerEnd = byte + 10;
}

TBzPiece TBzBlockScanner::TakeTail() {
  const std::uint64_t start = FState == TState::Blocks ? FPieceStart : FCut;
  const std::uint64_t bits = FBuffer.size() * 8 > start ? FBuffer.size() * 8 - start : 0;
  TBzPiece tail(FLevel > 0 ? FLevel : 9, FBuffer.data(), start, bits);
  tail.SetEndBit(static_cast<std::uint64_t>(FTotalIn) * 8);
  FState = TState::Handed;
  FBuffer.clear();
  FBuffer.shrink_to_fit();
  return tail;
}

TBzPiece TBzBlockScanner::TakePiece() {
  TBzPiece piece;
  if (FCut > FPieceStart) piece = TBzPiece(FLevel, FBuffer.data(), FPieceStart, FCut - FPieceStart);
  // Where the piece ends in the whole stream: FBuffer holds its last bytes taken.
  piece.SetEndBit(static_cast<std::uint64_t>(FTotalIn - static_cast<std::int64_t>(FBuffer.size())) * 8 +
                  FCut);
  if (FState == TState::Blocks) {
    // The marker just found starts the next piece; the bytes before it go.
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FCut / 8));
    FPieceStart = FCut = FCut % 8;
  }
  return piece;
}

TBzPiece TBzBlockScanner::TakeRest() const {
  if (FLevel == 0 || FBuffer.size() * 8 <= FPieceStart)
    return TBzPiece(FLevel > 0 ? FLevel : 9, nullptr, 0, 0);
  return TBzPiece(FLevel, FBuffer.data(), FPieceStart, FBuffer.size() * 8 - FPieceStart);
}

void TBzBlockScanner::ResumeAfterFalseEnd() {
  if (FState != TState::Ended) return;
  FState = TState::Blocks;
  FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FCut / 8));
  FPieceStart = FCut = FCut % 8;
}

}  // namespace gatehouse
