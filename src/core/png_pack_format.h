#pragma once
// The image pack: PNG datastreams under signed 32-bit ids, kept as one raw-data resource.
//
// Resource bytes: the plain content C exclusive-ored with its own SHA-1 digest D (repeated every 20
// bytes), then D itself. C holds the PNG datastreams, then an index of 12-byte little-endian
// records (id, reserved, offset) that ends exactly at the end of C. The index has no count: it is
// read backwards from the end of C up to and including the record whose offset is 0.
//
// Shared by the launcher's TPngPack (which decodes the images) and the packsmith tool.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gatehouse {

struct TEntry {
  std::int32_t Id = 0;
  std::uint32_t Reserved = 0;  // ignored by the reader
  std::int32_t Offset = 0;     // start of the PNG datastream, from the start of the content
};

inline constexpr std::size_t PackDigestSize = 20;
inline constexpr std::size_t PackEntrySize = 12;

// A damaged or foreign pack: shorter than its digest, digest mismatch, index that never reaches
// offset 0; or, when building, input that cannot go into a pack.
class TPackError : public TError {
 public:
  using TError::TError;
};

struct TPackContents {
  std::string content;        // the plain content C
  std::vector<TEntry> index;  // last record of C first, the record with offset 0 last
};

// Descrambles the resource, proves it with its digest and reads its index. Throws TPackError.
TPackContents OpenPack(std::string_view resource);

// The plain content of a resource, checked against its digest. Throws TPackError.
std::string UnscramblePack(std::string_view resource);

// Reads the index of a plain content backwards. Throws TPackError when the walk reaches the start
// of the content without meeting a record with offset 0.
std::vector<TEntry> ReadPackIndex(std::string_view content);

// The entry a reader uses for an id: the first in index order, that is the later one in C.
const TEntry* FindPackEntry(const std::vector<TEntry>& index, std::int32_t id);

// Exactly the one PNG datastream of image `id` in the pack's content, whatever follows it there.
// Throws TError "No such image!" for an id the index lacks, and TError naming the image when its
// datastream cannot be delimited.
std::string_view PackImageStream(std::string_view content, const std::vector<TEntry>& index, std::int32_t id);

// The length of the PNG datastream at each distinct offset of the index, nothing where there is
// none (a negative offset included) or where it does not end before the next image starts (the
// last: before the index). Records may share an offset, and then share its image, which is walked
// once; images never overlap. So the work, and what a reader copies out, stay proportional to the
// pack however many records point into it.
std::map<std::int32_t, std::optional<std::size_t>> PackImageLengths(const TPackContents& pack);

// C followed by D: the resource for a plain content.
std::string ScramblePack(std::string_view content);

struct TPackImage {
  std::int32_t id = 0;
  std::string png;  // one PNG datastream; bytes after its IEND chunk are dropped
};

// Builds a whole resource from images in the given order: the first image sits at offset 0 and
// the index follows in image order. Throws TPackError for an empty list, a duplicate id, input
// that is not a PNG datastream, or content too large for 32-bit offsets.
std::string BuildPack(const std::vector<TPackImage>& images);

// PNG datastreams, as far as the pack needs them (no decoding).
struct TPngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t colourType = 0;
};

// The length of the PNG datastream at offset (signature through the IEND chunk), or nothing when
// the bytes there are not one complete datastream. Whatever it accepts, ReadPngHeader reads.
std::optional<std::size_t> PngStreamLength(std::string_view bytes, std::size_t offset = 0);

// The IHDR fields of a datastream, or nothing when it does not start with signature and IHDR.
std::optional<TPngHeader> ReadPngHeader(std::string_view png);

}  // namespace gatehouse
