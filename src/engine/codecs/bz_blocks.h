#pragma once
// The block structure of a bzip2 stream, read at bit level, so that its blocks can be decoded apart.
//
// A stream is "BZh" and a level digit, then blocks, each opening with the 48-bit marker
// 0x314159265359 and its 32-bit CRC at any bit position, then the 48-bit end marker
// 0x177245385090, the 32-bit combined CRC and padding to a whole byte. Block data can hold either
// marker by chance, so a boundary found here is only a candidate: a piece whose decode runs past its
// end (TBzPiece::Overran) is joined with the next one and decoded again (engine/codecs/bz_parallel.h).
//
// A payload may hold several streams back to back (pbzip2 writes one per block, and bunzip2 takes
// them as one file); bit and byte positions here count from the payload's first byte.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/bz_stream.h"

namespace gatehouse {

inline constexpr std::uint64_t BzBlockMagic = 0x314159265359;
inline constexpr std::uint64_t BzEndMagic = 0x177245385090;

// The combined CRC after one more block, as bzip2 computes it.
inline std::uint32_t CombineBzCrc(std::uint32_t combined, std::uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// Appends bits most significant first, as bzip2 writes them.
class TBitWriter {
 public:
  explicit TBitWriter(std::vector<unsigned char>& out) : FOut(out) {}
  // Goes on after the first `bits` bits of out; what follows them is dropped.
  TBitWriter(std::vector<unsigned char>& out, std::uint64_t bits);
  // The low count bits of value; count <= 32.
  void Put(std::uint32_t value, unsigned count);
  // bitCount bits of src starting at bit bitOffset (bit 0: the high bit of src[0]).
  void Append(const unsigned char* src, std::uint64_t bitOffset, std::uint64_t bitCount);
  // Writes out the pending bits, the last byte padded with zero bits.
  void Flush();

 private:
  std::vector<unsigned char>& FOut;
  std::uint64_t FAccumulator = 0;
  unsigned FCount = 0;  // pending bits in the low end of FAccumulator
};

// The longest piece an ordinary block makes at a level: every one of its symbols at bzip2's longest
// code, with the tables and selectors on top. libbz2 also takes longer blocks (their code-length
// tables may step up and down without end); a longer piece is decoded serially instead.
std::uint64_t MaxBzPieceBits(int level);

// One candidate block: its marker, CRC and data, re-aligned so that the marker starts at bit 32 of
// `stream`, which is a whole bzip2 stream of its own ("BZh" and the level, the piece, an end marker
// with the block's CRC as the combined CRC) that libbz2 decodes and checks.
class TBzPiece {
 public:
  TBzPiece() = default;
  TBzPiece(int level, const unsigned char* src, std::uint64_t bitOffset, std::uint64_t bitCount);

  // This piece followed by the next one, as one candidate block (a marker between them lay inside
  // the data).
  void Join(const TBzPiece& next);

  std::uint64_t Bits() const { return FBits; }
  // The bit of the whole payload where this piece begins.
  std::uint64_t StartBit() const { return FEndBit - FBits; }
  // How many pieces were joined into this one.
  unsigned Joins() const { return FJoins; }
  std::uint32_t Crc() const { return FCrc; }
  // The bit of the whole stream where this piece ends (the next marker starts); set by the scanner.
  std::uint64_t EndBit() const { return FEndBit; }
  void SetEndBit(std::uint64_t bit) { FEndBit = bit; }
  const std::vector<unsigned char>& Stream() const { return FStream; }
  int Level() const { return FLevel; }

  // Whether a failed decode can be a false boundary rather than bad data: libbz2 read past the
  // piece into the end marker appended here, so the block went on beyond the candidate boundary.
  bool Overran(const TBzDecompressor& decoder) const;
  // Whether libbz2 surely read past the piece: a whole byte after the one that holds its last bit.
  // (Overran cannot tell a block that ends in that byte from one that takes its last bits.)
  bool ReadPast(const TBzDecompressor& decoder) const;

 private:
  void Seal();  // appends the end marker and the CRC

  std::vector<unsigned char> FStream;
  std::uint64_t FBits = 0;
  std::uint64_t FEndBit = 0;
  std::uint32_t FCrc = 0;
  unsigned FJoins = 0;
  int FLevel = 9;
};

// A block whose data decodes to outputSize bytes (thrown away) with the given block CRC, and whose
// piece is as many bits long as a multiple of eight plus residue: put before a stretch of a stream,
// it makes libbz2's combined CRC start at crc and keeps the stretch's bytes whole. Bits of the
// piece are those of TBzPiece (marker, CRC and data).
TBzPiece BzBlockWithCrc(std::uint32_t crc, unsigned residue, std::size_t& outputSize);

// Finds the candidate boundaries of one stream as its bytes arrive, in chunks of any size. The
// bytes of the piece being read are kept; nothing after the stream's last byte is taken.
class TBzBlockScanner {
 public:
  enum class TEvent {
    NeedInput,  // every byte offered was taken
    Piece,      // a piece ended at a block marker: TakePiece
    End,        // a piece ended at the end marker, whose CRC has been read: TakePiece, StoredCrc
    Error,      // not bzip2 (Error() says how, as libbz2 would)
    Long,       // the piece runs past MaxBzPieceBits: TakeTail, and decode the rest serially
  };

  // Goes on with a stream of the given level at one of its block boundaries: the bytes fed next
  // start with the byte that holds bit `bit` of the payload, where a marker begins.
  void ResumeAt(int level, std::uint64_t bit);
  // Begins another stream of the payload: the bytes fed next start with its header, which is byte
  // `byte` of the payload.
  void StartStreamAt(std::int64_t byte);

  // Takes bytes from data up to the next event; advances data and shrinks size by what it took.
  TEvent Scan(const unsigned char*& data, std::size_t& size);

  TBzPiece TakePiece();
  // The bits taken since the last piece ended: what a stream cut here leaves of its last piece.
  TBzPiece TakeRest() const;
  // What was taken and is in no piece yet, up to the last byte taken (after End: the end marker
  // and CRC). The scanner is done with the stream.
  TBzPiece TakeTail();
  bool LevelKnown() const { return FLevel > 0; }
  std::uint32_t StoredCrc() const { return FStoredCrc; }
  int Error() const { return FError; }
  int Level() const { return FLevel; }
  // Bytes taken since the payload began.
  std::int64_t TotalIn() const { return FTotalIn; }
  // After End: the end marker lay inside a block's data; its bits start the next piece.
  void ResumeAfterFalseEnd();

 private:
  enum class TState { Header, FirstMarker, Blocks, EndCrc, Ended, Failed, Handed };
  TEvent Fail(int error);

  TState FState = TState::Header;
  std::vector<unsigned char> FBuffer;  // from the byte holding the current piece's first bit
  std::uint64_t FPieceStart = 0;       // bit of FBuffer where the current piece starts
  std::uint64_t FCut = 0;              // bit of FBuffer where the piece taken next ends
  std::uint64_t FWindow = 0;           // the last eight bytes taken
  std::uint32_t FStoredCrc = 0;
  std::int64_t FTotalIn = 0;
  std::int64_t FStreamStart = 0;  // the byte where the stream's header begins
  std::int64_t FMarkerEnd = 10;   // the byte count by which the first marker has arrived
  unsigned FMarkerSlack = 0;      // bits after that marker in its last byte
  int FLevel = 0;
  int FError = 0;
};

}  // namespace gatehouse
